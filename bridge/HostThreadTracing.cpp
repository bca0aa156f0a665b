// Host threads handed to the debugger, once per thread state.
#include "bridge/HostThreadTracing.h"

namespace {

// Owned and kept for the process (a debugger, once listening, stays). Read and set under the lock.
PyObject* traceThisThread = nullptr;
PyObject* tracedMark = nullptr;  // the key of the mark in a thread state's dict

}  // namespace

void TraceHostThreadsWith(PyObject* trace) {
    if (!tracedMark) tracedMark = PyUnicode_InternFromString("tarvonative.traced_for_debugger");
    if (!tracedMark) {
        PyErr_Clear();
        return;
    }
    Py_XINCREF(trace);
    Py_XSETREF(traceThisThread, trace);
}

void TraceHostThreadForDebugger() {
    if (!traceThisThread) return;
    PyObject* dict = PyThreadState_GetDict();  // borrowed
    if (!dict || PyDict_Contains(dict, tracedMark) != 0) {
        PyErr_Clear();
        return;
    }
    // Whatever the debugger answers, the host call goes on: a thread it cannot trace runs
    // untraced, and is not offered again.
    PendingError keep;
    if (!PyRef::steal(PyObject_CallNoArgs(traceThisThread))) PyErr_Clear();
    if (PyDict_SetItem(dict, tracedMark, Py_True) < 0) PyErr_Clear();
}
