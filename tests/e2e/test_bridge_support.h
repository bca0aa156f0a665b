// Shared pieces of the bridge, services, output and thread tests: one loaded library and one
// component driven as a host drives it, with Python helpers from the fixtures folder.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestHost.h"

namespace bridge_test {

// Run outside ctest, the tests would log into the user's real home folder.
inline const bool kHomeIsTestHome = [] { return setenv("HOME", TARVO_TEST_HOME, 1) == 0; }();

// The log file of the library: tarvonative.log in the home folder.
inline std::string LogPath() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/tarvonative.log";
}

inline std::string LogText() {
    std::ifstream in(LogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Tests log into one file at once, and it may rotate meanwhile: the file it rotated to counts too.
inline bool LogContains(std::string_view needle) {
    if (LogText().find(needle) != std::string::npos) return true;
    std::ifstream in(LogPath() + ".1");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(needle) != std::string::npos;
}

inline std::vector<HostMessage> MessagesFrom(const RecordingAddInDefBase& s, unsigned short code,
                                             std::string_view source) {
    std::vector<HostMessage> out;
    for (const HostMessage& m : s.messages())
        if (m.code == code && m.source == source) out.push_back(m);
    return out;
}

// Messages of code 1006 from source "Python" joined: an unraisable report arrives in pieces.
inline std::string PythonErrorText(const RecordingAddInDefBase& s) {
    std::string text;
    for (const HostMessage& m : MessagesFrom(s, 1006, "Python")) text += m.description + "\n";
    return text;
}

inline std::vector<std::string> RelayedErrors(const RecordingAddInDefBase& s) {
    std::vector<std::string> out;
    for (const HostMessage& m : MessagesFrom(s, 1006, "TarvoNative")) out.push_back(m.description);
    return out;
}

// Quotes text as a Python raw string literal for the fixture paths.
inline std::string PyPath(const std::string& p) { return "r'" + p + "'"; }

// One library and one component created as a host creates it. The fixture folder is the
// current directory and on sys.path, so fixture modules connect by name.
class ComponentTest : public ::testing::Test {
protected:
    ComponentTest() : lib_(TARVO_LIBRARY_PATH), comp_(lib_) { lib_.keepLoaded(); }

    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << lib_.error();
        ASSERT_EQ(chdir(TARVO_FIXTURES_DIR), 0);
        ASSERT_TRUE(comp_.create(Setup()));
        if (Setup().callInit && Setup().callSetMemManager) {
            // The Default scope is emptied by the hand-over; a new scope has Enterprise.
            ASSERT_TRUE(comp_.callMethod("SwitchScope", {Str("BridgeTests")}).ok);
            ASSERT_TRUE(Prepare("import sys\nif " + PyPath(TARVO_FIXTURES_DIR) +
                                " not in sys.path: sys.path.insert(0, " + PyPath(TARVO_FIXTURES_DIR) + ")"));
        }
        comp_.services().clearMessages();
    }

    void TearDown() override {
        if (comp_.alive()) {
            EXPECT_EQ(comp_.destroy(), 0);
        }
        EXPECT_EQ(comp_.memory().liveBlocks(), 0u) << "host blocks left behind";
        EXPECT_EQ(comp_.memory().unknownFrees(), 0u);
    }

    virtual HostSetup Setup() const { return HostSetup(); }

    tVariant Str(std::string_view s) { return MakeString(comp_.memory(), s); }
    CallResult Exec(const std::string& code) { return comp_.callMethod("PythonExecute", {Str(code)}); }
    CallResult Eval(const std::string& expr) { return comp_.callMethod("PythonEvaluate", {Str(expr)}); }
    // Statements that must run without raising; the messages they caused are cleared.
    bool Prepare(const std::string& code) {
        CallResult r = Exec(code);
        const std::vector<std::string> relayed = RelayedErrors(comp_.services());
        for (const std::string& e : relayed) ADD_FAILURE() << code << "\nraised " << e;
        comp_.services().clearMessages();
        return r.ok && relayed.empty();
    }
    // repr() of an expression, as text.
    std::string Repr(const std::string& expr) {
        CallResult r = Eval("repr(" + expr + ")");
        EXPECT_TRUE(r.ok) << expr << ": " << r.failure;
        std::string raised;
        for (const std::string& e : RelayedErrors(comp_.services())) raised += "raised " + e;
        return raised.empty() ? r.value.utf8() : raised;
    }
    // Connects a fixture module; 0 on success.
    int Connect(const std::string& module) {
        CallResult r = comp_.callMethod("ConnectMainModule", {Str(module)});
        EXPECT_TRUE(r.ok) << r.failure;
        return r.value.i4();
    }
    RecordingAddInDefBase& services() { return comp_.services(); }
    IComponentBase* raw() { return comp_.raw(); }

    AddInLibrary lib_;
    HostComponent comp_;
};

// A component connected to one fixture module before each test, the connection's messages cleared.
class ConnectedTest : public ComponentTest {
protected:
    explicit ConnectedTest(std::string module) : module_(std::move(module)) {}
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(Connect(module_), 0) << module_;
        services().clearMessages();
    }

private:
    std::string module_;
};

}  // namespace bridge_test
