// str() of a Python argument as host text for the host services object.
#include "services/AddInDefBaseText.h"

#include "conversion/StrConvertors.h"

bool HostTextArg::set(PyObject* arg) {
    str_ = PyRef::steal(PyObject_Str(arg));
    return static_cast<bool>(str_);
}

bool HostTextArg::toHost(IMemoryManager* alloc) {
    text_.emplace(alloc);
    if (!str_ || PyUnicode_GET_LENGTH(str_.get()) == 0) return true;
    *text_->out() = Sh_PyStringToNewWideChar(alloc, str_.get());
    if (*text_) return true;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for a text argument");
    return false;
}
