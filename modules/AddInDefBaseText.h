// A text argument of a host service: str() of a Python object as host text, freed after the call.
#pragma once

#include "HostBuffer.h"
#include "PyRef.h"
#include "tVariant.h"

class HostTextArg {
public:
    explicit HostTextArg(IMemoryManager* alloc) : text_(alloc), alloc_(alloc) {}
    HostTextArg(const HostTextArg&) = delete;
    HostTextArg& operator=(const HostTextArg&) = delete;

    // str(arg) converted through the allocator. False with an error set when str() fails, or
    // when a non-empty text got no block: sending "" instead would store or show the wrong text.
    bool set(PyObject* arg);
    // Never null: an empty text is a zero unit, so the host always gets a string.
    WCHAR_T* get() { return text_ ? text_.get() : empty_; }

private:
    HostBuffer<WCHAR_T> text_;
    IMemoryManager* alloc_;
    WCHAR_T empty_[1] = {0};
};
