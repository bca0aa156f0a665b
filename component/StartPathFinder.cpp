// The start path finder: standard-library modules imported late are searched on the start's path.
#include "component/StartPathFinder.h"

namespace interpreter {

namespace {

struct StartPathFinder {
    PyObject_HEAD PyObject* names;  // owned: a frozenset of str
    PyObject* path;                 // owned: a tuple, sys.path when the finder was made
};

StartPathFinder* Self(PyObject* o) { return reinterpret_cast<StartPathFinder*>(o); }

void Dealloc(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    Py_CLEAR(Self(o)->names);
    Py_CLEAR(Self(o)->path);
    type->tp_free(o);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// find_spec(fullname, path=None, target=None), as importlib calls a meta path finder: the spec
// that the path-based finder gives on the start path for one of the names, None otherwise.
PyObject* FindSpec(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"fullname", "path", "target", nullptr};
    PyObject *name = nullptr, *path = Py_None, *target = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|OO:find_spec", const_cast<char**>(keywords), &name, &path,
                                     &target))
        return nullptr;
    const int listed = path == Py_None ? PySet_Contains(Self(self)->names, name) : 0;
    if (listed < 0) return nullptr;
    if (!listed) Py_RETURN_NONE;
    PyRef external = PyRef::steal(PyImport_ImportModule("_frozen_importlib_external"));
    PyRef pathFinder = external ? PyRef::steal(PyObject_GetAttrString(external.get(), "PathFinder")) : PyRef();
    if (!pathFinder) return nullptr;
    return PyObject_CallMethod(pathFinder.get(), "find_spec", "OOO", name, Self(self)->path, target);
}

PyMethodDef methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(FindSpec)),
     METH_VARARGS | METH_KEYWORDS, "find_spec(fullname, path=None, target=None) -> spec or None"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot typeSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_doc, const_cast<char*>("Finds a few standard modules on the module path as it was at start.")},
    {0, nullptr},
};

PyType_Spec typeSpec = {
    "TarvoNative.StartPathFinder", sizeof(StartPathFinder), 0, Py_TPFLAGS_DEFAULT, typeSlots,
};

}  // namespace

bool PutStartPathFinderFirst() {
    PyObject* metaPath = PySys_GetObject("meta_path");  // borrowed
    PyObject* path = PySys_GetObject("path");           // borrowed
    if (!metaPath || !PyList_Check(metaPath) || !path || !PyList_Check(path)) {
        PyErr_SetString(PyExc_RuntimeError, "sys.meta_path or sys.path is not a list");
        return false;
    }
    // Every top-level name of the running version's standard library, so what a new version
    // imports late is covered without a list kept here.
    PyObject* stdlibNames = PySys_GetObject("stdlib_module_names");  // borrowed
    // Already a frozenset (immutable), shared as it is; anything else is copied into one.
    PyRef nameSet = !stdlibNames                          ? PyRef()
                    : PyFrozenSet_CheckExact(stdlibNames) ? PyRef::borrow(stdlibNames)
                                                          : PyRef::steal(PyFrozenSet_New(stdlibNames));
    if (!nameSet) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "sys.stdlib_module_names is missing");
        return false;
    }
    PyRef startPath = PyRef::steal(PyList_AsTuple(path));
    PyRef type = startPath ? PyRef::steal(PyType_FromSpec(&typeSpec)) : PyRef();
    PyRef finder = type ? PyRef::steal(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.get()), 0)) : PyRef();
    if (!finder) return false;
    Self(finder.get())->names = nameSet.release();
    Self(finder.get())->path = startPath.release();
    return PyList_Insert(metaPath, 0, finder.get()) == 0;
}

}  // namespace interpreter
