// Unraisable reports and traceback entries of the conversions.
#include "support/PyErrors.h"

#include <cstring>

void ReportUnraisable(const char* context) {
    if (!PyErr_Occurred()) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* tb = nullptr;
    // The context text is made with the error set aside, so making it cannot replace it.
    PyErr_Fetch(&type, &value, &tb);
    PyRef text = PyRef::steal(PyUnicode_FromString(context));
    if (!text) PyErr_Clear();
    PyErr_Restore(type, value, tb);
    PyErr_WriteUnraisable(text.get());  // clears the error
}

void AddTracebackEntry(const char* function, const char* file, int line) {
    if (!PyErr_Occurred()) return;
    const char* slash = std::strrchr(file, '/');
    _PyTraceback_Add(function, slash ? slash + 1 : file, line);
}
