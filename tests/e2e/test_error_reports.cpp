// What the host is told of exceptions when Python code misbehaves in the reporting itself (an
// exception whose str() raises, a log that cannot be written), and where the report goes when
// the home folder cannot take the log file.
#include "test_bridge_support.h"

#include "child_host.h"

namespace {

using namespace bridge_test;

class ErrorReports : public ConnectedTest {
protected:
    ErrorReports() : ConnectedTest("misbehaving_members") {}
};

// Its text is lost, not the report: the host learns the exception's class, as a traceback
// shows it, instead of an unraisable report about the failed str().
TEST_F(ErrorReports, ExceptionWhoseStrRaisesStillReachesTheHostByItsClass) {
    CallResult r = comp_.callMethod("RaiseUnprintable");
    ASSERT_TRUE(r.called) << r.failure;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"StrRaises: <exception str() failed>"});
    EXPECT_EQ(PythonErrorText(services()), "");
    EXPECT_TRUE(LogContains("StrRaises: <exception str() failed>"));
    // Raised in executed text, with a text of its own: the same.
    services().clearMessages();
    EXPECT_TRUE(Exec("class Mute(Exception):\n"
                     "    def __str__(self):\n"
                     "        raise KeyboardInterrupt\n"
                     "raise Mute('never shown')")
                    .ok);
    EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{"Mute: <exception str() failed>"});
    EXPECT_EQ(PythonErrorText(services()), "");
}

// The root logger is the interpreter's, open to every module: a filter of user code that
// raises makes the log step fail, and the host must still be told of the exception.
TEST_F(ErrorReports, LogThatCannotBeWrittenStillLeavesTheMessageForTheHost) {
    ASSERT_TRUE(
        Prepare("import logging\n"
                "class RobustBrokenFilter(logging.Filter):\n"
                "    def filter(self, record):\n"
                "        raise RuntimeError('filter_marker_3c')\n"
                "robust_filter = RobustBrokenFilter()\n"
                "logging.getLogger().addFilter(robust_filter)"));
    CallResult r = comp_.callMethod("Give", {Str("int('not a number')")});
    const std::vector<std::string> relayed = RelayedErrors(services());
    const std::string report = PythonErrorText(services());
    services().clearMessages();
    ASSERT_TRUE(Prepare("logging.getLogger().removeFilter(robust_filter)"));

    EXPECT_TRUE(r.ok);
    EXPECT_EQ(relayed, std::vector<std::string>{"ValueError: invalid literal for int() with base 10: 'not a number'"});
    EXPECT_NE(report.find("intermedTarvoNative.HandleException"), std::string::npos) << report;
    EXPECT_NE(report.find("filter_marker_3c"), std::string::npos) << report;
}

// A home folder that cannot hold the log file (HOME names a file here) must not leave every
// component without its methods; the log's records go to standard error instead.
TEST(ErrorReportsWithoutLogFile, HomeFolderWithoutRoomForTheLogStillServes) {
    const child_host::ChildRun run = child_host::RunScenario("errors-unwritable-log", {{"HOME", "/dev/null"}});
    EXPECT_EQ(run.exitCode, 0) << child_host::Describe(run);
    EXPECT_NE(run.err.find("ValueError: told"), std::string::npos) << child_host::Describe(run);
}

}  // namespace
