// The interpreter lock around the host's forks, taken in pthread_atfork handlers.
//
// fork() copies the lock as it is: held by a thread the child does not have, so the child's
// first entry waited for good. The forking thread now takes the lock before the fork, as
// os.fork() does, and gives it back in both processes; it may have to wait for another thread
// to let the lock go, as any entry does. A thread with no Python thread state gets one for the
// fork (PyGILState), dropped again after it in the parent.
#include "support/HostForks.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "support/Platform.h"
#include "support/PyCompat.h"

namespace host_forks {

namespace {

// What the forking thread took, between the handlers that run on it before and after the fork
// (other threads may fork at the same time). Initial-exec TLS, as in HostThreads.cpp.
struct ThisFork {
    bool locked;
    bool hadState;  // the thread had a Python thread state before the fork
    PyGILState_STATE state;
};
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local ThisFork thisFork = {false, false, PyGILState_UNLOCKED};

void BeforeFork() {
    thisFork.locked = false;
    if (!Py_IsInitialized() || pycompat::IsFinalizing()) return;
    // Python code forking (os.fork has taken care of the fork already), or C code that holds the
    // lock and execs in the child (subprocess): not the host's fork.
    if (PyGILState_Check()) return;
    thisFork.hadState = PyGILState_GetThisThreadState() != nullptr;
    thisFork.state = PyGILState_Ensure();
    PyOS_BeforeFork();
    thisFork.locked = true;
}

void AfterForkInParent() {
    if (!thisFork.locked) return;
    thisFork.locked = false;
    PyOS_AfterFork_Parent();
    PyGILState_Release(thisFork.state);
}

void AfterForkInChild() {
    if (!thisFork.locked) return;
    thisFork.locked = false;
    // The lock made anew and held by this thread, every other thread's state deleted.
    PyOS_AfterFork_Child();
    // A state made for the fork is now the child's only one and stays this thread's: CPython
    // 3.11 cannot make a thread state in an interpreter that has none left.
    if (thisFork.hadState)
        PyGILState_Release(thisFork.state);
    else
        (void)PyEval_SaveThread();
}

}  // namespace

bool TakeTheLockAroundForks() { return platform::AtFork(BeforeFork, AfterForkInParent, AfterForkInChild); }

}  // namespace host_forks
