// The counted acquisition of the embedded interpreter by components, and its start-up.
#pragma once

#include "PyRef.h"

namespace interpreter {

// One acquisition per component. The first one starts the interpreter with the built-in module
// table (unless it was found running) and imports the bridge. False: the table could not be
// registered; nothing is counted.
bool Acquire();
// The last release drops the bridge module; the interpreter itself stays up for good.
void Release();

// The bridge module, or null when its import failed. Borrowed.
PyObject* BridgeModule();

// Starts the interpreter with the library's table and settings if nobody has; the lock is
// released afterwards. Used by Acquire and by in-process tests.
bool EnsureStarted();

long Count();
bool ForeignMark();

}  // namespace interpreter
