// Interleaved rounds and the table they are reported in.
#include "Rounds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Linear interpolation between the two nearest ranks of a sorted, non-empty list.
double Quantile(const std::vector<double>& sorted, double p) {
    // The position is usually fractional: with 4 values and p = 0.25 it is 0.75, so the result
    // lies three quarters of the way from sorted[0] to sorted[1].
    const double at = p * static_cast<double>(sorted.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(at);
    // When lo is already the last index, as with a single value, hi stays on it instead of reading
    // past the end.
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

// Ratios with two or three figures; times given in nanoseconds, shown in the unit named.
std::string Number(double v, const char* unit) {
    char text[32];
    // Nanoseconds are shown whole and 2500000 in "ms" becomes "2.5". Other units keep two decimals
    // below 10 and one from there on, so 1.5 gives "1.50" and 12.34 gives "12.3".
    if (std::strcmp(unit, "ns") == 0)
        std::snprintf(text, sizeof text, "%.0f", v);
    else if (std::strcmp(unit, "ms") == 0)
        std::snprintf(text, sizeof text, "%.1f", v / 1e6);
    else
        std::snprintf(text, sizeof text, v < 10 ? "%.2f" : "%.1f", v);
    return text;
}

std::string WithUnit(const std::string& number, const char* unit) {
    return number + (std::strcmp(unit, "x") == 0 ? "x" : std::string(" ") + unit);
}

// A goal as it was set: no more figures than it has.
std::string GoalNumber(double v, const char* unit) {
    // A ratio goal of 1.5 prints as "1.5", where Number would pad it to "1.50".
    if (std::strcmp(unit, "x") != 0) return Number(v, unit);
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

}  // namespace

// Takes its own copy because it sorts: the caller's list must stay in round order for ratio() to
// pair entries.
Stats Summarise(std::vector<double> values) {
    Stats s;
    // Quantile needs at least one value, since size() - 1 would wrap on an empty list; no values
    // give all zeros.
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.median = Quantile(values, 0.5);
    s.q1 = Quantile(values, 0.25);
    s.q3 = Quantile(values, 0.75);
    s.min = values.front();
    s.max = values.back();
    return s;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails this test and ends in the unknown-argument
        // branch. Text that is not a number reads as 0 and is raised to the minimum.
        if (a == "--rounds" && i + 1 < argc) {
            options->rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--batch-ms" && i + 1 < argc) {
            options->batchMs = std::max(0.1, std::atof(argv[++i]));
        } else if (a == "--rows") {
            options->header = false;
        } else {
            std::fprintf(stderr, "%s: unknown argument %s (known: --rounds N, --batch-ms MS, --rows)\n", argv[0],
                         argv[i]);
            return false;
        }
    }
    return true;
}

int Rounds::add(std::string name, Batch batch, long fixedIterations) {
    Variant v;
    v.name = std::move(name);
    v.batch = std::move(batch);
    // The count must start at 1 or more: calibration grows it by doubling, and times are divided
    // by it.
    v.iterations = fixedIterations > 0 ? fixedIterations : 1;
    v.fixed = fixedIterations > 0;
    variants_.push_back(std::move(v));
    // The index is the handle that ratio() and ns() take.
    return static_cast<int>(variants_.size() - 1);
}

bool Rounds::runOnce(Variant& v, bool keep) {
    const double ns = v.batch(v.iterations);
    if (ns < 0) {
        std::fprintf(stderr, "bench: %s failed\n", v.name.c_str());
        return false;
    }
    if (keep) v.nsPerIteration.push_back(ns / static_cast<double>(v.iterations));
    return true;
}

bool Rounds::run(const Options& options) {
    // Milliseconds to nanoseconds: the default of 10 gives 1e7.
    const double target = options.batchMs * 1e6;
    for (Variant& v : variants_) {
        // Results of an earlier run are dropped, so the lists hold only this run's rounds.
        v.nsPerIteration.clear();
        if (v.fixed) continue;
        // Doubles until a batch takes a quarter of the target, then scales to the target.
        for (;;) {
            const double ns = v.batch(v.iterations);
            if (ns < 0) {
                std::fprintf(stderr, "bench: %s failed\n", v.name.c_str());
                return false;
            }
            // With a 10 ms target the doubling stops at 2.5 ms. If 1024 iterations took 3 ms, that
            // is about 2930 ns each, and the batch is set to 3413. The limit on the count ends the
            // loop for a step whose time hardly registers.
            if (ns >= target / 4 || v.iterations > (1L << 40)) {
                const double per = ns / static_cast<double>(v.iterations);
                // The floor of 0.01 ns avoids a division by zero and bounds the count; a step
                // slower than the whole target still runs once.
                v.iterations = std::max(1L, static_cast<long>(target / std::max(per, 0.01)));
                break;
            }
            v.iterations *= 2;
        }
    }
    const std::size_t n = variants_.size();
    // Round -1 is the uncounted one: runOnce gets keep = false and stores nothing.
    for (int round = -1; round < options.rounds; ++round) {
        // With 3 variants, round 4 starts at index 1 and runs 1, 2, 0, so no variant always
        // follows the same pause or goes first every time.
        const std::size_t first = round < 0 ? 0 : static_cast<std::size_t>(round) % n;
        for (std::size_t k = 0; k < n; ++k)
            if (!runOnce(variants_[(first + k) % n], round >= 0)) return false;
    }
    return true;
}

Stats Rounds::ratio(int a, int b) const {
    const auto& x = variants_[static_cast<std::size_t>(a)].nsPerIteration;
    const auto& y = variants_[static_cast<std::size_t>(b)].nsPerIteration;
    std::vector<double> r;
    // Entry i of both lists comes from the same round, so the division compares neighbours in
    // time. A zero divisor yields 0 rather than infinity.
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) r.push_back(y[i] > 0 ? x[i] / y[i] : 0);
    return Summarise(r);
}

Stats Rounds::ns(int a) const { return Summarise(variants_[static_cast<std::size_t>(a)].nsPerIteration); }

void PrintHeader() {
    std::printf("%-58s %9s %17s  %-26s %s\n", "measurement", "median", "spread (q1-q3)", "goal", "met?");
    // The sum repeats the column widths and gaps of the format above, 119 dashes in all; a changed
    // width has to be changed here and in PrintRow too.
    std::printf("%s\n", std::string(58 + 1 + 9 + 1 + 17 + 2 + 26 + 1 + 4, '-').c_str());
}

void PrintRow(const std::string& measurement, const Stats& s, const char* unit, double atMost,
              const std::string& goalNote) {
    const std::string median = WithUnit(Number(s.median, unit), unit);
    const std::string spread = Number(s.q1, unit) + "-" + Number(s.q3, unit);
    std::string goal = "-", met = "-";
    // The unrounded median is compared: against a goal of 1.5, a median of 1.504 prints as "1.50x"
    // and still gets "no".
    if (atMost > 0) {
        goal = "<= " + WithUnit(GoalNumber(atMost, unit), unit);
        met = s.median <= atMost ? "yes" : "no";
    }
    if (!goalNote.empty()) goal += " " + goalNote;
    std::printf("%-58s %9s %17s  %-26s %s\n", measurement.c_str(), median.c_str(), spread.c_str(), goal.c_str(),
                met.c_str());
    // Flushed per row, so finished rows appear at once even when the output goes to a file or
    // pipe.
    std::fflush(stdout);
}

}  // namespace bench
