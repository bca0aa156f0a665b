// The names utilsTarvoNative binds at import, looked up at each use as Python code may rebind them.
#pragma once

#include "support/PyRef.h"

namespace utils_ns {

enum class Name { Datetime, Decimal, Uuid };

// Borrowed value of utilsTarvoNative.<name>, importing the module when it is not yet;
// null with an error raised.
PyObject* Lookup(Name name);

}  // namespace utils_ns
