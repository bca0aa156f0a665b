// A host that runs Python itself before it loads the library: the library must use that
// interpreter as it finds it. Exit code 0 when every check holds; failures on stderr.
//
//   foreign_interpreter plain|released|probe|filled-slot <fixtures dir>
//
// plain        the bridge cannot be found: components have no connector, answer not-ready
// released     as plain, with the host thread not holding the interpreter lock during calls
// probe        a module named like the bridge is on sys.path, so the import succeeds
// filled-slot  a creation refused for a filled slot leaves the count as it was
// In every mode the library must try the bridge import when its component count is 0, and
// only then; a wrapped builtins.__import__ counts the tries.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ChildChecks.h"
#include "TestHost.h"

namespace {

using child::Check;

// Runs Python text in __main__ (the caller holds the lock); false when it raised.
bool Run(const std::string& code) {
    PyObject* main = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = main ? PyModule_GetDict(main) : nullptr;
    PyObject* r = globals ? PyRun_String(code.c_str(), Py_file_input, globals, globals) : nullptr;
    if (!r) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(r);
    return true;
}

long BridgeImports() {
    PyObject* n = PySys_GetObject("tarvo_bridge_imports");  // borrowed
    return n ? PyLong_AsLong(n) : -1;
}

// The interpreter is still the one this program started, untouched by the library.
void CheckInterpreterUntouched(const std::string& when) {
    Check(Py_IsInitialized() == 1, "interpreter running " + when);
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
    explicit HostCalls(bool release) : state_(release ? PyEval_SaveThread() : nullptr) {}
    ~HostCalls() {
        if (state_) PyEval_RestoreThread(state_);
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

int Main(const std::string& mode, const std::string& fixtures) {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;
    config.parse_argv = 0;
    wchar_t arg0[] = L"foreign-host";
    wchar_t* argv[] = {arg0};
    PyStatus status = PyConfig_SetArgv(&config, 1, argv);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "could not start Python\n");
        return 2;
    }
    Run("import builtins, sys\n"
        "sys.tarvo_marker = 'set by the host'\n"
        "sys.tarvo_bridge_imports = 0\n"
        "_import = builtins.__import__\n"
        "def _counting_import(name, *args, **kwargs):\n"
        "    if name == 'intermedTarvoNative':\n"
        "        sys.tarvo_bridge_imports += 1\n"
        "    return _import(name, *args, **kwargs)\n"
        "builtins.__import__ = _counting_import\n");
    if (mode == "probe") Run("sys.path.insert(0, " + std::string("r'") + fixtures + "/foundation_bridge_probe')\n");

    {
        AddInLibrary lib(TARVO_LIBRARY_PATH);
        lib.keepLoaded();  // Python finalises below, after the components are gone
        Check(lib.loaded(), "library loaded: " + lib.error());
        if (!lib.loaded()) return 1;
        const bool release = mode == "released";

        if (mode == "plain" || mode == "released") {
            HostComponent a(lib), b(lib);
            {
                HostCalls calls(release);
                a.create();
                b.create();
            }
            Check(BridgeImports() == 1, "bridge import tried once for two components: " +
                                           std::to_string(BridgeImports()));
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
        } else if (mode == "probe") {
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
        } else if (mode == "filled-slot") {
            HostComponent a(lib), c(lib);
            a.create();
            Check(BridgeImports() == 1, "bridge imported by the first component");
            Check(lib.GetClassObject(u"CAddInNative", a.slot()) == 0, "filled slot gives 0");
            Check(a.destroy() == 0, "destroyed");
            c.create();
            Check(BridgeImports() == 2, "the refused creation left the count raised");
            Check(c.destroy() == 0, "second destroyed");
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        CheckInterpreterUntouched("at the end");
        // The host finalises its own interpreter; the library must not have done it already.
        Check(Py_FinalizeEx() == 0, "the host's finalisation succeeds");
    }
    return child::ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s plain|released|probe|filled-slot <fixtures dir>\n", argv[0]);
        return 2;
    }
    return Main(argv[1], argv[2]);
}
