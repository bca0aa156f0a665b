// Where an exception's text waits for the host: the host call it was raised in has its own, and
// a component keeps one for texts left outside its calls.
#pragma once

#include "tVariant.h"  // WCHAR_T

#include <atomic>
#include <cstddef>

// This many units, at most one fewer of exception text, then always a terminator.
constexpr std::size_t kErrorBufferUnits = 256;

// A component's own error buffer: the text that Python code left while no host call of the
// component was under way on its thread (a hand-over outside Init, a thread of its own), relayed
// after the component's next call. Its address names the component to its services objects.
struct ErrorBuffer {
    WCHAR_T text[kErrorBufferUnits] = {};  // read and written under the interpreter lock
    std::atomic<bool> waiting{false};      // a text is there: set after it is written
};

// The text waiting in a component's buffer, taken and cleared: true with `out` filled (always
// terminated), false when none waits. Python code of any thread may write the buffer, so this takes
// the interpreter lock when a text waits; the caller must not hold it.
bool TakeWaitingText(ErrorBuffer* buffer, WCHAR_T (&out)[kErrorBufferUnits]);

// One host call's own error text, for the extent of the call on its thread: what
// PutExceptionMessage writes for the component during the call goes here, so no other call, on
// this thread or another, can be told of it or clear it. Calls nest (a host may call a component
// again from inside a callback): the innermost call of a component has its text.
class CallErrorText {
public:
    explicit CallErrorText(const ErrorBuffer* component);
    ~CallErrorText();
    CallErrorText(const CallErrorText&) = delete;
    CallErrorText& operator=(const CallErrorText&) = delete;

    // The text left for this call; empty when none.
    const WCHAR_T* text() const { return text_; }

    // Where a text for `component` goes on this thread now: its innermost call's text, or null
    // when the thread is in no call of it.
    static WCHAR_T* Of(const ErrorBuffer* component);

private:
    const ErrorBuffer* component_;
    CallErrorText* outer_;
    WCHAR_T text_[kErrorBufferUnits];
};
