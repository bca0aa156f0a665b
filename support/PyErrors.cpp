// Taking, reporting and annotating raised Python errors; reports made without Python.
#include "support/PyErrors.h"

#include "support/Platform.h"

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
    _PyTraceback_Add(function, slash ? slash + 1 : file, line);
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
