// A finder first on sys.meta_path that finds the standard library's top-level modules on the
// module path as it was when the finder was made, whatever goes on sys.path afterwards. A name
// it does not find there (a built-in or frozen module, or one this installation lacks) falls
// through to the finders after it.
#pragma once

#include "support/PyRef.h"

namespace interpreter {

// Puts the finder for sys.stdlib_module_names first on sys.meta_path, with a copy of sys.path as it is now;
// any other name falls through to the finders after it. False with a Python error set, and
// nothing changed. The caller holds the interpreter lock.
bool PutStartPathFinderFirst();

}  // namespace interpreter
