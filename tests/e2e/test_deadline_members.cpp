// Deadlines of members (timeout= on their declaration) and of a component (set_call_timeout):
// which calls have one, which thread runs them, what reaches the host at the deadline, and that
// records and texts cross to and from a call with a deadline as they do without one. The slow
// members here spin in Python, which CallTimeout stops at once; the other workloads run in child
// hosts (test_deadlines.cpp).
#include "test_bridge_support.h"

#include <chrono>
#include <thread>

namespace {

using namespace bridge_test;

class DeadlineMembers : public ConnectedTest {
protected:
    DeadlineMembers() : ConnectedTest("deadline_members") {}
    void TearDown() override {
        // A member that passed its deadline has stopped before the component goes.
        WaitUntilFree();
        ComponentTest::TearDown();
    }
    void WaitUntilFree() {
        for (int i = 0; i < 500; ++i) {
            services().clearMessages();
            if (comp_.callMethod("PythonEvaluate", {Str("1")}).ok && RelayedErrors(services()).empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the component stayed busy";
    }
    std::string Text(std::string_view method, std::vector<tVariant> args = {}) {
        const CallResult r = comp_.callMethod(method, std::move(args));
        return r.ok ? r.value.utf8() : "<failed: " + r.failure + ">";
    }
    std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    }
};

TEST_F(DeadlineMembers, AMemberWithADeadlineReturnsFalseByItWithItsNameAndStack) {
    const auto t0 = std::chrono::steady_clock::now();
    const CallResult r = comp_.callMethod("Slow");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.ok);
    EXPECT_LT(took, 1.5);
    const std::vector<std::string> errors = RelayedErrors(services());
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0].rfind("CallTimeout: Slow passed its deadline of 0.2 s", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("in _spin"), std::string::npos) << "the frame it was in: " << errors[0];
    EXPECT_NE(errors[0].find("in Slow"), std::string::npos) << errors[0];
}

TEST_F(DeadlineMembers, APropertyWithADeadlineReturnsFalseByIt) {
    const CallResult r = comp_.getProperty("SlowValue");
    EXPECT_FALSE(r.ok);
    const std::vector<std::string> errors = RelayedErrors(services());
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0].rfind("CallTimeout: SlowValue passed its deadline of 0.2 s", 0), 0u) << errors[0];
}

TEST_F(DeadlineMembers, ABusyComponentAnswersAtOnceUntilTheMemberHasStopped) {
    ASSERT_TRUE(Prepare("import interfacing\ninterfacing.set_call_timeout(5)"));
    // A member that catches CallTimeout and spins on for a while. The loop is a function of its
    // own: CPython 3.13 may raise an asynchronous exception at a loop's jump past the handlers of
    // the loop's own function.
    ASSERT_TRUE(
        Prepare("import time\n"
                "def spin(end):\n"
                "    while time.monotonic() < end:\n"
                "        pass\n"
                "def stubborn():\n"
                "    end = time.monotonic() + 1\n"
                "    while time.monotonic() < end:\n"
                "        try:\n"
                "            spin(end)\n"
                "        except BaseException:\n"
                "            pass\n"));
    ASSERT_TRUE(Prepare("interfacing.set_call_timeout(0.2)"));
    EXPECT_FALSE(Exec("stubborn()").ok);
    services().clearMessages();
    const CallResult busy = comp_.callMethod("Echo", {Str("a")});
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(Joined(RelayedErrors(services())),
              "busy: PythonExecute passed its deadline of 0.2 s and has not stopped yet\n");
    WaitUntilFree();
    EXPECT_EQ(Text("Echo", {Str("a")}), "a!");
    EXPECT_TRUE(RelayedErrors(services()).empty());
    EXPECT_TRUE(LogContains("PythonExecute ended after its deadline had passed; its result was dropped"));
}

TEST_F(DeadlineMembers, ABusyMembersNameReachesTheHostWhole) {
    EXPECT_FALSE(comp_.callMethod("Упрямо𝄞").ok);
    services().clearMessages();
    EXPECT_FALSE(comp_.callMethod("Echo", {Str("a")}).ok);
    EXPECT_EQ(Joined(RelayedErrors(services())),
              "busy: Упрямо𝄞 passed its deadline of 0.2 s and has not stopped yet\n");
}

