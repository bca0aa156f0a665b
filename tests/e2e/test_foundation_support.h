// Shared helpers of the foundation end-to-end tests: interpreter probes, clean-host checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "TestHost.h"

namespace foundation {

// libpython's own answer, found through the library's dependencies (-1: symbol missing).
inline int PythonInitialized(const AddInLibrary& lib) {
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("Py_IsInitialized"));
    return fn ? fn() : -1;
}

// Whether the calling thread holds the interpreter lock (-1: symbol missing).
inline int HoldsInterpreterLock(const AddInLibrary& lib) {
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("PyGILState_Check"));
    return fn ? fn() : -1;
}

// A component with a connector publishes the built-in commands; before the bridge exists,
// none has one.
inline bool HasConnector(HostComponent& c) { return c.findMethod("PythonExecute") >= 0; }

#define FOUNDATION_REQUIRE_BRIDGE(component)                                        \
    do {                                                                            \
        if (!foundation::HasConnector(component)) GTEST_SKIP() << "no bridge yet"; \
    } while (0)

// Every block the library took from this host went back, and nothing foreign was freed.
inline void ExpectHostClean(HostComponent& c, const char* what = "") {
    EXPECT_EQ(c.memory().liveBlocks(), 0u) << what;
    EXPECT_EQ(c.memory().unknownFrees(), 0u) << what;
}

inline CallResult Execute(HostComponent& c, const std::string& code) {
    return c.callMethod("PythonExecute", {MakeString(c.memory(), code)});
}

inline CallResult Evaluate(HostComponent& c, const std::string& expr) {
    return c.callMethod("PythonEvaluate", {MakeString(c.memory(), expr)});
}

// Messages whose description is exactly `text`.
inline std::size_t CountMessages(const RecordingAddInDefBase& s, unsigned short code, const std::string& text) {
    std::size_t n = 0;
    for (const auto& m : s.messages())
        if (m.code == code && m.description == text) ++n;
    return n;
}

struct ChildOutcome {
    int status = -1;     // exit code; -1 when the child did not exit normally
    std::string output;  // standard output and standard error together
};

inline ChildOutcome RunChild(const std::string& commandLine) {
    ChildOutcome out;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.output.append(buf, n);
    const int raw = pclose(pipe);
    if (raw != -1 && WIFEXITED(raw)) out.status = WEXITSTATUS(raw);
    else if (raw != -1 && WIFSIGNALED(raw)) out.output += "\n[killed by signal " + std::to_string(WTERMSIG(raw)) + "]";
    return out;
}

inline std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace foundation
