// A 100,000 x 6 table (int, float, Cyrillic text, datetime, bool, text with gaps) through JSON
// members, against the plain Python that does the same work on the same data, in one process.
//
// host text -> DataFrame: CallAsFunc of a member whose parameter is a declared table (its date
// column read as datetimes) with the table's host text, against pandas.DataFrame(json.loads(t))
// of the same text as a str. DataFrame -> host text: CallAsFunc of a JSON member that answers the
// DataFrame as rows, against json.dumps of its records. Memory: the traced peak of the first
// call beyond the DataFrame it leaves, as a multiple of the host text's size.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "BenchHost.h"
#include "RawPython.h"
#include "Rounds.h"

namespace {

using bench::Gil;
using bench::Ref;

constexpr long kRows = 100000;

Ref FixtureAttr(const char* name) {
    Ref module = Ref::steal(PyImport_ImportModule("json_bench"));
    return module ? Ref::steal(PyObject_GetAttrString(module.get(), name)) : Ref();
}

// The fixture's text as host text (UTF-16 without a byte order mark).
std::u16string HostText(PyObject* str) {
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(str, "utf-16-le", "surrogatepass"));
    if (!bytes) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(bytes.get())),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())) / 2);
}

// f(arg) or f() as a long; -1 for a call that raised or answered no int, with no error left set:
// a pending error would be taken up by the next library call on this thread as its own.
long CallLong(PyObject* f, PyObject* arg) {
    Ref r = Ref::steal(arg ? PyObject_CallOneArg(f, arg) : PyObject_CallNoArgs(f));
    const long n = r ? PyLong_AsLong(r.get()) : -1;
    if (PyErr_Occurred()) PyErr_Print();
    return n;
}

// f(), whose answer is not needed; false (the error printed) where it raised.
bool CallVoid(PyObject* f) {
    Ref r = Ref::steal(PyObject_CallNoArgs(f));
    if (!r) PyErr_Print();
    return static_cast<bool>(r);
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, &options)) return 2;
    static bench::BenchHost host;
    if (!host.start("json_bench")) return 1;
    IComponentBase* c = host.component();
    const long load = host.method("Load");
    const long frame = host.method("Frame");
    Ref text, plainLoad, plainDump, startTracing, tracedBeyond;
    std::u16string units;
    {
        Gil gil;
        Ref pandas = FixtureAttr("pandas");
        if (!pandas || pandas.get() == Py_None) {
            PyErr_Clear();
            std::printf("skipped: pandas cannot be imported (Debian's python3-pandas)\n");
            return 77;
        }
        text = FixtureAttr("text");
        plainLoad = FixtureAttr("plain_load");
        plainDump = FixtureAttr("plain_dump");
        startTracing = FixtureAttr("start_tracing");
        tracedBeyond = FixtureAttr("traced_beyond_kept");
        if (text) units = HostText(text.get());
        if (PyErr_Occurred()) PyErr_Print();
    }
    if (load < 0 || frame < 0 || units.empty() || !plainLoad || !plainDump || !startTracing || !tracedBeyond) {
        std::fprintf(stderr, "bench: the json_bench fixture is not as expected\n");
        return 1;
    }
    tVariant record = MakeString16(host.memory(), units);
    if (options.header) bench::PrintHeader();

    // The memory of one call, first, with nothing of an earlier call kept.
    double beyond = -1;
    bool tracing = false;
    {
        Gil gil;
        tracing = CallVoid(startTracing.get());
    }
    tVariant answer = MakeEmpty();
    const bool loaded = c->CallAsFunc(load, &answer, &record, 1) && answer.vt == VTYPE_I4 && answer.lVal == kRows;
    FreeVariant(host.memory(), answer);
    {
        Gil gil;
        beyond = static_cast<double>(CallLong(tracedBeyond.get(), nullptr));
    }
    if (!tracing || !loaded || beyond < 0) {
        std::fprintf(stderr, "bench: Load did not answer %ld rows\n", kRows);
        return 1;
    }
    bench::Stats memory;
    memory.median = memory.q1 = memory.q3 = memory.min = memory.max = beyond /
                                                                      (static_cast<double>(record.wstrLen) * 2);
    bench::PrintRow("100k x 6 host JSON text -> DataFrame: memory beyond the DataFrame / text size", memory, "x", 2.0);

    bench::Rounds in;
    const int member = in.add("Load", bench::Timed([&] {
                                  tVariant v = MakeEmpty();
                                  const bool done = c->CallAsFunc(load, &v, &record, 1) && v.vt == VTYPE_I4 &&
                                                    v.lVal == kRows;
                                  FreeVariant(host.memory(), v);
                                  return done;
                              }));
    const int plain = in.add("pandas.DataFrame(json.loads(text))", bench::Timed([&] {
                                 Gil gil;
                                 return CallLong(plainLoad.get(), text.get()) == kRows;
                             }));
    bool ok = in.run(options);
    if (ok)
        bench::PrintRow("100k x 6 host JSON text -> DataFrame / DataFrame(json.loads)", in.ratio(member, plain), "x",
                        1.2);

    bench::Rounds out;
    const int written = out.add("Frame", bench::Timed([&] {
                                    tVariant v = MakeEmpty();
                                    const bool done = c->CallAsFunc(frame, &v, nullptr, 0) && v.vt == VTYPE_PWSTR &&
                                                      v.wstrLen > 0;
                                    FreeVariant(host.memory(), v);
                                    return done;
                                }));
    const int dumped = out.add("json.dumps(records)", bench::Timed([&] {
                                   Gil gil;
                                   return CallLong(plainDump.get(), nullptr) > 0;
                               }));
    ok = ok && out.run(options);
    if (ok)
        bench::PrintRow("DataFrame -> 100k x 6 host JSON text / json.dumps(records)", out.ratio(written, dumped), "x",
                        1.2);
    {
        Gil gil;
        text = Ref();
        plainLoad = Ref();
        plainDump = Ref();
        startTracing = Ref();
        tracedBeyond = Ref();
    }
    FreeVariant(host.memory(), record);
    host.stop();
    return ok ? 0 : 1;
}
