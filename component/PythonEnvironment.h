// Which Python's environment the embedded interpreter takes, and the PyConfig field that makes it
// so: a virtual environment or an installation, told from its files without running it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "component/Settings.h"

namespace settings {

struct Interpreter {
    enum class Kind { Unknown, Installation, VirtualEnvironment };
    // Unknown: none was found; CPython's own search decides, and sys.executable stays empty.
    Kind kind = Kind::Unknown;
    // What PyConfig.executable gets and sys.executable becomes: absolute, links not followed,
    // since CPython looks for pyvenv.cfg beside the path as given.
    std::string executable;
    std::string prefix;  // what sys.prefix becomes: the environment's folder, or the installation's
    std::string home;    // a virtual environment's installation: the folder its pyvenv.cfg names
    int major = 0;
    int minor = 0;
    std::string version;      // the whole version where it was told, e.g. "3.11.2"; else "3.11"
    std::string versionFrom;  // how the version was told, e.g. `/venv/pyvenv.cfg: version = 3.11.2`
    std::string note;         // Kind::Unknown: why none was found
};

// What the Python executable at `executable` is, judged for an embedded `major`.`minor`. A virtual
// environment is one with a pyvenv.cfg (with a `home` line) one level above the executable's
// folder or beside it, as CPython's own path search has it. The error is the reason alone.
Outcome<Interpreter> ExamineInterpreter(const std::string& executable, int major, int minor) noexcept;

// The interpreter of the installation that holds the Python library at `pythonLibrary`: the
// nearest folder above it with bin/pythonX.Y and lib/pythonX.Y/os.py (for Debian's
// /usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0, /usr/bin/python3.11). Unknown when none.
Interpreter FindInstallationInterpreter(const std::string& pythonLibrary, int major, int minor) noexcept;

// Whether `given` (as ExamineInterpreter told it) can serve the embedded library of version
// `embeddedVersion` ("3.11.2") that belongs to `installation`: it is the installation's own
// interpreter (links followed), or the interpreter (bin/python, python3 or pythonX.Y) of a virtual
// environment whose pyvenv.cfg home is the installation's bin folder and whose version is
// `embeddedVersion`. Anything else would run the standard library or compiled modules of another
// build in this process. The error is the reason alone: what was found and what is needed.
Outcome<Interpreter> MatchInstallation(const Interpreter& given, const Interpreter& installation,
                                       const std::string& embeddedVersion) noexcept;

// "3.11.2" of the running (or not yet started) Python library.
std::string EmbeddedVersion();

// The file that holds the embedded Python library's code.
std::string EmbeddedPythonLibrary();

// For the start: the settings' python checked against the embedded library and its installation
// (ExamineInterpreter, then MatchInstallation), or without one the installation's interpreter.
// The error is the one line to report, naming where python was set.
Outcome<Interpreter> ChooseInterpreter(const Settings& settings) noexcept;

// Sets config->executable to the chosen interpreter (nothing when Unknown). Call after
// Py_PreInitialize: the path is decoded as the interpreter will decode file names.
PyStatus ApplyInterpreter(const Interpreter& interpreter, PyConfig* config);

}  // namespace settings
