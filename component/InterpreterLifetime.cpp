// Interpreter start-up and the component count: started once, never finalised.
#include "InterpreterLifetime.h"

#include "AddInDefBaseTarvoNative.h"
#include "EmbeddedModules.h"
#include "Platform.h"
#include "intermedTarvoNative.h"
#include "utilsTarvoNative.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace interpreter {

namespace {

// Host threads may create and destroy components at the same moment. The start-up is
// serialised by startMutex, which is never held while waiting for the interpreter lock (none
// exists before the start); the count and the bridge module are kept under the interpreter lock.
std::mutex startMutex;
long count = 0;
bool foreignMark = false;
bool startedHere = false;
bool workingFolderOnPath = false;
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

// A bridge import that fails has no exception to travel with and no host call to
// answer through: one line to standard error, and the same line as a record in the log.
void ReportFailure(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    platform::AppendErrorToLog(line);
}

// Text is built by appending only: the operator+ forms would be instantiated into the library
// with default visibility and exported.
std::string Number(long n) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", n);
    return text;
}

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

    startedHere = true;
    // Every entry from the host takes the lock for itself, from whatever thread it comes.
    PyEval_SaveThread();
    return true;
}

// "<module> could not be imported: <class>: <text> (<file>, line <n>)", the file and line being
// where the exception was raised; the error indicator is cleared.
std::string ImportFailureLine(const char* module) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyRef t = PyRef::steal(type), v = PyRef::steal(value), traceback = PyRef::steal(tb);
    std::string line = "TarvoNative: ";
    line.append(module).append(" could not be imported: ");
    if (!v) return line.append("no exception was set");
    line.append(Py_TYPE(v.get())->tp_name);
    PyRef text = PyRef::steal(PyObject_Str(v.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!utf8) line.append(": <exception str() failed>");
    else if (*utf8) line.append(": ").append(utf8);
    PyErr_Clear();

    PyRef innermost = traceback;
    for (PyRef next; innermost && (next = PyRef::steal(PyObject_GetAttrString(innermost.get(), "tb_next"))) &&
                     next.get() != Py_None;)
        innermost = next;
    PyRef frame = innermost ? PyRef::steal(PyObject_GetAttrString(innermost.get(), "tb_frame")) : PyRef();
    PyRef code = frame ? PyRef::steal(PyObject_GetAttrString(frame.get(), "f_code")) : PyRef();
    PyRef file = code ? PyRef::steal(PyObject_GetAttrString(code.get(), "co_filename")) : PyRef();
    PyRef lineno = innermost ? PyRef::steal(PyObject_GetAttrString(innermost.get(), "tb_lineno")) : PyRef();
    const char* fileText = file && PyUnicode_Check(file.get()) ? PyUnicode_AsUTF8(file.get()) : nullptr;
    if (fileText && lineno && PyLong_Check(lineno.get()))
        line.append(" (").append(fileText).append(", line ").append(Number(PyLong_AsLong(lineno.get()))).append(")");
    PyErr_Clear();
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';  // one line, whatever the exception says
    return line;
}

// The library's own modules, imported before the working folder goes on the module path, so
// nothing they import can come from there: a decimal.py in the host's working folder would run
// inside the host. After the bridge: the script interface, which the connector imports only when
// a scope is made, and what the standard library imports only when the library first uses it
// (traceback imports ast to mark the failing part of a line). With them imported, the folder
// goes first on the path, as the classic argv set-up puts it for an empty script name, and
// modules beside the host connect.
void ImportOwnModules() {
    static const char* const later[] = {"interfacing", "ast"};
    Py_XSETREF(bridgeModule, PyImport_ImportModule("intermedTarvoNative"));
    if (!bridgeModule) {
        ReportFailure(ImportFailureLine("intermedTarvoNative"));
        return;  // the component has no connector
    }
    for (const char* name : later) {
        if (!PyRef::steal(PyImport_ImportModule(name))) {
            ReportFailure(ImportFailureLine(name));
            Py_CLEAR(bridgeModule);
            return;
        }
    }
    if (!startedHere || workingFolderOnPath) return;  // a host's own interpreter keeps its path
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyRef here = PyRef::steal(PyUnicode_FromString(""));
    workingFolderOnPath = path && here && PyList_Insert(path, 0, here.get()) == 0;
    PyErr_Clear();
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
    if (count < 1) ImportOwnModules();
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
