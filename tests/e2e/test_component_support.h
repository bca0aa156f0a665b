// Shared helpers of the tests that drive components by hand: interpreter probes, calls of the
// built-in commands, clean-host checks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestHost.h"

namespace component_test {

// libpython's own answer, found through the library's dependencies (-1: symbol missing).
inline int PythonInitialized(const AddInLibrary& lib) {
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("Py_IsInitialized"));
    return fn ? fn() : -1;
}

// The host's view of a component that is alive and answers as a created component does.
inline void ExpectWorkingComponent(HostComponent& c, const char* what) {
    ASSERT_NE(c.classObjectResult(), 0) << what;
    EXPECT_EQ(c.classObjectResult(), reinterpret_cast<long>(c.raw())) << what;
    EXPECT_TRUE(c.memManagerResult()) << what;
    EXPECT_TRUE(c.initResult()) << what;
    EXPECT_EQ(c.info(), 2000) << what;
    EXPECT_TRUE(c.registerResult()) << what;
    EXPECT_EQ(c.extensionName(), "TarvoNative") << what;
}

// A component with a connector publishes the built-in commands.
inline bool HasConnector(HostComponent& c) { return c.findMethod("PythonExecute") >= 0; }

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

}  // namespace component_test
