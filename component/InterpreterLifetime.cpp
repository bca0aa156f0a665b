// Interpreter start-up and the component count: started once, never finalised.
#include "component/InterpreterLifetime.h"

#include "bridge/HostThreadTracing.h"
#include "bridge/intermedTarvoNative.h"
#include "component/PlatformFiles.h"
#include "component/PythonEnvironment.h"
#include "component/Settings.h"
#include "component/SettingsModule.h"
#include "component/StartPathFinder.h"
#include "conversion/utilsTarvoNative.h"
#include "python/EmbeddedModules.h"
#include "services/AddInDefBaseTarvoNative.h"
#include "support/HostForks.h"
#include "support/Platform.h"
#include "support/PyErrors.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace interpreter {

namespace {

// Host threads may create and destroy components at the same moment. The start-up is
// serialised by startMutex, which is never held while waiting for the interpreter lock (none
// exists before the start); the count and the bridge module are kept under the interpreter lock.
std::mutex startMutex;
long count = 0;
bool foreignMark = false;
bool startedHere = false;
bool pathExtended = false;
// The report of a start that failed. CPython cannot be started a second time in a process
// where a start failed half-way, so every later try repeats this report instead.
std::string startFailure;
// What the settings of the start asked for, once they were read; the start's own reports go to
// the log they name (the default one until they are read, and when they cannot be).
bool settingsRead = false;
std::string logPath;
std::vector<std::string> extraPath;
bool safePath = false;
int debugPort = 0;
bool debugWait = false;
bool debuggerTried = false;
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
    {"jsonTarvoNative", PyInit_jsonTarvoNative},
    {"utilsTarvoNative", PyInit_utilsTarvoNative},
    {"AddInDefBaseTarvoNative", PyInit_AddInDefBaseTarvoNative},
    {"intermedTarvoNative", PyInit_intermedTarvoNative},
    {"settingsTarvoNative", PyInit_settingsTarvoNative},
    {nullptr, nullptr},
};

// A start or bridge import that fails: to the log the settings name once they are read.
void ReportFailure(const std::string& line) {
    ReportOutsidePython(settingsRead ? logPath : platform::DefaultLogPath(), line);
}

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
    return line.append(StatusText(status))
        .append(" (home ")
        .append(Shown(origin.home))
        .append(", executable ")
        .append(Shown(origin.executable))
        .append(")");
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
            PyRef previous = action ? PyRef::steal(
                                          PyObject_CallMethod(signalModule.get(), "signal", "iO", signal, action.get()))
                                    : PyRef();
            PyErr_Clear();  // the disposition itself is put back regardless
        });
    PyErr_Clear();  // a signal module that cannot be imported changes nothing
}

// The log the settings name. The default is the home folder's as the connector finds it, and
// none (standard error) when the home is no absolute folder, as before there were settings.
std::string LogPathOf(const settings::Settings& s) {
    return s[settings::Key::Log].origin.kind == settings::Origin::Kind::Default ? platform::DefaultLogPath() : s.log;
}

// Reads the settings and chooses the Python whose environment the interpreter takes; false
// with the one line of the refusal in startFailure.
bool ReadSettings(settings::Interpreter* chosen) noexcept {
    try {
        const settings::Outcome<settings::Settings> loaded = settings::Load();
        if (!loaded.ok()) {
            startFailure = loaded.error;
            return false;
        }
        const settings::Settings& s = loaded.value;
        logPath = LogPathOf(s);
        extraPath = s.path;
        safePath = s.safePath;
        debugPort = s.debugPort;
        debugWait = s.debugWait;
        settingsRead = true;
        settings::Outcome<settings::Interpreter> interpreter = settings::ChooseInterpreter(s);
        if (!interpreter.ok()) {
            startFailure = interpreter.error;
            return false;
        }
        *chosen = interpreter.value;
        const settings::Active active{s, interpreter.value, logPath,
                                      platform::FileOfLoadedCode(reinterpret_cast<const void*>(&ReadSettings)),
                                      settings::EmbeddedPythonLibrary()};
        if (settings::SetActive(active)) return true;
        startFailure = "TarvoNative: out of memory while reading the settings";
        return false;
    } catch (...) {
        startFailure = "TarvoNative: out of memory while reading the settings";
        return false;
    }
}

bool Start() {
    settings::Interpreter chosen;
    if (!ReadSettings(&chosen)) return false;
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
    // Nothing puts the working folder on the path but the library, after its own imports; the
    // flag is what sys.flags says and what a spawned child is started with.
    config.safe_path = safePath ? 1 : 0;
    // A debugger cannot see into the standard library's frozen modules (and says so at its start).
    if (debugPort != 0) config.use_frozen_modules = 0;
    wchar_t emptyArg[] = L"";
    wchar_t* argv[] = {emptyArg};
    status = PyConfig_SetString(&config, &config.program_name, L"TarvoNative");
    if (!PyStatus_Exception(status)) status = PyConfig_SetArgv(&config, 1, argv);
    // Before the path configuration is read: a virtual environment is found from the executable.
    if (!PyStatus_Exception(status)) status = settings::ApplyInterpreter(chosen, &config);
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
    // Every entry from the host takes the lock for itself, from whatever thread it comes; in this
    // interpreter, which is never ended, each host thread keeps its thread state, and a fork from
    // the host takes the lock around it.
    host_threads::KeepThreadStates();
    (void)host_forks::TakeTheLockAroundForks();
    PyEval_SaveThread();
    return true;
}

