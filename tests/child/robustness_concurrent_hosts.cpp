// Host threads that create, use and destroy components at the same moment, from the very first
// creation on (the interpreter starts under them). Exit code 0 when every component answered.
//
//   robustness_concurrent_hosts <threads> <rounds>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestHost.h"

int main(int argc, char** argv) {
    // With no arguments, 8 threads run 20 rounds each, so 160 components are created.
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return 2;
    }
    lib.keepLoaded();
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while earlier threads still run; the
        // rest is shared by reference.
        pool.emplace_back([&, t] {
            ++ready;
            // Spins until the last thread has counted itself in, so that the first creations
            // overlap instead of following thread start-up.
            while (ready.load() < threads) {
            }
            for (int r = 0; r < rounds; ++r) {
                HostComponent c(lib);
                if (!c.create()) {
                    ++failures;
                    std::fprintf(stderr, "FAILED: thread %d round %d: not created\n", t, r);
                    continue;
                }
                // Thread 3 in round 7 sends "3*1000+7" and expects 3007; below 1000 rounds no two
                // expressions share a result, so an answer meant for another thread shows.
                const std::string expr = std::to_string(t) + "*1000+" + std::to_string(r);
                CallResult got = c.callMethod("PythonEvaluate", {MakeString(c.memory(), expr)});
                if (!got.ok || got.value.i4() != t * 1000 + r) {
                    ++failures;
                    std::fprintf(stderr, "FAILED: thread %d round %d: %s gave %s (%s)\n", t, r, expr.c_str(),
                                 got.value.describe().c_str(), got.failure.c_str());
                }
                if (c.destroy() != 0) ++failures;
                // Counted only after destroy(), so that blocks released by the destruction are not
                // reported as left.
                if (c.memory().liveBlocks() != 0) {
                    ++failures;
                    std::fprintf(stderr, "FAILED: thread %d round %d: host blocks left\n", t, r);
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    // Reduced to 0 or 1, since an exit status keeps only the low bits on POSIX and 256 failures
    // would read as success.
    return failures.load() == 0 ? 0 : 1;
}
