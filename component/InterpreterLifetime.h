// The counted acquisition of the embedded interpreter by components, and its start-up.
#pragma once

#include "support/PyRef.h"

namespace interpreter {

// One acquisition per component. The first one reads the settings (TarvoNative.cfg beside the
// library, the TARVO_* variables), starts the interpreter with the built-in module table and the
// chosen Python's environment (unless it was found running) and imports the bridge and the
// library's other modules, then starts the debugger a debug_port asks for; only then do the
// working folder and the path setting's folders go on the module path. False: the settings were
// refused or Python could not start, said in one line to standard error and the log on every
// try; nothing is counted. A failed bridge import is said the same way, and the acquisition
// still counts.
bool Acquire();
// The last release drops the bridge module; the interpreter itself stays up for good.
void Release();

// The bridge module, or null when its import failed. Borrowed.
PyObject* BridgeModule();

// Starts the interpreter with the library's table and settings if nobody has; the lock is
// released afterwards. Used by Acquire and by in-process tests (no bridge, no working folder).
bool EnsureStarted();

}  // namespace interpreter
