// Standard modules bound in a built-in module the first time they are asked for.
#include "support/LazyModuleAttribute.h"

#include "support/PyRef.h"

// Compares the requested name with the listed ones and imports only on a match, so a mistyped
// attribute ends in AttributeError without starting an import.
PyObject* ImportOnFirstUse(PyObject* module, PyObject* name, std::initializer_list<const char*> lazy) {
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "attribute name must be a string, not '%.200s'", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    for (const char* candidate : lazy) {
        if (PyUnicode_CompareWithASCIIString(name, candidate) != 0) continue;
        PyRef imported = PyRef::steal(PyImport_ImportModule(candidate));
        // The module's attribute holds its own reference, so release() hands the caller the
        // import's; when binding fails, PyRef drops it and the error stays set.
        if (!imported || PyObject_SetAttr(module, name, imported.get()) < 0) return nullptr;
        return imported.release();
    }
    // A null name comes with its own error set, which is raised instead of the AttributeError.
    const char* moduleName = PyModule_GetName(module);
    if (!moduleName) return nullptr;
    PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%U'", moduleName, name);
    return nullptr;
}
