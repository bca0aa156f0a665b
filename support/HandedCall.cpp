// The services relay of a handed call: the worker posts its call and waits; the host thread,
// which waits for the whole call anyway, makes it and says so.
#include "support/HandedCall.h"

namespace handed_call {

namespace {
// Initial-exec: a pointer fits the static TLS surplus that a library loaded with dlopen gets.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local HandedCall* current = nullptr;
}  // namespace

void SetCurrent(HandedCall* call) { current = call; }

Relayed ToHostThread(const std::function<void()>& call) {
    HandedCall* c = current;
    if (!c) return Relayed::NotHanded;
    std::unique_lock<std::mutex> lock(c->mutex);
    if (c->state.load() == HandedCall::kAbandoned) return Relayed::Refused;
    c->service = &call;
    c->served = false;
    c->changed.notify_all();
    c->changed.wait(lock, [&] { return c->served || c->state.load() == HandedCall::kAbandoned; });
    const bool served = c->served;
    c->service = nullptr;
    c->served = false;
    return served ? Relayed::Served : Relayed::Refused;
}

std::thread::id CallingThread() { return current ? current->hostThread : std::this_thread::get_id(); }

bool CurrentAbandoned() { return current && current->state.load() == HandedCall::kAbandoned; }

}  // namespace handed_call
