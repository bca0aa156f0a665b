// A host that runs Python itself before it loads the library: the library must use that
// interpreter as it finds it. The host loads libpython with RTLD_GLOBAL, as an embedding host
// that loads it at run time does, so that the other scenarios of this program start with no
// Python in the process.
//
// plain        the bridge cannot be found: components have no connector, answer not-ready
// released     as plain, with the host thread not holding the interpreter lock during calls
// probe        a module named like the bridge is on sys.path, so the import succeeds
// filled-slot  a creation refused for a filled slot leaves the count as it was
// In every mode the library must try the bridge import when its component count is 0, and
// only then; a wrapped builtins.__import__ counts the tries.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace {

using child::Check;

// The C API this host calls, looked up in the libpython it loaded.
struct PythonApi {
    decltype(&PyConfig_InitIsolatedConfig) InitIsolatedConfig = nullptr;
    decltype(&PyConfig_SetArgv) SetArgv = nullptr;
    decltype(&PyConfig_Clear) ClearConfig = nullptr;
    decltype(&Py_InitializeFromConfig) InitializeFromConfig = nullptr;
    decltype(&PyStatus_Exception) StatusException = nullptr;
    decltype(&Py_IsInitialized) IsInitialized = nullptr;
    decltype(&Py_FinalizeEx) FinalizeEx = nullptr;
    decltype(&PyImport_AddModule) AddModule = nullptr;
    decltype(&PyModule_GetDict) ModuleDict = nullptr;
    decltype(&PyRun_StringFlags) RunString = nullptr;
    decltype(&PyErr_Print) PrintError = nullptr;
    decltype(&Py_DecRef) DecRef = nullptr;
    decltype(&PySys_GetObject) SysObject = nullptr;
    decltype(&PyLong_AsLong) AsLong = nullptr;
    decltype(&PyEval_SaveThread) SaveThread = nullptr;
    decltype(&PyEval_RestoreThread) RestoreThread = nullptr;

    // Loads libpython for good (the library and the interpreter outlive any scope here).
    bool load(std::string& error) {
        void* lib = dlopen(TARVO_PYTHON_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (!lib) {
            error = dlerror();
            return false;
        }
        bool all = true;
        auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            if (!fn) {
                all = false;
                error += std::string(error.empty() ? "" : ", ") + name + " missing";
            }
        };
        find(InitIsolatedConfig, "PyConfig_InitIsolatedConfig");
        find(SetArgv, "PyConfig_SetArgv");
        find(ClearConfig, "PyConfig_Clear");
        find(InitializeFromConfig, "Py_InitializeFromConfig");
        find(StatusException, "PyStatus_Exception");
        find(IsInitialized, "Py_IsInitialized");
        find(FinalizeEx, "Py_FinalizeEx");
        find(AddModule, "PyImport_AddModule");
        find(ModuleDict, "PyModule_GetDict");
        find(RunString, "PyRun_StringFlags");
        find(PrintError, "PyErr_Print");
        find(DecRef, "Py_DecRef");
        find(SysObject, "PySys_GetObject");
        find(AsLong, "PyLong_AsLong");
        find(SaveThread, "PyEval_SaveThread");
        find(RestoreThread, "PyEval_RestoreThread");
        return all;
    }
};

PythonApi py;

// Runs Python text in __main__ (the caller holds the lock); false when it raised.
bool Run(const std::string& code) {
    PyObject* main = py.AddModule("__main__");  // borrowed
    PyObject* globals = main ? py.ModuleDict(main) : nullptr;
    PyObject* r = globals ? py.RunString(code.c_str(), Py_file_input, globals, globals, nullptr) : nullptr;
    if (!r) {
        py.PrintError();
        return false;
    }
    py.DecRef(r);
    return true;
}

long BridgeImports() {
    PyObject* n = py.SysObject("tarvo_bridge_imports");  // borrowed
    return n ? py.AsLong(n) : -1;
}

// The interpreter is still the one this program started, untouched by the library.
void CheckInterpreterUntouched(const std::string& when) {
    Check(py.IsInitialized() == 1, "interpreter running " + when);
    Check(Run("import sys, importlib.machinery\n"
              "assert sys.tarvo_marker == 'set by the host', 'marker lost: restarted?'\n"
              "assert sys.argv == ['foreign-host'], 'argv changed: %r' % (sys.argv,)\n"
              "for name in ('interfacing', 'connectorTarvoNative', 'utilsTarvoNative',\n"
              "             'AddInDefBaseTarvoNative', 'intermedTarvoNative'):\n"
              "    assert importlib.machinery.BuiltinImporter.find_spec(name) is None, name + ' registered'\n"),
          "interpreter untouched " + when);
}

// Host calls with the lock released, as a host thread that does not run Python itself.
class HostCalls {
public:
    explicit HostCalls(bool release) : state_(release ? py.SaveThread() : nullptr) {}
    ~HostCalls() {
        if (state_) py.RestoreThread(state_);
    }

private:
    PyThreadState* state_;
};

