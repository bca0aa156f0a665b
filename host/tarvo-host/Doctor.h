// tarvo-host --doctor: what the library finds when it starts Python, and what to fix.
#pragma once

#include <ostream>
#include <string>

namespace tarvohost {

// Loads the library, creates one component and reports, in plain text on `out`, the library's
// path, the settings file and where each setting came from, the embedded Python, sys.executable,
// sys.prefix and sys.base_prefix, sys.path, the log, whether numpy and debugpy import, and each
// problem found with its fix. 0 when the interpreter starts, 1 (with the reason) when not.
// `howFound` says how the library was chosen (given with --lib, beside tarvo-host, ...).
int RunDoctor(const std::string& libraryPath, const std::string& howFound, std::ostream& out);

}  // namespace tarvohost
