// settingsTarvoNative: the settings this process's interpreter was started with, as a built-in
// module. The connector takes its log and reload from it at its import; a diagnosis reads all.
#pragma once

#include "component/PythonEnvironment.h"
#include "component/Settings.h"
#include "support/PyRef.h"

#include <string>

namespace settings {

// What the start chose, kept for the module.
struct Active {
    Settings settings;
    Interpreter interpreter;
    std::string logPath;        // the log file in use; "": none, the records go to standard error
    std::string library;        // the file of this library
    std::string pythonLibrary;  // the file of the embedded Python library
};

// Keeps `active` for the module (once, before the interpreter starts; later calls replace it).
// False when there was no memory for it.
bool SetActive(const Active& active) noexcept;

// The call_timeout setting in seconds (0: no deadline); 0 in an interpreter the host started.
double CallTimeout() noexcept;

}  // namespace settings

extern "C" PyObject* PyInit_settingsTarvoNative(void);
