// The nine native conversion functions of utilsTarvoNative, linked directly into the other modules.
#pragma once

#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

#include <cstddef>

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

// Host value records <-> Python objects. Variant2Object never takes ownership and never asks
// the allocator for anything; a code 8, 22 or 23 record with a null pointer gives None.
// Object2Variant never raises: a failed step is an unraisable report and an all-zero record.
PyObject* Variant2Object(const tVariant* var, IMemoryManager* alloc);
void Object2Variant(tVariant* var, PyObject* obj, IMemoryManager* alloc);
PyObject* VarArr2ObjList(const tVariant* arr, long count, IMemoryManager* alloc);
void VariantFree(tVariant* var, IMemoryManager* alloc);

extern "C" PyObject* PyInit_utilsTarvoNative(void);
