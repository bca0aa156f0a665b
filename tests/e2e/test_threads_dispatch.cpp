// Host threads calling one component at the same moment: every call runs its own callee with
// its own arguments, however often the interpreter switches threads.
#include "test_bridge_support.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace bridge_test;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 400;

// The interpreter switches threads as often as it can, so a call that is interrupted between
// choosing its callee and running it shows up; the usual interval is put back afterwards.
class OneComponentManyThreads : public ComponentTest {
protected:
    void SetUp() override {
        ComponentTest::SetUp();
        ASSERT_EQ(Connect("threads_adder"), 0);
        ASSERT_TRUE(Prepare("import sys\n"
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
        return "thread " + std::to_string(t) + " call " + std::to_string(i) + ": expected " +
               std::to_string(expected) + ", got " + r.value.describe();
    }
};

TEST_F(OneComponentManyThreads, EachMemberCallGetsItsOwnArgumentsAndResult) {
    ExpectEveryAnswerRight([this](int t, int i) {
        const int a = (t + 1) * 100000;
        return Wrong(t, i, comp_.callMethod("Add", {MakeI4(a), MakeI4(i)}), a + i);
    });
}

TEST_F(OneComponentManyThreads, EachEvaluationGetsItsOwnText) {
    ExpectEveryAnswerRight([this](int t, int i) {
        const int a = (t + 1) * 100000;
        return Wrong(t, i, Eval(std::to_string(a) + "+" + std::to_string(i)), a + i);
    });
}

}  // namespace
