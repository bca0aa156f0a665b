// The built-in module utilsTarvoNative. Its nine native conversion functions, linked directly into
// the other modules, are declared beside their code: text in StrConvertors.h, records in
// VariantConversion.h.
#pragma once

#include "conversion/StrConvertors.h"
#include "conversion/VariantConversion.h"
#include "support/PyRef.h"

extern "C" PyObject* PyInit_utilsTarvoNative(void);
