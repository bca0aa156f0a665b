// Interpreter start-up and the component count: started once, never finalised.
#include "component/InterpreterLifetime.h"

#include "bridge/intermedTarvoNative.h"
#include "conversion/utilsTarvoNative.h"
#include "python/EmbeddedModules.h"
#include "services/AddInDefBaseTarvoNative.h"
#include "support/Platform.h"
#include "support/PyErrors.h"

#include <algorithm>
#include <atomic>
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
// The report of a start that failed. CPython cannot be started a second time in a process
// where a start failed half-way, so every later try repeats this report instead.
std::string startFailure;
// Owned; written under the interpreter lock, read by GetClassObject without it. Two threads
// that find the count at 0 may both import (an import lets the lock go): both get the same
// module, and a reader sees it or null, never a torn pointer.
std::atomic<PyObject*> bridgeModule{nullptr};

// Replaces the reference (the caller holds the interpreter lock).
void SetBridgeModule(PyObject* module) { Py_XDECREF(bridgeModule.exchange(module)); }

// Registered in this order; ended by the empty entry.
_inittab builtinModules[] = {
    {"interfacing", PyInit_interfacing},
    {"connectorTarvoNative", PyInit_connectorTarvoNative},
    {"utilsTarvoNative", PyInit_utilsTarvoNative},
    {"AddInDefBaseTarvoNative", PyInit_AddInDefBaseTarvoNative},
    {"intermedTarvoNative", PyInit_intermedTarvoNative},
    {nullptr, nullptr},
};

// UTF-8 of a configuration text, for reports (no codec may exist yet).
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        auto c = static_cast<unsigned long>(*text);
        const auto next = static_cast<unsigned long>(text[1]);
        if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {  // a 16-bit wchar_t's pair
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string EnvironmentValue(const PyConfig& config, const char* name) {
    const char* value = config.use_environment ? std::getenv(name) : nullptr;
    return value ? value : "";
}

// Where CPython was told to find itself; "" for what nobody set.
struct Origin {
    std::string home;
    std::string executable;
};

Origin OriginOf(const PyConfig& config) {
    Origin origin;
    origin.home = config.home ? Utf8(config.home) : EnvironmentValue(config, "PYTHONHOME");
    origin.executable = Utf8(config.executable);
    return origin;
}

// Text is built by appending only: the operator+ forms would be instantiated into the library
// with default visibility and exported.
std::string Shown(const std::string& value) {
    return value.empty() ? std::string("not set") : std::string("'").append(value).append("'");
}

std::string Number(long n) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", n);
    return text;
}

std::string StartFailureLine(const PyStatus& status, const Origin& origin) {
    std::string line = "TarvoNative: Python did not start: ";
    return line.append(StatusText(status)).append(" (home ").append(Shown(origin.home)).append(", executable ")
        .append(Shown(origin.executable)).append(")");
}

// CPython that finds no standard library prints its whole path configuration to standard error
// and leaves its runtime half started, so that every later try fails with stray messages of its
// own. A home that holds no standard library is refused before the start.
PyStatus CheckHome(const PyConfig& config, const Origin& origin) {
    if (origin.home.empty() || config.module_search_paths_set) return PyStatus_Ok();
    if (platform::StandardLibraryBelow(origin.home.substr(0, origin.home.find(platform::kPathListSeparator))))
        return PyStatus_Ok();
    // PYTHONPATH comes first on the module path and may bring the standard library itself.
    const std::string pythonPath = EnvironmentValue(config, "PYTHONPATH");
    for (std::size_t from = 0; from < pythonPath.size();) {
        const std::size_t to = std::min(pythonPath.find(platform::kPathListSeparator, from), pythonPath.size());
        if (to > from && platform::HoldsStandardLibrary(pythonPath.substr(from, to - from))) return PyStatus_Ok();
        from = to + 1;
    }
    return PyStatus_Error("no standard library (encodings package) below the home");
}

