// Host value records (tVariant) <-> Python objects: the record functions of utilsTarvoNative.
#pragma once

#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

// Host value records <-> Python objects. Variant2Object never takes ownership and never asks
// the allocator for anything; a code 8, 22 or 23 record with a null pointer gives None.
// Object2Variant never raises: a failed step is an unraisable report and an all-zero record.
// It answers NotCarried for an object that no record carries (a list, a dict, an object of a
// class of its own), which is left an empty record as documented.
enum class Stored { Value, NotCarried, Failed };
PyObject* Variant2Object(const tVariant* var, IMemoryManager* alloc);
Stored Object2Variant(tVariant* var, PyObject* obj, IMemoryManager* alloc);
PyObject* VarArr2ObjList(const tVariant* arr, long count, IMemoryManager* alloc);
void VariantFree(tVariant* var, IMemoryManager* alloc);
