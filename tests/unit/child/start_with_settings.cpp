// Starts an interpreter as the library's start-up does, with the settings of a folder and this
// process's environment, and prints what became of it. The interpreter starts once a process,
// so each case is a process of its own.
//
//   start_with_settings <folder of TarvoNative.cfg>
//
// Refused settings or python: "refused: <the one line>" on standard output, exit code 2.
// Otherwise "name: value" lines for sys.executable, sys.prefix, sys.base_prefix, the file of the
// module tarvo_venv_marker ("none" when it cannot be imported), and sys.prefix as a subprocess
// of sys.executable tells it; exit code 0.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>

#include "component/PythonEnvironment.h"
#include "component/Settings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_with_settings <settings folder>\n");
        return 64;
    }
    const auto loaded = settings::LoadFrom(argv[1], settings::ProcessVariable);
    const auto chosen = loaded.ok() ? settings::ChooseInterpreter(loaded.value)
                                    : settings::Outcome<settings::Interpreter>{};
    if (!loaded.ok() || !chosen.ok()) {
        std::printf("refused: %s\n", (loaded.ok() ? chosen.error : loaded.error).c_str());
        return 2;
    }

    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.configure_locale = 0;
    pre.coerce_c_locale = 0;
    pre.utf8_mode = 1;
    if (PyStatus_Exception(Py_PreInitialize(&pre))) return 3;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    wchar_t emptyArg[] = L"";
    wchar_t* args[] = {emptyArg};
    PyStatus status = PyConfig_SetString(&config, &config.program_name, L"TarvoNative");
    if (!PyStatus_Exception(status)) status = PyConfig_SetArgv(&config, 1, args);
    if (!PyStatus_Exception(status)) status = settings::ApplyInterpreter(chosen.value, &config);
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::printf("start failed: %s\n", status.err_msg ? status.err_msg : "?");
        return 3;
    }
    const int failed = PyRun_SimpleString(
        "import subprocess, sys\n"
        "print('executable:', sys.executable)\n"
        "print('prefix:', sys.prefix)\n"
        "print('base_prefix:', sys.base_prefix)\n"
        "try:\n"
        "    import tarvo_venv_marker\n"
        "    print('marker:', tarvo_venv_marker.__file__)\n"
        "except ImportError:\n"
        "    print('marker: none')\n"
        "child = subprocess.run([sys.executable, '-c', 'import sys; print(sys.prefix)'],\n"
        "                       capture_output=True, text=True, timeout=60)\n"
        "print('subprocess prefix:', child.stdout.strip())\n");
    // Never finalised, as in the library: what the lines above buffered must go out now.
    PyRun_SimpleString("import sys; sys.stdout.flush()");
    return failed ? 1 : 0;
}
