// The test host's tracking allocator: refusals, unknown frees and counts that tests rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TrackingMemoryManager.h"

namespace {

// Drives a TrackingMemoryManager through its public calls and compares its counters and the
// caller's pointers with exact values. Every manager is local to a test, or to one case of the
// refusal table, so rules and totals never carry over. The refusal tests set a rule first and then
// allocate, because a rule counts from the moment it is set. The others pair allocations with
// frees and read the live, freed and unknown-free counts, and the last one checks the order in
// which SweepRefusals replays a run.
enum class Rule { Nth, EveryNth, From, Cleared };

struct RefusalCase {
    const char* name;
    Rule rule;
    std::size_t n;
    const char* pattern;  // one letter per allocation from the rule on: g granted, r refused
};

// Allocates once per letter of the pattern and says which were granted.
std::string Outcomes(TrackingMemoryManager& mm, std::size_t count) {
    std::string got;
    for (std::size_t i = 0; i < count; ++i) {
        void* p = nullptr;
        const bool ok = mm.AllocMemory(&p, 8);
        got += ok ? 'g' : 'r';
        // Freeing each granted block at once keeps nothing live between requests, so the caller
        // can expect zero live blocks after any pattern.
        if (ok) mm.FreeMemory(&p);
    }
    return got;
}

TEST(TestHostMemory, RefusalRulesCountFromTheMomentTheyAreSet) {
    const RefusalCase cases[] = {
        {"third once", Rule::Nth, 3, "ggrggggg"},        {"first once", Rule::Nth, 1, "rggggggg"},
        {"every second", Rule::EveryNth, 2, "grgrgrgr"}, {"every third", Rule::EveryNth, 3, "ggrggrgg"},
        {"from the second", Rule::From, 2, "grrrrrrr"},  {"from the first", Rule::From, 1, "rrrrrrrr"},
        {"cleared", Rule::Cleared, 1, "gggggggg"},
    };
    for (const auto& c : cases) {
        TrackingMemoryManager mm;
        Outcomes(mm, 5);  // earlier allocations must not shift the count
        switch (c.rule) {
        case Rule::Nth: mm.refuseNth(c.n); break;
        case Rule::EveryNth: mm.refuseEveryNth(c.n); break;
        case Rule::From: mm.refuseFrom(c.n); break;
        case Rule::Cleared:
            // Sets a rule that would refuse all eight requests, so "gggggggg" can only come from
            // clearRefusals().
            mm.refuseFrom(c.n);
            mm.clearRefusals();
            break;
        }
        EXPECT_EQ(Outcomes(mm, 8), c.pattern) << c.name;
        EXPECT_EQ(mm.liveBlocks(), 0u) << c.name;
        // Refused requests count as well: 5 warm-up calls and 8 under the rule make 13, even for
        // "from the first", where none of the 8 is granted.
        EXPECT_EQ(mm.allocationCount(), 13u) << c.name;
    }
}

TEST(TestHostMemory, RefusedAllocationLeavesThePointerAsTheCallerSetIt) {
    TrackingMemoryManager mm;
    mm.refuseNth(1);
    int sentinel = 0;
    // A non-null start value is needed here: with null, a refusal that wrote null into the pointer
    // would go unnoticed.
    void* p = &sentinel;
    EXPECT_FALSE(mm.AllocMemory(&p, 24));
    EXPECT_EQ(p, &sentinel);
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.refusedCount(), 1u);
}

TEST(TestHostMemory, GrantedBlocksAreTrackedWithTheirSizesAndNotZeroed) {
    TrackingMemoryManager mm;
    void* a = nullptr;
    void* b = nullptr;
    void* empty = nullptr;
    ASSERT_TRUE(mm.AllocMemory(&a, 24));
    ASSERT_TRUE(mm.AllocMemory(&b, 100));
    // A request for zero bytes still gets a block with its own address. It raises the live block
    // count to 3 but adds nothing to the bytes, 24 + 100 + 0 = 124.
    ASSERT_TRUE(mm.AllocMemory(&empty, 0));
    EXPECT_NE(empty, nullptr);
    EXPECT_NE(empty, a);
    EXPECT_EQ(mm.liveBlocks(), 3u);
    EXPECT_EQ(mm.liveBytes(), 124u);
    EXPECT_EQ(mm.blockSize(a), 24u);
    EXPECT_TRUE(mm.owns(b));
    EXPECT_FALSE(mm.owns(static_cast<char*>(b) + 1));  // only block starts count
    // Code that reads a block before writing it must not find zeros.
    EXPECT_EQ(static_cast<unsigned char*>(a)[0], 0xA5);
    // FreeMemory takes the address of the pointer and sets it to null. The live bytes fall by the
    // size recorded for the block, 124 - 24 = 100.
    mm.FreeMemory(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(mm.liveBytes(), 100u);
    mm.FreeMemory(&b);
    mm.FreeMemory(&empty);
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.liveBytes(), 0u);
    EXPECT_EQ(mm.unknownFrees(), 0u);
    EXPECT_EQ(mm.freeCount(), 3u);
}

