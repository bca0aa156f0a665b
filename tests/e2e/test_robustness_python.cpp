// Careless Python code in a connected module: what the host is told when it misbehaves.
#include "test_bridge_support.h"

namespace {

using namespace bridge_test;

class CarelessPython : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(Connect("robustness_members"), 0);
        services().clearMessages();
    }
};

// Its text is lost, not the report: the host learns the exception's class, as a traceback
// shows it, instead of an unraisable report about the failed str().
TEST_F(CarelessPython, ExceptionWhoseStrRaisesStillReachesTheHostByItsClass) {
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

}  // namespace
