// The interpreter lock is taken per host call: other host threads may call, and Python threads
// of a connected module run while the host is idle.
#include "test_bridge_support.h"

#include <chrono>
#include <thread>

namespace {

using namespace bridge_test;

class Threads : public ComponentTest {};

TEST_F(Threads, SecondHostThreadCanCallACreatedComponent) {
    CallResult fromThread;
    std::thread other([&] { fromThread = Eval("sum(range(10))"); });
    other.join();
    EXPECT_TRUE(fromThread.ok) << fromThread.failure;
    EXPECT_EQ(fromThread.value.i4(), 45);
    // And the creating thread still can.
    EXPECT_EQ(Eval("6*7").value.i4(), 42);
    EXPECT_TRUE(services().messages().empty());
}

// What Python keeps per thread (threading.local values, the thread's own state) stays from one
// call of a host thread to the next, and goes when the thread ends.
TEST_F(Threads, AHostThreadKeepsItsPythonThreadStateUntilItEnds) {
    ASSERT_TRUE(Prepare("import threading, weakref\n"
                        "class PerThreadValue:\n"
                        "    pass\n"
                        "per_thread = threading.local()\n"
                        "per_thread_gone = []\n"
                        "def keep_per_thread():\n"
                        "    per_thread.value = PerThreadValue()\n"
                        "    per_thread.ref = weakref.ref(per_thread.value, per_thread_gone.append)\n"));
    for (int round = 0; round < 3; ++round) {
        std::string later, again;
        std::thread other([&] {
            const CallResult kept = Exec("keep_per_thread()");
            if (!kept.ok) later = "not called: " + kept.failure;
            else later = Repr("type(getattr(per_thread, 'value', None)).__name__");
            again = Repr("getattr(per_thread, 'ref', lambda: None)() is per_thread.value");
        });
        other.join();
        EXPECT_EQ(later, "'PerThreadValue'") << "round " << round << ": the next call of the same thread";
        EXPECT_EQ(again, "True") << "round " << round;
        EXPECT_EQ(Repr("len(per_thread_gone)"), std::to_string(round + 1))
            << "round " << round << ": the value goes with the thread that ended";
    }
    EXPECT_EQ(Repr("hasattr(per_thread, 'value')"), "False") << "the first thread has values of its own";
    EXPECT_TRUE(services().messages().empty());
}

TEST_F(Threads, BackgroundPythonThreadRunsBetweenHostCallsAndRaisesAnExternalEvent) {
    ASSERT_EQ(Connect("bridge_threads"), 0);
    ASSERT_TRUE(comp_.callMethod("Start", {MakeI4(50)}).ok);
    // No host call while waiting: the thread can only advance if the lock is free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (services().externalEvents().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<ExternalEventRecord> events = services().externalEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, "bridge_threads");
    EXPECT_EQ(events[0].message, "reached");
    EXPECT_EQ(events[0].data, "50");
    ASSERT_TRUE(comp_.callMethod("Join").ok);
    EXPECT_EQ(comp_.callMethod("Count").value.i4(), 50);
    EXPECT_TRUE(services().messages().empty());
}

}  // namespace
