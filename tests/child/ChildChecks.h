// The checks of a child host scenario: each failure is written to stderr and sets the exit code.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "TestHost.h"

namespace child {

inline int failures = 0;

// The scenario's argument after its name, or null.
inline const char* argument = nullptr;

inline void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    }
}

inline int ExitCode() { return failures == 0 ? 0 : 1; }

// What the scenario is doing now, for the report of one that hangs.
inline char currentStep[256] = "starting";

inline void Step(const std::string& what) { std::snprintf(currentStep, sizeof currentStep, "%s", what.c_str()); }

inline void OnDeadline(int) {
    static const char head[] = "FAILED: the deadline passed (a hang) at: ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, currentStep, std::strlen(currentStep));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(3);
}

// A scenario that hangs ends after `seconds` with exit code 3, naming the step it was at.
inline void Deadline(unsigned seconds) {
    std::signal(SIGALRM, OnDeadline);
    alarm(seconds);
}

// The library is loaded and stays so (Python objects point into it); false, said on stderr,
// when it cannot be loaded.
inline bool Ready(AddInLibrary& lib) {
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return false;
    }
    lib.keepLoaded();
    return true;
}

inline CallResult Execute(HostComponent& c, const std::string& code) {
    return c.callMethod("PythonExecute", {MakeString(c.memory(), code)});
}

inline CallResult Evaluate(HostComponent& c, const std::string& expr) {
    return c.callMethod("PythonEvaluate", {MakeString(c.memory(), expr)});
}

// What an expression gives, as Describe shows it ("I4 2", "PWSTR \"a\"").
inline std::string Evaluated(HostComponent& c, const std::string& expr) {
    const CallResult r = Evaluate(c, expr);
    return r.ok ? r.value.describe() : "<failed: " + r.failure + ">";
}

// Creates the component with `forwarding` as its services object (a host that serves services
// calls on its own thread only), with the setting "stored" kept as "kept" for the members to read.
inline void CreateForwarded(HostComponent& c, ForwardingAddInDefBase& forwarding) {
    HostSetup setup;
    setup.services = &forwarding;
    Step("create");
    Check(c.create(setup), "created");
    tVariant kept = MakeString(c.memory(), "kept");
    c.services().putSetting("stored", kept);
    FreeVariant(c.memory(), kept);
}

}  // namespace child
