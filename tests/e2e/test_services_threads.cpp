// The host services object called from Python threads: while the host destroys the component,
// and in a host that serves other threads' calls on its main thread.
#include "test_bridge_support.h"

#include <memory>

#include "child_host.h"

namespace {

using namespace bridge_test;

struct ThreadCall {
    const char* name;
    const char* call;  // Python expression; `slow` is an argument whose str() or type test waits
    HostOp op;
};

void PrintTo(const ThreadCall& c, std::ostream* os) { *os << c.name; }

// Python code run while converting an argument lets other threads run; one of them may be
// the host destroying the component. Afterwards the host's allocator and connection of that
// component must not be used again: a host frees them once the component has gone.
class ServicesDuringDestruction : public ComponentTest, public ::testing::WithParamInterface<ThreadCall> {
protected:
    void TearDown() override {
        if (doomed_ && doomed_->alive()) {
            EXPECT_EQ(doomed_->destroy(), 0);
        }
        doomed_.reset();
        ComponentTest::TearDown();
    }
    CallResult DoomedExec(const std::string& code) {
        return doomed_->callMethod("PythonExecute", {MakeString(doomed_->memory(), code)});
    }
    std::unique_ptr<HostComponent> doomed_;
};

TEST_P(ServicesDuringDestruction, ComponentThatGoesMeanwhileIsNeverReached) {
    // This test's own component stays and lets the waiting thread go on afterwards.
    ASSERT_TRUE(
        Prepare("import threading, builtins\n"
                "class Slow(object):\n"
                "    def wait(self):\n"
                "        builtins.robust_entered.set()\n"
                "        builtins.robust_proceed.wait(10)\n"
                "    def __str__(self):\n"
                "        self.wait()\n"
                "        return 'slow text'\n"
                "    @property\n"
                "    def __class__(self):\n"
                "        self.wait()\n"
                "        return Slow\n"
                "builtins.robust_slow = Slow()\n"
                "builtins.robust_entered = threading.Event()\n"
                "builtins.robust_proceed = threading.Event()\n"
                "builtins.robust_finished = threading.Event()\n"
                "builtins.robust_outcome = None"));
    doomed_ = std::make_unique<HostComponent>(lib_);
    ASSERT_TRUE(doomed_->create());
    ASSERT_TRUE(doomed_->callMethod("SwitchScope", {MakeString(doomed_->memory(), "Doomed")}).ok);
    CallResult started = DoomedExec(std::string("import threading, builtins\n"
                                                "slow = builtins.robust_slow\n"
                                                "def run():\n"
                                                "    try:\n"
                                                "        builtins.robust_outcome = repr(") +
                                    GetParam().call +
                                    ")\n"
                                    "    except BaseException as e:\n"
                                    "        builtins.robust_outcome = 'raised ' + repr(e)\n"
                                    "    builtins.robust_finished.set()\n"
                                    "threading.Thread(target=run, daemon=True).start()\n"
                                    "assert builtins.robust_entered.wait(10)");
    ASSERT_TRUE(started.ok);
    ASSERT_TRUE(doomed_->services().messages().empty()) << doomed_->services().messages()[0].description;
    const std::size_t allocations = doomed_->memory().allocationCount();
    const std::size_t frees = doomed_->memory().freeCount();
    const std::size_t hostCalls = doomed_->services().callCount(GetParam().op);

    ASSERT_EQ(doomed_->destroy(), 0);
    ASSERT_TRUE(Prepare("builtins.robust_proceed.set()\nassert builtins.robust_finished.wait(10)"));

    EXPECT_EQ(Repr("builtins.robust_outcome"), "'False'");
    EXPECT_EQ(doomed_->memory().allocationCount(), allocations) << "the gone component's allocator was used";
    EXPECT_EQ(doomed_->memory().freeCount(), frees) << "a block was held while the component went";
    EXPECT_EQ(doomed_->services().callCount(GetParam().op), hostCalls);
    EXPECT_EQ(doomed_->memory().liveBlocks(), 0u);
}

const ThreadCall kThreadCalls[] = {
    {"AddErrorSource", "Enterprise.AddError(1001, slow, 'descr', 0)", HostOp::AddError},
    {"AddErrorDescription", "Enterprise.AddError(1001, 'source', slow, 0)", HostOp::AddError},
    {"ReadName", "Enterprise.Read(slow)", HostOp::Read},
    {"WriteName", "Enterprise.Write(slow, 'value')", HostOp::Write},
    {"WriteValueTypeTest", "Enterprise.Write('name', slow)", HostOp::Write},
    {"RegisterProfileAs", "Enterprise.RegisterProfileAs(slow)", HostOp::RegisterProfileAs},
    {"ExternalEventData", "Enterprise.ExternalEvent('source', 'message', slow)", HostOp::ExternalEvent},
    {"SetStatusLine", "Enterprise.SetStatusLine(slow)", HostOp::SetStatusLine},
};

INSTANTIATE_TEST_SUITE_P(Methods, ServicesDuringDestruction, ::testing::ValuesIn(kThreadCalls),
                         [](const ::testing::TestParamInfo<ThreadCall>& info) { return info.param.name; });

// A host with a message loop hands a Python thread's services call to its main thread and
// waits; the main thread may be inside a call into the component then, waiting for the
// interpreter lock. In a child, since the fault is a hang (the child's deadline ends it).
TEST(ServicesOfAForwardingHost, CallWaitingForTheMainThreadLetsTheMainThreadCallTheComponent) {
    EXPECT_TRUE(child_host::PassedQuietly(child_host::RunScenario("services-forwarding-callbacks")));
}

// The services call is in the host when another host thread destroys the component: the
// destruction waits for it, and the thread's next call reaches nothing.
TEST(ServicesOfAForwardingHost, DestructionWaitsForACallInTheHostAndNothingIsReachedAfter) {
    EXPECT_TRUE(child_host::PassedQuietly(child_host::RunScenario("services-forwarding-destruction")));
}

}  // namespace