TEST(TestHostMemory, FreesOfPointersItDidNotHandOutAreCountedAndNotFreed) {
    TrackingMemoryManager mm;
    void* kept = nullptr;
    ASSERT_TRUE(mm.AllocMemory(&kept, 16));

    int onStack = 0;
    void* foreign = &onStack;  // freeing this for real would crash
    mm.FreeMemory(&foreign);
    // The caller's pointer is cleared even when the address is unknown and nothing is freed.
    EXPECT_EQ(foreign, nullptr);

    void* once = nullptr;
    ASSERT_TRUE(mm.AllocMemory(&once, 8));
    // The copy is what makes a double free possible, since the first free sets once to null and a
    // null pointer is not counted as unknown.
    void* again = once;
    mm.FreeMemory(&once);
    mm.FreeMemory(&again);  // a double free

    void* inside = static_cast<char*>(kept) + 4;
    mm.FreeMemory(&inside);

    void* null = nullptr;
    mm.FreeMemory(&null);  // nothing to free is no fault
    mm.FreeMemory(nullptr);

    // The three are the stack address, the second free of the 8-byte block and the address 4 bytes
    // into kept. The two null calls add nothing.
    EXPECT_EQ(mm.unknownFrees(), 3u);
    EXPECT_EQ(mm.liveBlocks(), 1u);
    EXPECT_TRUE(mm.owns(kept));
    mm.FreeMemory(&kept);
}

TEST(TestHostMemory, CountsStayExactUnderConcurrentUse) {
    TrackingMemoryManager mm;
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&mm] {
            std::vector<void*> held;
            for (int i = 0; i < kRounds; ++i) {
                void* p = nullptr;
                if (mm.AllocMemory(&p, 32)) held.push_back(p);
                // Each thread keeps up to 8 blocks between rounds, so allocations and frees of
                // different threads overlap instead of running in neat pairs.
                if (held.size() > 8) {
                    mm.FreeMemory(&held.front());
                    held.erase(held.begin());
                }
            }
            for (void*& p : held) mm.FreeMemory(&p);
        });
    }
    // The lambdas hold mm by reference, so all threads must end before the totals are read and
    // before mm is destroyed.
    for (auto& t : threads) t.join();
    // 4 threads of 5000 rounds give 20000, and a single lost update would show.
    EXPECT_EQ(mm.allocationCount(), std::size_t(kThreads) * kRounds);
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.liveBytes(), 0u);
    EXPECT_EQ(mm.unknownFrees(), 0u);
}

TEST(TestHostMemory, SweepRefusesEachAllocationInTurnThenEveryOneFromItOn) {
    TrackingMemoryManager mm;
    std::vector<std::string> runs;
    // Three allocations; a refused one ends the run, as code that gives up would.
    const std::size_t clean = SweepRefusals(mm, [&](std::size_t n, bool persistent) {
        std::string run = std::to_string(n) + (persistent ? "+" : "") + ":";
        void* blocks[3] = {};
        // The loop goes on after a refusal, which is what tells a single refusal, "2:grg", from a
        // lasting one, "2+:grr".
        for (void*& b : blocks) {
            const bool ok = mm.AllocMemory(&b, 4);
            run += ok ? 'g' : 'r';
        }
        // Refused entries are still null from the initialiser, and freeing null is not counted as
        // a fault, so all three can be freed alike.
        for (void*& b : blocks) mm.FreeMemory(&b);
        runs.push_back(run);
    });
    // The sweep returns the number of allocations a run makes when nothing is refused. Run 4 is
    // the first with no refusal, so the answer is 3.
    EXPECT_EQ(clean, 3u);
    const std::vector<std::string> expected = {"1:rgg",  "2:grg",  "3:ggr",  "4:ggg",
                                               "1+:rrr", "2+:grr", "3+:ggr", "4+:ggg"};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(mm.liveBlocks(), 0u);
}

}  // namespace
