// The checks of a child test program: each failure is written to stderr and sets the exit code.
#pragma once

#include <cstdio>
#include <string>

namespace child {

inline int failures = 0;

inline void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

inline int ExitCode() { return failures == 0 ? 0 : 1; }

}  // namespace child
