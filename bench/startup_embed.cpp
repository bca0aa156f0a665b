// A bare embedding of the library's libpython doing what `python3 -c "import logging, decimal,
// datetime, uuid, collections"` does: start, import, finalise.
#include <Python.h>

int main() {
    Py_Initialize();
    const int failed = PyRun_SimpleString("import logging, decimal, datetime, uuid, collections");
    return Py_FinalizeEx() < 0 || failed ? 1 : 0;
}
