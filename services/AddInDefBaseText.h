// A text argument of a host service: str() of a Python object as host text, freed after the call.
#pragma once

#include <optional>

#include "support/HostBuffer.h"
#include "support/PyRef.h"
#include "tVariant.h"

// Two steps, because str() runs Python code, during which a Python thread may let the
// component go: every str() of a call first, then, once the component is known to be there,
// every block, with no Python code in between.
class HostTextArg {
public:
    HostTextArg() = default;
    HostTextArg(const HostTextArg&) = delete;
    HostTextArg& operator=(const HostTextArg&) = delete;

    // str(arg); false with an error set when it fails.
    bool set(PyObject* arg);
    // The text in a block of alloc, which is used for nothing else afterwards than freeing it.
    // False with an error set when a non-empty text got no block: sending "" instead would
    // store or show the wrong text.
    bool toHost(IMemoryManager* alloc);
    // Hands the block back now, before Python code runs again.
    void free() { text_.reset(); }
    // Never null: an empty text is a zero unit, so the host always gets a string.
    WCHAR_T* get() { return text_ && *text_ ? text_->get() : empty_; }

private:
    PyRef str_;
    std::optional<HostBuffer<WCHAR_T>> text_;
    WCHAR_T empty_[1] = {0};
};
