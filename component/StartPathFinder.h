// A finder first on sys.meta_path that finds a few top-level modules on the module path as it
// was when the finder was made, whatever goes on sys.path afterwards.
#pragma once

#include "support/PyRef.h"

#include <initializer_list>

namespace interpreter {

// Puts the finder for `names` first on sys.meta_path, with a copy of sys.path as it is now;
// any other name falls through to the finders after it. False with a Python error set, and
// nothing changed. The caller holds the interpreter lock.
bool PutStartPathFinderFirst(std::initializer_list<const char*> names);

}  // namespace interpreter
