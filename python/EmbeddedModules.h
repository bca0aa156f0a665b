// The two Python-natured built-in modules, whose source is embedded at build time.
#pragma once

#include "support/PyRef.h"

extern "C" PyObject* PyInit_interfacing(void);
extern "C" PyObject* PyInit_connectorTarvoNative(void);
