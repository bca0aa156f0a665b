// The copy of the class and extension names the exports and the component hand out: bounded,
// zero-filling, with a heap fallback.
#pragma once

#include "tVariant.h"

#include <cstddef>

// Copies src into *dest, at most count units (0 means src's length plus its terminator).
// A null *dest gets count zero units from the library's own heap. Returns the units copied.
std::size_t CopyName(std::size_t count, WCHAR_T** dest, const WCHAR_T* src);
