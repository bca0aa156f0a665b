// The host calls under way on each thread, innermost first, each with its own error text.
#include "services/ErrorTexts.h"

#include "support/HostThreads.h"  // GilGuard

namespace {

// Initial-exec: a pointer fits the static TLS surplus that a library loaded with dlopen gets.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local CallErrorText* innermostCall = nullptr;

}  // namespace

CallErrorText::CallErrorText(const ErrorBuffer* component) : component_(component), outer_(innermostCall) {
    text_[0] = 0;
    text_[kErrorBufferUnits - 1] = 0;
    innermostCall = this;
}

CallErrorText::~CallErrorText() { innermostCall = outer_; }

WCHAR_T* CallErrorText::Of(const ErrorBuffer* component) {
    for (CallErrorText* call = innermostCall; call; call = call->outer_)
        if (call->component_ == component) return call->text_;
    return nullptr;
}

bool TakeWaitingText(ErrorBuffer* buffer, WCHAR_T (&out)[kErrorBufferUnits]) {
    if (!buffer || !buffer->waiting.load(std::memory_order_acquire)) return false;
    {
        GilGuard gil;
        for (std::size_t i = 0; i < kErrorBufferUnits; ++i) out[i] = buffer->text[i];
        buffer->text[0] = 0;
        buffer->waiting.store(false, std::memory_order_relaxed);
    }
    out[kErrorBufferUnits - 1] = 0;
    return true;
}
