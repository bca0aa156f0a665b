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
