// One Python thread state per host thread, made at its first entry and released when it ends.
//
// PyGILState_Ensure on a thread without a thread state makes one, and the matching Release
// destroys it (its frame stack mapped and unmapped with it): a host thread other than the one
// that started the interpreter paid for a whole thread state on every call. Such a thread now
// holds one outer Ensure of its own state from its first entry until it ends, so each entry's
// Ensure finds the state and only takes the lock. The state stays the thread's PyGILState
// state: extension modules that use that API (numpy) and host callbacks that come back in on
// the same thread find it as before.
#include "support/HostThreads.h"

#include <atomic>

#include "support/Platform.h"
#include "support/PyCompat.h"

namespace host_threads {

namespace {

std::atomic<bool> keepStates{false};

// What a host thread holds. Plain data in initial-exec TLS: it fits the static TLS surplus that
// a library loaded with dlopen gets, and the leak checker cannot walk dynamic TLS blocks safely.
struct ThisThread {
    bool entered;  // the thread has entered Python before
    bool kept;     // it holds the outer Ensure of a state made for it
};
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThisThread thisThread = {false, false};

// At the end of a thread that kept its state.
void ReleaseKeptState(void*) {
    if (!thisThread.kept) return;
    thisThread.kept = false;
    // The end of the process: the state goes with it, and taking the lock now could wait for
    // whatever another thread still runs.
    if (platform::IsProcessMainThread()) return;
    if (!Py_IsInitialized() || pycompat::IsFinalizing()) return;
    PyThreadState* state = PyGILState_GetThisThreadState();
    // A thread that ends inside an entry (it still holds the lock) keeps what it has.
    if (!state || PyGILState_Check()) return;
    PyEval_RestoreThread(state);
    // The outer Ensure was the state's last count: Release clears it (what Python keeps per
    // thread, threading.local values among it, goes now), deletes it and lets the lock go.
    PyGILState_Release(PyGILState_UNLOCKED);
}

PyGILState_STATE FirstEntry() {
    thisThread.entered = true;
    PyGILState_STATE state;
    if (keepStates.load(std::memory_order_relaxed) && !PyGILState_GetThisThreadState() &&
        platform::AtThreadExit(ReleaseKeptState, nullptr)) {
        (void)PyGILState_Ensure();  // makes the thread's state: the outer count, kept until it ends
        thisThread.kept = true;
        (void)PyGILState_Ensure();  // this entry's own count
        // The lock was free when this entry came: Leave gives it back and keeps the state.
        state = PyGILState_UNLOCKED;
    } else {
        // The thread that started the interpreter, a Python thread calling back in, or a host's
        // own interpreter: the state there is not this library's to keep.
        state = PyGILState_Ensure();
    }
    return state;
}

}  // namespace

void KeepThreadStates() { keepStates.store(true, std::memory_order_relaxed); }

PyGILState_STATE Enter() {
    if (thisThread.entered) return PyGILState_Ensure();
    return FirstEntry();
}

}  // namespace host_threads
