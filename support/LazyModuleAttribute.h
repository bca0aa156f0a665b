// A module's __getattr__ for standard modules it offers as attributes but imports only when one is
// first asked for: a start-up that never needs them does not pay for their import.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>

// The standard module `name`, when it is one of `lazy`, imported and bound in `module` so that
// later lookups find it without this call; AttributeError for any other name. New reference, or
// null with an error raised.
PyObject* ImportOnFirstUse(PyObject* module, PyObject* name, std::initializer_list<const char*> lazy);
