// The few CPython calls whose public form depends on the version, in one place. Everything else
// in the library uses the public C API of every version it builds against (3.11 to 3.14).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace pycompat {

// Whether the interpreter is being finalised: public as Py_IsFinalizing from 3.13; before it,
// only the private _Py_IsFinalizing says it.
inline bool IsFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The attribute `name` of `type` as found along its MRO, borrowed, with no descriptor called
// and no error raised: what the native road checks to know a class is the one it was built
// for. No version offers this publicly; _PyType_Lookup is exported and declared on every one.
inline PyObject* TypeLookup(PyTypeObject* type, PyObject* name) { return _PyType_Lookup(type, name); }

}  // namespace pycompat
