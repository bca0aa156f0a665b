// Python str <-> UTF-16 units, losslessly: the fast core of every host-text conversion.
#pragma once

#include "support/HostBuffer.h"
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

// Whether count elements of elementSize bytes can be asked of the host in one block.
bool FitsHostBlock(std::size_t count, std::size_t elementSize);

// The buffer behind *dest: the caller's, or a new one of count elements that block holds until
// it is released; null when the host refuses.
template <typename T>
T* Destination(T** dest, HostBuffer<T>& block, std::size_t count) {
    if (*dest) return *dest;
    return block.allocate(count) ? block.get() : nullptr;
}

}  // namespace utf16
