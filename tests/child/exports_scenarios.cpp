// The library's exports as host threads meet them in a freshly loaded library.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ChildChecks.h"
#include "HostText.h"
#include "Scenarios.h"

namespace scenario {

using child::Check;

// Host threads asking for the class names at the same moment: every thread must get the same
// text at the same address. The library is loaded afresh for each round (nothing pins it, since
// no component is created), so each round races the first call.
int ClassNamesRace() {
    const int threads = 8, rounds = 50;
    for (int r = 0; r < rounds && child::failures == 0; ++r) {
        AddInLibrary lib(TARVO_LIBRARY_PATH);
        if (!lib.loaded()) {
            Check(false, lib.error());
            break;
        }
        std::vector<const WCHAR_T*> answers(static_cast<std::size_t>(threads), nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                ++ready;
                while (ready.load() < threads) {
                }
                answers[static_cast<std::size_t>(t)] = lib.GetClassNames();
            });
        }
        for (auto& th : pool) th.join();
        const std::string round = "round " + std::to_string(r) + ": ";
        for (int t = 0; t < threads; ++t) {
            const WCHAR_T* got = answers[static_cast<std::size_t>(t)];
            Check(got == answers[0], round + "thread " + std::to_string(t) + " got another pointer");
            Check(got && FromHostText(got) == "CAddInNative",
                  round + "thread " + std::to_string(t) + " read " + (got ? "\"" + FromHostText(got) + "\"" : "null"));
        }
    }
    return child::ExitCode();
}

}  // namespace scenario
