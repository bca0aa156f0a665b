// The interpreter lock is taken per host call: other host threads may call, Python threads of
// a connected module run while the host is idle, and host threads calling one component at the
// same moment each run their own callee with their own arguments, however often the
// interpreter switches threads.
#include "test_bridge_support.h"

#include <atomic>
#include <chrono>
#include <mutex>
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
    ASSERT_TRUE(
        Prepare("import threading, weakref\n"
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
            if (!kept.ok)
                later = "not called: " + kept.failure;
            else
                later = Repr("type(getattr(per_thread, 'value', None)).__name__");
            again = Repr("getattr(per_thread, 'ref', lambda: None)() is per_thread.value");
        });
        other.join();
        EXPECT_EQ(later, "'PerThreadValue'") << "round " << round << ": the next call of the same thread";
        EXPECT_EQ(again, "True") << "round " << round;
        // At a later call: the next one, or a few more once the system has let the thread go.
        std::string gone;
        for (int attempt = 0; attempt < 500 && gone != std::to_string(round + 1); ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            gone = Repr("len(per_thread_gone)");
        }
        EXPECT_EQ(gone, std::to_string(round + 1))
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

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 400;

// The interpreter switches threads as often as it can, so a call that is interrupted between
// choosing its callee and running it shows up; the usual interval is put back afterwards.
class ThreadsOnOneComponent : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(Connect("threads_adder"), 0);
        ASSERT_TRUE(
            Prepare("import sys\n"
                    "_usual_interval = sys.getswitchinterval()\n"
                    "sys.setswitchinterval(1e-6)"));
    }

    void TearDown() override {
        if (comp_.alive()) {
            EXPECT_TRUE(Prepare("sys.setswitchinterval(_usual_interval)"));
        }
        ComponentTest::TearDown();
    }

    // Runs call(thread, i) from kThreads host threads at once; the wrong answers, counted, and
    // the first few described.
    template <typename Call>
    void ExpectEveryAnswerRight(Call call) {
        std::atomic<int> wrong{0};
        std::mutex firstMutex;
        std::vector<std::string> first;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kCallsPerThread; ++i) {
                    const std::string failure = call(t, i);
                    if (failure.empty()) continue;
                    ++wrong;
                    std::lock_guard<std::mutex> lock(firstMutex);
                    if (first.size() < 5) first.push_back(failure);
                }
            });
        }
        go = true;
        for (std::thread& th : threads) th.join();
        std::string described;
        for (const std::string& f : first) described += "\n  " + f;
        EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kCallsPerThread << " calls" << described;
        EXPECT_EQ(RelayedErrors(services()), std::vector<std::string>{});
    }

    static std::string Wrong(int t, int i, const CallResult& r, int expected) {
        if (!r.ok) return "thread " + std::to_string(t) + " call " + std::to_string(i) + ": " + r.failure;
        if (r.value.vt == VTYPE_I4 && r.value.i4() == expected) return "";
        return "thread " + std::to_string(t) + " call " + std::to_string(i) + ": expected " + std::to_string(expected) +
               ", got " + r.value.describe();
    }
};

TEST_F(ThreadsOnOneComponent, EachMemberCallGetsItsOwnArgumentsAndResult) {
    ExpectEveryAnswerRight([this](int t, int i) {
        const int a = (t + 1) * 100000;
        return Wrong(t, i, comp_.callMethod("Add", {MakeI4(a), MakeI4(i)}), a + i);
    });
}

TEST_F(ThreadsOnOneComponent, EachEvaluationGetsItsOwnText) {
    ExpectEveryAnswerRight([this](int t, int i) {
        const int a = (t + 1) * 100000;
        return Wrong(t, i, Eval(std::to_string(a) + "+" + std::to_string(i)), a + i);
    });
}

// Half the threads evaluate text that raises, each call with a text of its own, the other half
// text that does not: each call is told of its own exception and of no other, on its own thread.
// Without a deadline each call runs on its host thread; with one, on that thread's worker.
TEST_F(ThreadsOnOneComponent, EachCallIsToldOfItsOwnExceptionAndOfNoOther) {
    ASSERT_TRUE(
        Prepare("def refuse(text):\n"
                "    raise ZeroDivisionError(text)"));
    // Fewer calls with the deadline: every raising call logs its traceback into the tests' one log.
    for (const auto& pass : {std::pair<const char*, int>{"0", kCallsPerThread}, {"30", 100}}) {
        const char* const deadline = pass.first;
        const int calls = pass.second;
        SCOPED_TRACE(std::string("the component's deadline: ") + deadline);
        ASSERT_TRUE(Prepare(std::string("import interfacing\ninterfacing.set_call_timeout(") + deadline + ")"));
        services().clearMessages();
        std::vector<std::thread::id> ids(kThreads);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ids[t] = std::this_thread::get_id();
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < calls; ++i) {
                    const bool raising = t % 2 == 1;
                    Eval(raising ? "refuse('" + std::to_string(t) + ":" + std::to_string(i) + "')" : "sum(range(200))");
                }
            });
        }
        go = true;
        for (std::thread& th : threads) th.join();
        std::vector<std::vector<std::string>> told(kThreads);
        for (const HostMessage& m : services().messages())
            for (int t = 0; t < kThreads; ++t)
                if (m.thread == ids[t])
                    told[t].push_back(std::to_string(m.code) + " " + m.source + ": " + m.description);
        services().clearMessages();
        for (int t = 0; t < kThreads; ++t) {
            std::vector<std::string> expected;
            if (t % 2 == 1)
                for (int i = 0; i < calls; ++i)
                    expected.push_back("1006 TarvoNative: ZeroDivisionError: " + std::to_string(t) + ":" +
                                       std::to_string(i));
            EXPECT_EQ(told[t], expected) << "thread " << t;
        }
    }
}

}  // namespace
