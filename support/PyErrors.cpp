// Taking, reporting and annotating raised Python errors; reports made without Python.
#include "support/PyErrors.h"

#include "support/Platform.h"

#include <frameobject.h>  // PyFrame_New

#include <cstdio>
#include <cstring>

// Python 3.12 keeps the raised exception as one object; before it, as type, value and
// traceback, which are put together here.
#if PY_VERSION_HEX >= 0x030C0000
PyRef TakeRaised() { return PyRef::steal(PyErr_GetRaisedException()); }

void Reraise(PyRef exception) {
    if (exception) PyErr_SetRaisedException(exception.release());
}
#else
PyRef TakeRaised() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef kind = PyRef::steal(type), tb = PyRef::steal(traceback);
    PyRef exception = PyRef::steal(value);
    if (exception && tb) PyException_SetTraceback(exception.get(), tb.get());
    return exception;
}

void Reraise(PyRef exception) {
    if (!exception) return;
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
    Py_INCREF(type);
    PyObject* traceback = PyException_GetTraceback(exception.get());
    PyErr_Restore(type, exception.release(), traceback);
}
#endif

void ReportUnraisable(const char* function) {
    if (!PyErr_Occurred()) return;
    // The text is made with the error set aside, so making it cannot replace it.
    PyRef raised = TakeRaised();
    PyRef text = PyRef::steal(PyUnicode_FromString(function));
    if (!text) PyErr_Clear();  // reported without its context, then
    Reraise(std::move(raised));
    PyErr_WriteUnraisable(text.get());  // clears the error
}

void ReportUnraisable(PyObject* function) {
    if (!PyErr_Occurred()) return;
    PyErr_WriteUnraisable(function);  // clears the error
}

void AddTracebackFrame(const char* function, const char* file, int line) {
    if (!PyErr_Occurred()) return;
    const char* slash = std::strrchr(file, '/');
    // A frame of an empty code object named after the native function, as CPython's own
    // modules add theirs; made with the error set aside, which it then gains as its newest entry.
    PyRef raised = TakeRaised();
    PyRef globals = PyRef::steal(PyDict_New());
    PyRef code = globals ? PyRef::steal(
                               reinterpret_cast<PyObject*>(PyCode_NewEmpty(slash ? slash + 1 : file, function, line)))
                         : PyRef();
    PyRef frame = code ? PyRef::steal(reinterpret_cast<PyObject*>(PyFrame_New(
                             PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(), nullptr)))
                       : PyRef();
    if (!frame) PyErr_Clear();  // the error travels without the frame, then
    Reraise(std::move(raised));
    // A frame that has run nothing is at its code's first line: `line`.
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

std::string StatusText(const PyStatus& status) {
    std::string text;
    if (status.func) text.append(status.func).append(": ");
    if (status.err_msg) return text.append(status.err_msg);
    char code[32];
    std::snprintf(code, sizeof code, "%d", status.exitcode);
    return text.append("exit code ").append(code);
}

void ReportOutsidePython(const std::string& logPath, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    platform::AppendErrorToLog(logPath, line);
}
