// str() of a Python argument as host text for the host services object.
#include "AddInDefBaseText.h"

#include "StrConvertors.h"

bool HostTextArg::set(PyObject* arg) {
    PyRef text = PyRef::steal(PyObject_Str(arg));
    if (!text) return false;
    text_.reset();
    if (PyUnicode_GET_LENGTH(text.get()) == 0) return true;
    *text_.out() = Sh_PyStringToNewWideChar(alloc_, text.get());
    if (text_) return true;
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for a text argument");
    return false;
}