// Importing the signal module (subprocess does) makes CPython take SIGINT over from a host that
// left it at its default, and Ctrl+C no longer ends the host. The module is imported now and what
// its import changed is put back, in CPython's own table too, so signal.getsignal tells the truth;
// Python code that calls signal.signal itself still gets what it asks for.
void KeepHostSignals() {
    PyRef signalModule;
    platform::KeepSignalDispositions(
        [&] { signalModule = PyRef::steal(PyImport_ImportModule("_signal")); },
        [&](int signal, platform::SignalAction before) {
            if (!signalModule || before == platform::SignalAction::Handler) return;
            PyRef action = PyRef::steal(PyObject_GetAttrString(
                signalModule.get(), before == platform::SignalAction::Default ? "SIG_DFL" : "SIG_IGN"));
            PyRef previous = action ? PyRef::steal(PyObject_CallMethod(signalModule.get(), "signal", "iO",
                                                                       signal, action.get()))
                                    : PyRef();
            PyErr_Clear();  // the disposition itself is put back regardless
        });
    PyErr_Clear();  // a signal module that cannot be imported changes nothing
}

bool Start() {
    if (PyImport_ExtendInittab(builtinModules) != 0) {
        startFailure = "TarvoNative: Python did not start: the built-in modules could not be registered";
        return false;
    }
    platform::MakePythonSymbolsGlobal();
    platform::PinThisLibrary();

    // Leave the host's locale alone; UTF-8 mode makes file names and stdio independent of it.
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.configure_locale = 0;
    pre.coerce_c_locale = 0;
    pre.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&pre);
    if (PyStatus_Exception(status)) {
        startFailure = StartFailureLine(status, Origin());
        return false;
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;  // the host keeps its own
    config.parse_argv = 0;
    wchar_t emptyArg[] = L"";
    wchar_t* argv[] = {emptyArg};
    status = PyConfig_SetString(&config, &config.program_name, L"TarvoNative");
    if (!PyStatus_Exception(status)) status = PyConfig_SetArgv(&config, 1, argv);
    if (!PyStatus_Exception(status)) status = PyConfig_Read(&config);
    const Origin origin = OriginOf(config);
    if (!PyStatus_Exception(status)) status = CheckHome(config, origin);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        startFailure = StartFailureLine(status, origin);
        return false;
    }
    KeepHostSignals();

    startedHere = true;
    // Every entry from the host takes the lock for itself, from whatever thread it comes.
    PyEval_SaveThread();
    return true;
}

// "<module> could not be imported: <class>: <text> (<file>, line <n>)", the file and line being
// where the exception was raised; the error indicator is cleared.
std::string ImportFailureLine(const char* module) {
    PyRef v = TakeRaised();
    PyRef traceback = v ? PyRef::steal(PyException_GetTraceback(v.get())) : PyRef();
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
    PyRef bridge = PyRef::steal(PyImport_ImportModule("intermedTarvoNative"));
    if (!bridge) {
        ReportOutsidePython(ImportFailureLine("intermedTarvoNative"));
        return;  // the component has no connector
    }
    for (const char* name : later) {
        if (!PyRef::steal(PyImport_ImportModule(name))) {
            ReportOutsidePython(ImportFailureLine(name));
            return;
        }
    }
    SetBridgeModule(bridge.release());
    if (!startedHere || workingFolderOnPath) return;  // a host's own interpreter keeps its path
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyRef here = PyRef::steal(PyUnicode_FromString(""));
    workingFolderOnPath = path && here && PyList_Insert(path, 0, here.get()) == 0;
    PyErr_Clear();  // no memory for it: the next first acquisition tries again
}

}  // namespace

bool EnsureStarted() {
    if (Py_IsInitialized()) return true;
    return Start();
}

bool Acquire() {
    {
        std::lock_guard<std::mutex> lock(startMutex);
        if (Py_IsInitialized()) {
            foreignMark = true;
        } else if (foreignMark) {
            return false;  // a host that ended its own interpreter gets no component
        } else if (!startFailure.empty() || !Start()) {
            ReportOutsidePython(startFailure);
            return false;
        }
    }
    GilGuard gil;
    if (count < 1) ImportOwnModules();
    ++count;
    return true;
}

void Release() {
    GilGuard gil;
    if (--count > 0) return;
    SetBridgeModule(nullptr);
    // Never finalised: a second life of CPython breaks extension modules, and the library's
    // types stay referenced by live Python objects.
}

PyObject* BridgeModule() { return bridgeModule.load(); }

}  // namespace interpreter
