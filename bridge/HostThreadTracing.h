// The debugger's view of host threads: Python traces only the threads it started itself, so a
// breakpoint in member code that a host thread runs is hit only once that thread is traced.
#pragma once

#include "support/PyRef.h"

// From now on, every host thread that enters Python is given to `traceThisThread` (debugpy's
// debug_this_thread) once. Null: no debugger, nothing is done. Needs the interpreter lock.
void TraceHostThreadsWith(PyObject* traceThisThread);

// Called where a host thread has just taken the interpreter lock for a call into Python: with a
// debugger on, a thread state not yet traced is traced now. The mark lives in the thread
// state's own dict, so it holds for as long as the thread state does: one call per host call
// while each host call gets a fresh thread state, one per thread once they are kept per thread.
void TraceHostThreadForDebugger();