void CheckNotReadyButNamed(HostComponent& c, const std::string& what) {
    Check(c.classObjectResult() != 0, what + ": created");
    Check(c.info() == 2000, what + ": GetInfo 2000");
    Check(c.registerResult() && c.extensionName() == "TarvoNative", what + ": extension name");
    Check(c.raw()->GetNProps() == 0, what + ": GetNProps not ready");
    Check(c.raw()->GetNMethods() == 0, what + ": GetNMethods not ready");
    Check(c.findMethod("PythonEvaluate") == -1, what + ": FindMethod not ready");
    Check(c.raw()->GetPropName(0, 0) == nullptr, what + ": GetPropName not ready");
    Check(c.services().messages().empty(), what + ": nothing reported");
}

// Starts the host's own interpreter, with a counter of the bridge import's tries.
bool StartHostsPython() {
    std::string error;
    if (!py.load(error)) {
        std::fprintf(stderr, "FAILED: libpython: %s\n", error.c_str());
        return false;
    }
    PyConfig config;
    py.InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    config.parse_argv = 0;
    wchar_t arg0[] = L"foreign-host";
    wchar_t* argv[] = {arg0};
    PyStatus status = py.SetArgv(&config, 1, argv);
    if (!py.StatusException(status)) status = py.InitializeFromConfig(&config);
    py.ClearConfig(&config);
    if (py.StatusException(status)) {
        std::fprintf(stderr, "FAILED: could not start Python\n");
        return false;
    }
    return Run(
        "import builtins, sys\n"
        "sys.tarvo_marker = 'set by the host'\n"
        "sys.tarvo_bridge_imports = 0\n"
        "_import = builtins.__import__\n"
        "def _counting_import(name, *args, **kwargs):\n"
        "    if name == 'intermedTarvoNative':\n"
        "        sys.tarvo_bridge_imports += 1\n"
        "    return _import(name, *args, **kwargs)\n"
        "builtins.__import__ = _counting_import\n");
}

enum class Mode { Plain, Released, Probe, FilledSlot };

int Main(Mode mode) {
    if (!StartHostsPython()) return 2;
    if (mode == Mode::Probe) Run("sys.path.insert(0, r'" TARVO_FIXTURES_DIR "/bridge_stand_in')\n");
    {
        AddInLibrary lib(TARVO_LIBRARY_PATH);  // kept loaded: Python finalises below
        if (!child::Ready(lib)) return 2;

        if (mode == Mode::Plain || mode == Mode::Released) {
            const bool release = mode == Mode::Released;
            HostComponent a(lib), b(lib);
            {
                HostCalls calls(release);
                a.create();
                b.create();
            }
            Check(BridgeImports() == 1,
                  "bridge import tried once for two components: " + std::to_string(BridgeImports()));
            CheckNotReadyButNamed(a, "first");
            CheckNotReadyButNamed(b, "second");
            CheckInterpreterUntouched("with two components");
            {
                HostCalls calls(release);
                Check(a.destroy() == 0, "first destroyed");
                Check(b.destroy() == 0, "second destroyed");
            }
            CheckInterpreterUntouched("after the last component");
            {
                HostCalls calls(release);
                HostComponent again(lib);
                again.create();
                CheckNotReadyButNamed(again, "after the count fell to 0");
                Check(again.destroy() == 0, "destroyed again");
            }
            Check(BridgeImports() == 2, "bridge import tried again once the count fell to 0");
            Check(a.memory().liveBlocks() == 0 && b.memory().liveBlocks() == 0, "host blocks returned");
        } else if (mode == Mode::Probe) {
            HostComponent a(lib), b(lib), c(lib);
            a.create();
            Check(BridgeImports() == 1, "bridge imported by the first component");
            // A module of that name that this library did not initialise gives no connector.
            CheckNotReadyButNamed(a, "with a stand-in bridge");
            b.create();
            Check(BridgeImports() == 1, "no second import while a component lives");
            Check(a.destroy() == 0 && b.destroy() == 0, "both destroyed");
            CheckInterpreterUntouched("after the last component");
            c.create();
            Check(BridgeImports() == 2, "bridge imported again after the count fell to 0");
            Check(c.classObjectResult() != 0 && c.info() == 2000, "third component created");
            Check(c.destroy() == 0, "third destroyed");
        } else {
            HostComponent a(lib), c(lib);
            a.create();
            Check(BridgeImports() == 1, "bridge imported by the first component");
            Check(lib.GetClassObject(u"CAddInNative", a.slot()) == 0, "filled slot gives 0");
            Check(a.destroy() == 0, "destroyed");
            c.create();
            Check(BridgeImports() == 2, "the refused creation left the count raised");
            Check(c.destroy() == 0, "second destroyed");
        }
        CheckInterpreterUntouched("at the end");
        // The host finalises its own interpreter; the library must not have done it already.
        Check(py.FinalizeEx() == 0, "the host's finalisation succeeds");
    }
    return child::ExitCode();
}

}  // namespace

namespace scenario {

int ForeignPlain() { return Main(Mode::Plain); }
int ForeignReleased() { return Main(Mode::Released); }
int ForeignProbe() { return Main(Mode::Probe); }
int ForeignFilledSlot() { return Main(Mode::FilledSlot); }

}  // namespace scenario
