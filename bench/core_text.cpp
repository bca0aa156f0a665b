// Host text <-> str speed against CPython's own UTF-16 codec plus one copy, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "TrackingMemoryManager.h"
#include "component/InterpreterLifetime.h"
#include "conversion/StrConvertors.h"

namespace {

// Sizes in UTF-16 units: 16 characters, 1 KB and 1 MB of host text.
constexpr long kSizes[] = {16, 512, 512 * 1024};

// The values index the samples in MakeText and travel as the second benchmark argument, so their
// order must match the samples.
enum Script { kLatin, kCyrillic, kMixed };

std::u16string MakeText(long units, int script) {
    static const char16_t* const samples[] = {u"Python evaluate ", u"\u041f\u0438\u0442\u043e\u043d\u0412\u044b\u0447\u0438\u0441\u043b\u0438\u0442\u044c ",
                                              u"\u041f\u0438\u0442\u043e\u043d \xD83D\xDE00 abc "};
    const std::u16string sample = samples[script];
    std::u16string s;
    while (static_cast<long>(s.size()) < units) s += sample;
    s.resize(static_cast<std::size_t>(units));
    // The cut can fall inside a surrogate pair. The mixed sample has 13 units with the high half
    // at index 6, so a 20-unit text would end on a lone high surrogate; it becomes an x and the
    // text stays valid UTF-16.
    if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.back() = u'x';
    return s;
}

const char* ScriptName(int script) { return script == kLatin ? "latin" : script == kCyrillic ? "cyrillic" : "mixed"; }

void Label(benchmark::State& state) {
    state.SetLabel(ScriptName(static_cast<int>(state.range(1))));
    // Two bytes per unit: a 512-unit text counts 1024 bytes for each iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

void HostToStr(benchmark::State& state) {
    TrackingMemoryManager alloc;
    const std::u16string text = MakeText(state.range(0), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // The call gets no length, so the text must be zero-terminated, which c_str() ensures. The
        // str is dropped inside the loop, so its release is timed as well.
        PyRef str = PyRef::steal(Sh_WideCharToPyString(text.c_str(), &alloc));
        benchmark::DoNotOptimize(str.get());
    }
    Label(state);
}

// CPython's decoder of a host-block copy of the text, its length found first as ours must.
void HostToStrBaseline(benchmark::State& state) {
    TrackingMemoryManager alloc;
    const std::u16string text = MakeText(state.range(0), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const std::size_t n = HostStrLen(text.c_str());
        void* copy = nullptr;
        // Room for n units and the terminator, two bytes each: 16 units take 34 bytes.
        alloc.AllocMemory(&copy, static_cast<unsigned long>((n + 1) * 2));
        std::memcpy(copy, text.c_str(), (n + 1) * 2);
        // -1 means little-endian with no BOM looked for, and "surrogatepass" lets lone surrogates
        // through instead of raising.
        int order = -1;
        PyRef str = PyRef::steal(
            PyUnicode_DecodeUTF16(static_cast<const char*>(copy), static_cast<Py_ssize_t>(n * 2), "surrogatepass", &order));
        benchmark::DoNotOptimize(str.get());
        alloc.FreeMemory(&copy);
    }
    Label(state);
}

// Builds the input str for the two encoding benchmarks, before their timed loops start.
PyRef MakeStr(const std::u16string& text) {
    int order = -1;
    return PyRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                              static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass", &order));
}

void StrToHost(benchmark::State& state) {
    TrackingMemoryManager alloc;
    PyRef str = MakeStr(MakeText(state.range(0), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        WCHAR_T* out = nullptr;
        benchmark::DoNotOptimize(Sh_PyStringToWideChar(str.get(), &alloc, &out));
        // The text comes back in a block from alloc and is freed in every iteration, so the timing
        // covers allocation and release, as in the baseline.
        void* block = out;
        alloc.FreeMemory(&block);
    }
    Label(state);
}

// CPython's encoder, then the units copied into a host block.
void StrToHostBaseline(benchmark::State& state) {
    TrackingMemoryManager alloc;
    PyRef str = MakeStr(MakeText(state.range(0), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        PyRef bytes = PyRef::steal(PyUnicode_AsUTF16String(str.get()));
        // The encoder puts a two-byte BOM first: 16 units give 34 bytes, of which 32 are text. The
        // copy below skips those two bytes.
        const std::size_t size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())) - 2;  // less the BOM
        void* block = nullptr;
        alloc.AllocMemory(&block, static_cast<unsigned long>(size + 2));
        std::memcpy(block, PyBytes_AS_STRING(bytes.get()) + 2, size);
        // Index size / 2 is the unit just after the text, covered by the two extra bytes
        // allocated.
        static_cast<char16_t*>(block)[size / 2] = 0;
        benchmark::DoNotOptimize(block);
        alloc.FreeMemory(&block);
    }
    Label(state);
}

// Registers each script with each size, nine runs per benchmark. Args sets range(0) to the units
// and range(1) to the script, the order the benchmarks read them in.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int script : {kLatin, kCyrillic, kMixed})
        for (long n : kSizes) b->Args({n, script});
}

BENCHMARK(HostToStr)->Apply(Sizes);
BENCHMARK(HostToStrBaseline)->Apply(Sizes);
BENCHMARK(StrToHost)->Apply(Sizes);
BENCHMARK(StrToHostBaseline)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (!interpreter::EnsureStarted()) return 1;
    // Held for the whole run, because the benchmarks call Python's C API without taking the lock
    // themselves.
    const PyGILState_STATE gil = PyGILState_Ensure();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PyGILState_Release(gil);
    return 0;
}
