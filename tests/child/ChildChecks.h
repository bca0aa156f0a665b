// The checks of a child test program: each failure is written to stderr and sets the exit code.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace child {

inline int failures = 0;

inline void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

inline int ExitCode() { return failures == 0 ? 0 : 1; }

// What the program is doing now, for the report of a program that hangs.
inline char currentStep[256] = "starting";

inline void Step(const std::string& what) {
    std::snprintf(currentStep, sizeof currentStep, "%s", what.c_str());
}

inline void OnDeadline(int) {
    static const char head[] = "FAILED: the deadline passed (a hang) at: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, currentStep, std::strlen(currentStep));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(3);
}

// A program that hangs ends after `seconds` with exit code 3, naming the step it was at.
inline void Deadline(unsigned seconds) {
    std::signal(SIGALRM, OnDeadline);
    alarm(seconds);
}

}  // namespace child
