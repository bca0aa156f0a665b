// 1 MB of host text to str against CPython's UTF-16 codec, interleaved round by round.
//
// Both sides read the same warmed, zero-terminated host buffer; the codec is given the length,
// which the library has to find (the second baseline adds that scan). The table shows the
// median of the per-round ratios and their spread.
//
// The C library is told to keep freed memory instead of handing it back to the system: the
// codec's growing buffer would otherwise fault its pages in again on every call, and the
// comparison would time the kernel. The page faults per call are shown to check that.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "InterpreterLifetime.h"
#include "StrConvertors.h"
#include "TrackingMemoryManager.h"

namespace {

constexpr std::size_t kUnits = 512 * 1024;  // 1 MB of UTF-16
constexpr int kRounds = 31;
constexpr int kPerRound = 5;

struct Script {
    const char* name;
    const char16_t* sample;
};

const Script kScripts[] = {
    {"latin", u"Python evaluate "},
    {"cyrillic", u"\u041f\u0438\u0442\u043e\u043d\u0412\u044b\u0447\u0438\u0441\u043b\u0438\u0442\u044c "},
    {"mixed (a pair in 12)", u"\u041f\u0438\u0442\u043e\u043d \xD83D\xDE00 abc "},
    {"emoji-rich (a pair in 3)", u"\xD83D\xDE00 \xD83C\xDF89 \xD83D\xDC4D \xD83E\xDD14 "},
    {"emoji only", u"\xD83D\xDE00\xD83C\xDF89\xD83D\xDC4D\xD83E\xDD14"},
};

std::u16string MakeText(const char16_t* sample) {
    const std::u16string unit = sample;
    std::u16string s;
    while (s.size() < kUnits) s += unit;
    s.resize(kUnits);
    if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.back() = u'x';
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

template <typename F>
double TimeIt(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPerRound; ++i) f();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / kPerRound;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (!interpreter::EnsureStarted()) return 1;
    const PyGILState_STATE gil = PyGILState_Ensure();
    TrackingMemoryManager alloc;
    std::printf("%-26s %9s %9s %9s %20s %15s %13s\n", "1 MB host text", "ours us", "codec us", "+len us",
                "ours/codec (spread)", "ours/codec+len", "faults/call");
    for (const Script& script : kScripts) {
        if (argc > 1 && !std::strstr(script.name, argv[1])) continue;  // a part of a name picks the texts
        const std::u16string text = MakeText(script.sample);
        const char16_t* const host = text.c_str();
        auto ours = [&] { PyRef::steal(Sh_WideCharToPyString(host, &alloc)); };
        auto codec = [&] {
            int order = -1;
            PyRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(host), static_cast<Py_ssize_t>(kUnits * 2),
                                               "surrogatepass", &order));
        };
        auto codecWithLength = [&] {
            const std::size_t n = HostStrLen(host);
            int order = -1;
            PyRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(host), static_cast<Py_ssize_t>(n * 2),
                                               "surrogatepass", &order));
        };
        for (int i = 0; i < 3; ++i) {  // warm the buffer, the allocator and the branch history
            ours();
            codec();
        }
        std::vector<double> tOurs, tCodec, tLen, ratio, ratioLen;
        const long faultsBefore = PageFaults();
        for (int r = 0; r < kRounds; ++r) {
            const double a = TimeIt(ours), b = TimeIt(codec), c = TimeIt(codecWithLength);
            tOurs.push_back(a);
            tCodec.push_back(b);
            tLen.push_back(c);
            ratio.push_back(a / b);
            ratioLen.push_back(a / c);
        }
        std::vector<double> sorted = ratio;
        std::sort(sorted.begin(), sorted.end());
        char spread[64];
        std::snprintf(spread, sizeof spread, "%.2f (%.2f..%.2f)", Median(ratio), sorted[kRounds / 10],
                      sorted[kRounds - 1 - kRounds / 10]);
        const double faults = static_cast<double>(PageFaults() - faultsBefore) / (kRounds * kPerRound * 3);
        std::printf("%-26s %9.1f %9.1f %9.1f %20s %15.2f %13.2f\n", script.name, Median(tOurs), Median(tCodec),
                    Median(tLen), spread, Median(ratioLen), faults);
        if (PyErr_Occurred()) PyErr_Print();
    }
    PyGILState_Release(gil);
    return 0;
}