// Records and texts reach the member and come back from a copy: the host's blocks are the
// host's, and a default value comes from the host as usual.
TEST_F(DeadlineMembers, ArgumentsDefaultsAndResultsCrossAsWithoutADeadline) {
    EXPECT_EQ(Text("Echo", {Str("Привет, 😀")}), "Привет, 😀!");
    EXPECT_EQ(Text("Echo", {Str("a"), Str("?")}), "a?");
    EXPECT_TRUE(RelayedErrors(services()).empty());
    ASSERT_TRUE(Prepare("import interfacing\ninterfacing.set_call_timeout(5)"));
    EXPECT_EQ(comp_.findMethod("Echo"), comp_.findMethod("Echo"));
    EXPECT_EQ(comp_.methodName(comp_.findMethod("Echo"), 0), std::optional<std::string>("Echo"));
    const CallResult raised = Exec("raise ValueError('told')");
    EXPECT_TRUE(raised.ok) << "an exception answers as it does without a deadline";
    EXPECT_EQ(Joined(RelayedErrors(services())), "ValueError: told\n");
}

// A call with a deadline runs on the host thread's own worker: the same Python thread for every
// such call of that host thread, another for another host thread; a call without one runs on the
// host thread itself.
TEST_F(DeadlineMembers, EachHostThreadHasOneWorkerForItsCallsWithADeadline) {
    const std::string host = Text("HostIdent");
    const std::string worker = Text("Ident");
    EXPECT_NE(host, worker);
    EXPECT_EQ(Text("Ident"), worker);
    EXPECT_EQ(Text("HostIdent"), host);
    std::string otherWorker, otherAgain, otherHost;
    std::thread other([&] {
        otherWorker = Text("Ident");
        otherAgain = Text("Ident");
        otherHost = Text("HostIdent");
    });
    other.join();
    EXPECT_EQ(otherWorker, otherAgain);
    EXPECT_NE(otherWorker, worker);
    EXPECT_NE(otherWorker, otherHost);
}

TEST_F(DeadlineMembers, TimeoutZeroOnAMemberWinsOverTheComponentsDeadline) {
    const std::string host = Text("HostIdent");  // no deadline yet: on the host thread
    ASSERT_TRUE(Prepare("import interfacing\nbefore = interfacing.set_call_timeout(0.2)"));
    EXPECT_EQ(Repr("(before, interfacing.call_timeout())"), "(0.0, 0.2)");
    EXPECT_NE(Text("HostIdent"), host) << "the component's deadline: on the worker";
    EXPECT_EQ(Text("Unbounded", {MakeR8(0.4)}), host) << "timeout=0: no deadline, on the host thread";
    EXPECT_TRUE(RelayedErrors(services()).empty()) << Joined(RelayedErrors(services()));
    EXPECT_FALSE(Exec("__import__('time').sleep(0.4)").ok) << "the component's deadline holds for the rest";
    WaitUntilFree();
    ASSERT_TRUE(Prepare("interfacing.set_call_timeout(0)"));
    EXPECT_EQ(Text("HostIdent"), host);
}

TEST_F(DeadlineMembers, SetCallTimeoutChecksItsValueAndNeedsAHostCall) {
    ASSERT_TRUE(
        Prepare("import interfacing, threading\n"
                "def refused(v):\n"
                "    try:\n"
                "        interfacing.set_call_timeout(v)\n"
                "    except (TypeError, ValueError) as e:\n"
                "        return type(e).__name__\n"
                "    return 'taken'\n"
                "outside = []\n"
                "def try_outside():\n"
                "    try:\n"
                "        interfacing.set_call_timeout(1)\n"
                "    except RuntimeError as e:\n"
                "        outside.append(type(e).__name__)\n"
                "t = threading.Thread(target=try_outside)\n"
                "t.start()\n"
                "t.join()\n"));
    EXPECT_EQ(Repr("[refused(v) for v in ('5', True, -1, float('nan'), float('inf'))]"),
              "['TypeError', 'TypeError', 'ValueError', 'ValueError', 'ValueError']");
    EXPECT_EQ(Repr("interfacing.call_timeout()"), "0.0");
    EXPECT_EQ(Repr("outside"), "['RuntimeError']") << "a thread outside a host call has no component";
}

}  // namespace
