// Python str <-> UTF-16 units, losslessly: the part of the text conversions that reads and makes
// str objects (the unit primitives beneath it are Utf16Transcode.h, which has no Python).
#pragma once

#include "support/PyRef.h"

#include <cstddef>
#include <cstdint>

namespace utf16 {

// New str from n UTF-16 units (pairs combined, lone surrogates kept); None when n is 0;
// null with an error raised.
PyObject* NewStr(const char16_t* s, std::size_t n);
// The same when the largest of the n units is known already.
PyObject* NewStr(const char16_t* s, std::size_t n, uint32_t widest);

// The code points of a str up to its first NUL (host text ends there).
struct StrText {
    int kind = PyUnicode_1BYTE_KIND;
    const void* data = nullptr;
    std::size_t length = 0;
    std::size_t units = 0;  // UTF-16 units of those code points
};

// Views a str (or subclass); false with TypeError raised for anything else.
bool ViewStr(PyObject* obj, StrText* out);
// Writes at most maxUnits units, never half a pair; returns the units written (no terminator).
std::size_t Write(const StrText& t, char16_t* out, std::size_t maxUnits);

}  // namespace utf16
