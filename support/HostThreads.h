// The interpreter lock for entries from host threads, each host thread keeping one Python thread
// state for its life.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace host_threads {

// From now on a host thread that has no Python thread state gets one at its first entry and
// keeps it until the thread ends: its later entries only take the lock. Called by the start of
// an interpreter this library owns; in a host's own interpreter, which the host may end, every
// entry makes and drops its thread state through PyGILState as before.
void KeepThreadStates();

// Takes the lock for one entry (re-entrant, as PyGILState_Ensure); Leave gives it back.
PyGILState_STATE Enter();
inline void Leave(PyGILState_STATE state) { PyGILState_Release(state); }

}  // namespace host_threads

// Holds the interpreter lock for one entry from the host.
class GilGuard {
public:
    GilGuard() : state_(host_threads::Enter()) {}
    ~GilGuard() { host_threads::Leave(state_); }
    GilGuard(const GilGuard&) = delete;
    GilGuard& operator=(const GilGuard&) = delete;

private:
    PyGILState_STATE state_;
};
