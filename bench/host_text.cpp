// 1 MB of host text to str and back through the library, against CPython's UTF-16 codec doing
// the same work on the same buffers, in one process.
//
// host text -> str: SetPropVal of a text property (the record's units become a str, which the
// setter stores in place of the previous one) against PyUnicode_DecodeUTF16 of the same host
// buffer and length (its str kept likewise until the next one replaces it).
// str -> host text: GetPropVal of that property (the stored str written into a new host block,
// which the host then frees) against PyUnicode_AsUTF16String of an equal str (written into a
// new bytes object, which is then dropped). Each side makes one output block per call and
// copies nothing more. The request's own cost, about a microsecond, stays on the library's side.
//
// Page faults are taken out of both: freed blocks of these sizes stay in the heap for reuse
// (the allocator thresholds set in main), and every variant runs its warm-up batches before
// the counted rounds.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "BenchHost.h"
#include "RawPython.h"
#include "Rounds.h"

namespace {

using bench::Gil;
using bench::Ref;

constexpr std::size_t kUnits = 512 * 1024;  // 1 MB of UTF-16

struct Script {
    const char* name;
    const char* sample;  // UTF-8, repeated to fill the text
    double goal;         // for host text -> str; 0: none
};

const Script kScripts[] = {
    {"Latin", "Python evaluates host text. ", 0},
    {"Cyrillic",
     "\xD0\x9F\xD0\xB8\xD1\x82\xD0\xBE\xD0\xBD \xD0\xB2\xD1\x8B\xD1\x87\xD0\xB8\xD1\x81\xD0\xBB\xD1\x8F"
     "\xD0\xB5\xD1\x82 \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82. ",
     0},
    // Four characters in nineteen outside the BMP: eight units in twenty-three are surrogates.
    {"emoji-rich",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 hello "
     "\xF0\x9F\x91\x8D\xF0\x9F\x9A\x80 ",
     1.2},
};

std::u16string MakeText(const char* sample) {
    const std::u16string unit = ToHostText(sample);
    std::u16string text;
    while (text.size() < kUnits) text += unit;
    text.resize(kUnits);
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'x';  // no half pair at the end
    return text;
}

Ref Decode(const tVariant& record) {
    int order = -1;  // little-endian, as host text is here
    return Ref::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(record.pwstrVal),
                                            static_cast<Py_ssize_t>(record.wstrLen) * 2, "surrogatepass", &order));
}

}  // namespace

int main(int argc, char** argv) {
    // Blocks of a few megabytes come from and go back to the heap instead of fresh mappings.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, &options)) return 2;
    static bench::BenchHost host;
    if (!host.start("bridge_bench")) return 1;
    IComponentBase* c = host.component();
    const long prop = host.prop("Text");
    if (prop < 0) {
        std::fprintf(stderr, "bench: the fixture has no Text property\n");
        return 1;
    }
    if (options.header) bench::PrintHeader();
    bool ok = true;
    for (const Script& script : kScripts) {
        if (!ok) break;
        tVariant record = MakeString16(host.memory(), MakeText(script.sample));
        Ref kept, str;
        {
            Gil gil;
            str = Decode(record);
        }
        const std::string what = std::string(", ") + script.name + " / UTF-16 codec";

        bench::Rounds in;
        const int set = in.add("SetPropVal", bench::Timed([&] { return c->SetPropVal(prop, &record); }));
        const int decode = in.add("PyUnicode_DecodeUTF16", bench::Timed([&] {
                                      Gil gil;
                                      Ref fresh = Decode(record);
                                      if (!fresh) return false;
                                      kept = std::move(fresh);
                                      return true;
                                  }));
        ok = str && in.run(options);
        if (ok) bench::PrintRow("1 MB host text -> str" + what, in.ratio(set, decode), "x", script.goal);

        // The property now holds this script's text.
        bench::Rounds out;
        const int get = out.add("GetPropVal", bench::Timed([&] {
                                    tVariant v = MakeEmpty();
                                    const bool done = c->GetPropVal(prop, &v) && v.vt == VTYPE_PWSTR &&
                                                      v.wstrLen == record.wstrLen;
                                    FreeVariant(host.memory(), v);
                                    return done;
                                }));
        const int encode = out.add("PyUnicode_AsUTF16String", bench::Timed([&] {
                                       Gil gil;
                                       Ref bytes = Ref::steal(PyUnicode_AsUTF16String(str.get()));
                                       // The byte order mark and the units.
                                       return bytes && PyBytes_GET_SIZE(bytes.get()) ==
                                                           static_cast<Py_ssize_t>(record.wstrLen + 1) * 2;
                                   }));
        ok = ok && out.run(options);
        if (ok) bench::PrintRow("str -> 1 MB host text" + what, out.ratio(get, encode), "x");
        {
            Gil gil;
            kept = Ref();
            str = Ref();
        }
        FreeVariant(host.memory(), record);
    }
    host.stop();
    return ok ? 0 : 1;
}
