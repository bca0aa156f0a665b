// Interpreter start-up and the component count: started once, never finalised.
#include "InterpreterLifetime.h"

#include "AddInDefBaseTarvoNative.h"
#include "EmbeddedModules.h"
#include "Platform.h"
#include "intermedTarvoNative.h"
#include "utilsTarvoNative.h"

#include <mutex>

namespace interpreter {

namespace {

// Host threads may create and destroy components at the same moment. The start-up is
// serialised by startMutex, which is never held while waiting for the interpreter lock (none
// exists before the start); the count and the bridge module are kept under the interpreter lock.
std::mutex startMutex;
long count = 0;
bool foreignMark = false;
bool startedHere = false;
PyObject* bridgeModule = nullptr;  // owned

// Registered in this order; ended by the empty entry.
_inittab builtinModules[] = {
    {"interfacing", PyInit_interfacing},
    {"connectorTarvoNative", PyInit_connectorTarvoNative},
    {"utilsTarvoNative", PyInit_utilsTarvoNative},
    {"AddInDefBaseTarvoNative", PyInit_AddInDefBaseTarvoNative},
    {"intermedTarvoNative", PyInit_intermedTarvoNative},
    {nullptr, nullptr},
};

bool Start() {
    if (PyImport_ExtendInittab(builtinModules) != 0) return false;
    platform::MakePythonSymbolsGlobal();
    platform::PinThisLibrary();

    // Leave the host's locale alone; UTF-8 mode makes file names and stdio independent of it.
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.configure_locale = 0;
    pre.coerce_c_locale = 0;
    pre.utf8_mode = 1;
    if (PyStatus_Exception(Py_PreInitialize(&pre))) return false;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;  // the host keeps its own
    config.parse_argv = 0;
    wchar_t emptyArg[] = L"";
    wchar_t* argv[] = {emptyArg};
    PyStatus status = PyConfig_SetString(&config, &config.program_name, L"TarvoNative");
    if (!PyStatus_Exception(status)) status = PyConfig_SetArgv(&config, 1, argv);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) return false;

    // As the classic argv set-up does for an empty script name: the working directory first
    // on the module path, so modules beside the host's working directory connect.
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyRef here = PyRef::steal(PyUnicode_FromString(""));
    if (path && here) PyList_Insert(path, 0, here.get());
    PyErr_Clear();

    startedHere = true;
    // Every entry from the host takes the lock for itself, from whatever thread it comes.
    PyEval_SaveThread();
    return true;
}

}  // namespace

bool EnsureStarted() {
    if (Py_IsInitialized()) return true;
    return Start();
}

bool Acquire() {
    {
        std::lock_guard<std::mutex> lock(startMutex);
        if (Py_IsInitialized())
            foreignMark = true;
        else if (foreignMark || !Start())
            return false;  // a host that ended its own interpreter gets no component
    }
    GilGuard gil;
    if (count < 1) {
        Py_XSETREF(bridgeModule, PyImport_ImportModule("intermedTarvoNative"));
        if (!bridgeModule) PyErr_Clear();  // reported nowhere: the component just has no connector
    }
    ++count;
    return true;
}

void Release() {
    GilGuard gil;
    if (--count > 0) return;
    Py_CLEAR(bridgeModule);
    // Never finalised: a second life of CPython breaks extension modules, and the library's
    // types stay referenced by live Python objects.
}

PyObject* BridgeModule() { return bridgeModule; }
long Count() { return count; }
bool ForeignMark() { return foreignMark; }

}  // namespace interpreter
