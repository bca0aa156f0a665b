// The text conversions, lossless (UTF-16 with surrogates): host WCHAR_T text <-> Python str (the
// shared Sh_ helpers), the wide-text and byte functions of utilsTarvoNative, and the unit copies
// between host and wide text.
#pragma once

#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

#include <cstddef>

// Unit-copy helpers. "wide" is the platform wchar_t text; on Linux it is UTF-32, so the
// copies transcode UTF-16 <-> UTF-32 instead of copying unit for unit (pairs combine, lone
// surrogates pass as they are). A null *dest gets a new block; a non-null one is written.
std::size_t HostStrLen(const WCHAR_T* s);  // units before the first zero unit; 0 for null
// Zero-terminated wide copy (HostStrLen + 1 wide units when allocating); wide units written,
// 0 when the allocator refuses (*dest stays null).
std::size_t CopyHostToWide(const WCHAR_T* src, IMemoryManager* alloc, wchar_t** dest);
// Host copy of at most count units (0: all of it plus the terminator), never half a pair;
// terminated when shorter than count. Units written; a wide unit beyond U+10FFFF gives U+FFFD.
std::size_t CopyWideToHost(const wchar_t* src, IMemoryManager* alloc, WCHAR_T** dest, std::size_t count);

// Host text -> new str; None for empty text or an allocator refusal; null with an error set.
PyObject* Sh_WideCharToPyString(const WCHAR_T* src, IMemoryManager* alloc);
// As above, never reading past byteBudget bytes: at most byteBudget/2 - 1 units, as the budget
// holds the terminator too (a code 22 record passes 2*len+2, so at most len units are read).
PyObject* Sh_WideCharToPyStringLen(const WCHAR_T* src, IMemoryManager* alloc, std::size_t byteBudget);
// str -> new host text through *dest, up to the str's first NUL; units written (0: nothing
// written, *dest unchanged). Anything but a str is an unraisable report and 0.
int Sh_PyStringToWideChar(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest);
// str -> new host text, or null when nothing results.
WCHAR_T* Sh_PyStringToNewWideChar(IMemoryManager* alloc, PyObject* obj);
// str -> host text of at most maxUnits units through *dest, never splitting a surrogate pair;
// terminated only when shorter than maxUnits. Units written; below 1 means no text. A null
// *dest gets a block of maxUnits units only when some text is written.
int Sh_PyStringToWideCharLen(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest, int maxUnits);

// Text (wchar_t) <-> str. Objects: null only with a Python error; int results never raise
// (errors become unraisable reports and 0). Empty text gives None; so does a wide text with
// a unit beyond U+10FFFF. lenBytes is the size of the text's buffer, terminator included:
// at most lenBytes/sizeof(wchar_t) - 1 units are read.
PyObject* WideCharToPyString(const wchar_t* text, IMemoryManager* alloc);
PyObject* WideCharToPyStringLen(const wchar_t* text, std::size_t lenBytes, IMemoryManager* alloc);
// With *dest null these obtain the buffer (len + 1 units; maxChars units for the limited form)
// even for an empty str, which then holds only the terminator: the caller releases it.
int PyStringToWideChar(wchar_t** dest, PyObject* obj, IMemoryManager* alloc);
int PyStringToWideCharLen(wchar_t** dest, PyObject* obj, int maxChars, IMemoryManager* alloc);
int PyBytesCopy(char** dest, PyObject* obj, IMemoryManager* alloc);
