// Placeholder until the bridge lands: the import fails, so components have no connector.
#include "intermedTarvoNative.h"
#include "Platform.h"

// Answers every connector call with a fixed "nothing here" value, so a caller sees no properties
// and no methods. Counts are 0 and lookups give -1, which leaves no index to go on with. Only
// ImRelease and the module's init function touch the Python runtime.
PyObject* ImInit() { return nullptr; }
void ImSetInteractor(PyObject*, IAddInDefBase*, IMemoryManager*, WCHAR_T*) {}
void ImRelease(PyObject* connector, WCHAR_T*) {
    // Dropping a reference can run Python code, so the GIL must be held first. Py_XDECREF accepts
    // the null that ImInit returns.
    GilGuard gil;
    Py_XDECREF(connector);
}
long ImGetNProps(PyObject*) { return 0; }
long ImFindProp(PyObject*, const WCHAR_T*, IMemoryManager*) { return -1; }
WCHAR_T* ImGetPropName(PyObject*, long, long, IMemoryManager*) { return nullptr; }
bool ImGetPropVal(PyObject*, long, tVariant*, IMemoryManager*) { return false; }
bool ImSetPropVal(PyObject*, long, tVariant*, IMemoryManager*) { return false; }
bool ImIsPropReadable(PyObject*, long) { return false; }
bool ImIsPropWritable(PyObject*, long) { return false; }
long ImGetNMethods(PyObject*) { return 0; }
long ImFindMethod(PyObject*, const WCHAR_T*, IMemoryManager*) { return -1; }
WCHAR_T* ImGetMethodName(PyObject*, long, long, IMemoryManager*) { return nullptr; }
long ImGetNParams(PyObject*, long) { return 0; }
bool ImGetParamDefValue(PyObject*, long, long, tVariant*, IMemoryManager*) { return false; }
bool ImHasRetVal(PyObject*, long) { return false; }
bool ImCallAsProc(PyObject*, long, tVariant*, long, IMemoryManager*) { return false; }
bool ImCallAsFunc(PyObject*, long, tVariant*, tVariant*, long, IMemoryManager*) { return false; }

extern "C" TARVO_EXPORT PyObject* PyInit_intermedTarvoNative(void) {
    // An init function that returns null must leave an exception set, or the import ends in a
    // SystemError instead of this ImportError.
    PyErr_SetString(PyExc_ImportError, "intermedTarvoNative is not built yet");
    return nullptr;
}
