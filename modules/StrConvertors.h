// Shared host-text helpers: host WCHAR_T text <-> Python str, lossless (UTF-16 with surrogates).
#pragma once

#include "PyRef.h"
#include "IMemoryManager.h"
#include "tVariant.h"

#include <cstddef>

// Unit-copy helpers. "wide" is the platform wchar_t text; on Linux it is UTF-32, so the
// copies transcode UTF-16 <-> UTF-32 instead of copying unit for unit.
std::size_t HostStrLen(const WCHAR_T* s);
std::size_t CopyHostToWide(const WCHAR_T* src, IMemoryManager* alloc, wchar_t** dest);
std::size_t CopyWideToHost(const wchar_t* src, IMemoryManager* alloc, WCHAR_T** dest, std::size_t count);

// Host text -> new str; None for empty text or an allocator refusal; null with an error set.
PyObject* Sh_WideCharToPyString(const WCHAR_T* src, IMemoryManager* alloc);
// As above, never reading past byteBudget bytes (a code 22 record passes 2*len+2).
PyObject* Sh_WideCharToPyStringLen(const WCHAR_T* src, IMemoryManager* alloc, std::size_t byteBudget);
// str -> new host text through *dest; units written (0: nothing written, *dest unchanged).
int Sh_PyStringToWideChar(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest);
// str -> new host text, or null when nothing results.
WCHAR_T* Sh_PyStringToNewWideChar(IMemoryManager* alloc, PyObject* obj);
// str -> host text of at most maxUnits units through *dest, never splitting a surrogate pair;
// terminated only when shorter than maxUnits. Units written; below 1 means no text.
int Sh_PyStringToWideCharLen(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest, int maxUnits);
