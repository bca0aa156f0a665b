// Interleaved rounds: the variants of a measurement take turns, one fixed batch each per round,
// so that whatever else the machine does falls on all of them alike; every ratio is taken
// within one round, and the table gives the median of those per-round ratios and their spread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Runs a batch of `iterations` and answers its nanoseconds; negative when a step failed.
using Batch = std::function<double(long iterations)>;

inline double NowNs() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A batch that times `iterations` calls of step(), which answers false on failure. The step's
// own type stays in the loop, so it is inlined there.
template <typename Step>
Batch Timed(Step step) {
    return [step](long iterations) mutable {
        const double start = NowNs();
        for (long i = 0; i < iterations; ++i)
            if (!step()) return -1.0;
        return NowNs() - start;
    };
}

struct Stats {
    double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};
Stats Summarise(std::vector<double> values);

// From the command line: --rounds N, --batch-ms MS, --rows (the table's rows without its header).
struct Options {
    int rounds = 21;
    double batchMs = 10;
    bool header = true;
};
// False (with a message) for an argument it does not know.
bool ParseOptions(int argc, char** argv, Options* options);

class Rounds {
public:
    // A variant; `fixedIterations` > 0 skips the calibration (one whole process per batch, say).
    int add(std::string name, Batch batch, long fixedIterations = 0);
    // Sizes every batch to about options.batchMs (which warms each variant up), runs one round
    // that is not counted, then options.rounds rounds, each starting with the next variant.
    // False (with a message naming the variant) when a batch failed.
    bool run(const Options& options);

    // Over the rounds: variant a's time per iteration over variant b's.
    Stats ratio(int a, int b) const;
    // Over the rounds: variant a's nanoseconds per iteration.
    Stats ns(int a) const;

private:
    struct Variant {
        std::string name;
        Batch batch;
        long iterations = 0;
        bool fixed = false;
        std::vector<double> nsPerIteration;  // one per counted round
    };
    bool runOnce(Variant& v, bool keep);
    std::vector<Variant> variants_;
};

// One line of the table: what is measured, the median and spread, the goal and whether it is met.
// `unit` is "x" for ratios, "ns" or "ms" for times (given in nanoseconds either way); a goal
// <= 0 means none ("-").
void PrintHeader();
void PrintRow(const std::string& measurement, const Stats& s, const char* unit, double atMost = 0,
              const std::string& goalNote = "");

}  // namespace bench