// "TarvoNative: <what>: <class>: <text> (<file>, line <n>)", the file and line being where the
// exception was raised; the error indicator is cleared.
std::string FailureLine(const std::string& what) {
    PyRef v = TakeRaised();
    PyRef traceback = v ? PyRef::steal(PyException_GetTraceback(v.get())) : PyRef();
    std::string line = "TarvoNative: ";
    line.append(what).append(": ");
    if (!v) return line.append("no exception was set");
    line.append(Py_TYPE(v.get())->tp_name);
    PyRef text = PyRef::steal(PyObject_Str(v.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (!utf8)
        line.append(": <exception str() failed>");
    else if (*utf8)
        line.append(": ").append(utf8);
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

std::string ImportFailureLine(const char* module) {
    return FailureLine(std::string(module).append(" could not be imported"));
}

// debug_port: debugpy listens for an IDE, and host threads are traced from then on. Once a
// process: a failure is the connector's one log line, and the component works without it.
void StartDebugger() {
    if (debugPort == 0 || debuggerTried) return;
    debuggerTried = true;
    PyRef connector = PyRef::steal(PyImport_ImportModule("connectorTarvoNative"));
    PyRef trace = connector ? PyRef::steal(PyObject_CallMethod(connector.get(), "start_debugger", "iO", debugPort,
                                                               debugWait ? Py_True : Py_False))
                            : PyRef();
    if (!trace) {
        ReportFailure(FailureLine("the debugger did not start"));
        return;
    }
    if (trace.get() != Py_None) TraceHostThreadsWith(trace.get());
}

// Standard modules that the library's own use imports only later: traceback imports ast to mark
// the failing part of a line; locale, which the library does not need at its start (it keeps the
// host's locale), is imported by the standard library on demand. A host's own interpreter keeps
// its import system, so these are imported at once there; where this library started Python the
// start path finder guards every standard name instead.
const std::initializer_list<const char*> kLateStandardModules = {"ast", "locale"};

// False, the failure reported, when the module cannot be imported.
bool Imported(const char* name) {
    if (PyRef::steal(PyImport_ImportModule(name))) return true;
    ReportFailure(ImportFailureLine(name));
    return false;
}

// The working folder first, as the classic argv set-up puts it for an empty script name (unless
// safe_path keeps it off), then the folders of the path setting, all before the standard library.
void InsertModuleFolders() {
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (!path) return;
    Py_ssize_t at = 0;
    if (!safePath) {
        PyRef here = PyRef::steal(PyUnicode_FromString(""));
        if (here && PyList_Insert(path, at, here.get()) == 0) ++at;
    }
    for (const std::string& folder : extraPath) {
        PyRef entry = PyRef::steal(
            PyUnicode_DecodeFSDefaultAndSize(folder.data(), static_cast<Py_ssize_t>(folder.size())));
        if (entry && PyList_Insert(path, at, entry.get()) == 0) ++at;
    }
    PyErr_Clear();
}

// The standard modules not yet imported are not imported first (ast alone costs milliseconds of
// every start): a finder first on sys.meta_path finds every standard name on the path as it was
// before the folders went on. False when, without the finder, one of the late modules could not
// be imported (reported); the path is unchanged then.
bool ExtendModulePath() {
    // No Python code runs from the path's copy to the folders' insertion: a collection could run
    // finalisers, and they could let another host thread extend the path before the copy.
    const int collecting = PyGC_Disable();
    const bool finderFirst = PutStartPathFinderFirst();
    if (finderFirst) InsertModuleFolders();
    if (collecting) PyGC_Enable();
    if (finderFirst) return true;
    PyErr_Clear();
    for (const char* name : kLateStandardModules)
        if (!Imported(name)) return false;
    InsertModuleFolders();
    return true;
}

// The library's own modules, imported before the working folder goes on the module path, so
// nothing they import can come from there: a decimal.py in the host's working folder would run
// inside the host. After the bridge: the script interface, which the connector imports only when
// a scope is made; then the debugger when one is asked for. With them imported, the folders go
// on the path, and modules beside the host connect. A host's own interpreter keeps its path and
// its import system: the late standard modules are imported with the others.
void ImportOwnModules() {
    PyRef bridge = PyRef::steal(PyImport_ImportModule("intermedTarvoNative"));
    if (!bridge) {
        ReportFailure(ImportFailureLine("intermedTarvoNative"));
        return;  // the component has no connector
    }
    if (!Imported("interfacing")) return;
    if (!startedHere) {
        for (const char* name : kLateStandardModules)
            if (!Imported(name)) return;
    } else if (!pathExtended) {
        StartDebugger();
        if (!ExtendModulePath()) return;
        pathExtended = true;
    }
    SetBridgeModule(bridge.release());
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
            ReportFailure(startFailure);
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
