// The nine native conversion functions of utilsTarvoNative, linked directly into the other modules.
#pragma once

#include "PyRef.h"
#include "IMemoryManager.h"
#include "tVariant.h"

#include <cstddef>

// Text (wchar_t) <-> str. Objects: null only with a Python error; int results never raise
// (errors become unraisable reports and 0).
PyObject* WideCharToPyString(const wchar_t* text, IMemoryManager* alloc);
PyObject* WideCharToPyStringLen(const wchar_t* text, std::size_t lenBytes, IMemoryManager* alloc);
int PyStringToWideChar(wchar_t** dest, PyObject* obj, IMemoryManager* alloc);
int PyStringToWideCharLen(wchar_t** dest, PyObject* obj, int maxChars, IMemoryManager* alloc);
int PyBytesCopy(char** dest, PyObject* obj, IMemoryManager* alloc);

// Host value records <-> Python objects.
PyObject* Variant2Object(const tVariant* var, IMemoryManager* alloc);
void Object2Variant(tVariant* var, PyObject* obj, IMemoryManager* alloc);
PyObject* VarArr2ObjList(const tVariant* arr, long count, IMemoryManager* alloc);
void VariantFree(tVariant* var, IMemoryManager* alloc);

extern "C" PyObject* PyInit_utilsTarvoNative(void);
