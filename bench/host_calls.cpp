// Host requests through the library against raw Python doing the same work, in one process.
//
// Every raw baseline does natively what the request itself has to do, and nothing more: the
// host's numbers (or name) converted in and the answer converted out, the user's member (or a
// name table) reached directly with PyObject_Vectorcall (or a dict lookup), and the interpreter
// lock taken per call with PyGILState_Ensure/Release, as the library must take it for a host
// that may call from any thread. The call has a second baseline with the lock held throughout.
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "BenchHost.h"
#include "RawPython.h"
#include "Rounds.h"

namespace {

using bench::Gil;
using bench::Ref;

// PythonEvaluate("1+1") before the speed work (the library at commit a0f3abc, a Release build,
// medians of seven runs on the team's build machine): its ratio to evaluating the compiled code,
// which holds on any machine, and its time per call, which holds on that one. The goal is five
// times faster than that.
constexpr double kEvaluateRatioBefore = 60;
constexpr double kEvaluateNsBefore = 7100;
constexpr double kEvaluateSpeedUp = 5;

// One host thread for the life of the benchmark: it runs the jobs it is handed, one at a time,
// while the thread that hands them over waits.
class HostThread {
public:
    HostThread() : thread_([this] { loop(); }) {}
    ~HostThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void run(const std::function<void()>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &job;
        wake_.notify_all();
        wake_.wait(lock, [this] { return job_ == nullptr; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_ != nullptr; });
            if (stop_) return;
            (*job_)();
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

// The fixture's callables and what the raw side needs around them, looked up under the lock.
struct RawSide {
    Ref instance, add, getter, methodNames, evalCode, evalGlobals;

    bool find(IComponentBase* c, IMemoryManager& alloc) {
        Ref module = Ref::steal(PyImport_ImportModule("bridge_bench"));
        Ref cls = module ? Ref::steal(PyObject_GetAttrString(module.get(), "BridgeBench")) : Ref();
        if (!cls) return false;
        // The connector calls the class's own function with the instance first; so does the baseline.
        add = Ref::steal(PyObject_GetAttrString(cls.get(), "Add"));
        Ref value = Ref::steal(PyObject_GetAttrString(cls.get(), "Value"));
        getter = value ? Ref::steal(PyObject_GetAttrString(value.get(), "fget")) : Ref();
        instance = Ref::steal(PyObject_CallOneArg(cls.get(), Py_None));
        // The component's method names with their numbers, as the connector's own table holds them.
        methodNames = Ref::steal(PyDict_New());
        if (!methodNames) return false;
        for (long i = 0, n = c->GetNMethods(); i < n; ++i) {
            for (long alias = 0; alias < 3; ++alias) {
                const WCHAR_T* name = c->GetMethodName(i, alias);
                if (!name) continue;
                int order = -1;
                Ref key = Ref::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(name),
                                                           static_cast<Py_ssize_t>(HostTextLength(name) * 2),
                                                           "surrogatepass", &order));
                void* block = const_cast<WCHAR_T*>(name);
                alloc.FreeMemory(&block);
                Ref entry = Ref::steal(Py_BuildValue("(lO)", i, Py_None));
                if (!key || !entry || PyDict_SetItem(methodNames.get(), key.get(), entry.get()) < 0) return false;
            }
        }
        evalCode = Ref::steal(Py_CompileString("1+1", "<string>", Py_eval_input));
        evalGlobals = Ref::steal(PyDict_New());
        if (!evalGlobals || PyDict_SetItemString(evalGlobals.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
            return false;
        return add && getter && instance && evalCode;
    }
};

// Add(1, 2) as the library must make it: two ints in, the user's function, an int out.
bool RawAdd(const RawSide& raw) {
    Ref a = Ref::steal(PyLong_FromLong(1)), b = Ref::steal(PyLong_FromLong(2));
    PyObject* argv[] = {raw.instance.get(), a.get(), b.get()};
    Ref r = Ref::steal(PyObject_Vectorcall(raw.add.get(), argv, 3, nullptr));
    return r && PyLong_AsLong(r.get()) == 3;
}

// The property getter on the instance, an int out.
bool RawGet(const RawSide& raw) {
    PyObject* argv[] = {raw.instance.get()};
    Ref r = Ref::steal(PyObject_Vectorcall(raw.getter.get(), argv, 1, nullptr));
    return r && PyLong_AsLong(r.get()) == 7;
}

// The host's name to str, looked up in the name table, its number out.
bool RawFind(const RawSide& raw, const WCHAR_T* name, long expected) {
    int order = -1;
    Ref key = Ref::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(name),
                                               static_cast<Py_ssize_t>(HostTextLength(name) * 2), "surrogatepass",
                                               &order));
    PyObject* entry = key ? PyDict_GetItemWithError(raw.methodNames.get(), key.get()) : nullptr;  // borrowed
    return entry && PyLong_AsLong(PyTuple_GET_ITEM(entry, 0)) == expected;
}

// The compiled text evaluated in a globals dict, an int out.
bool RawEval(const RawSide& raw) {
    Ref r = Ref::steal(PyEval_EvalCode(raw.evalCode.get(), raw.evalGlobals.get(), raw.evalGlobals.get()));
    return r && PyLong_AsLong(r.get()) == 2;
}

bool Int(const tVariant& v, long expected) { return v.vt == VTYPE_I4 && v.lVal == expected; }

struct Calls {
    bench::BenchHost host;
    RawSide raw;
    IComponentBase* c = nullptr;
    long add = -1, addOne = -1, addHalf = -1, evaluate = -1, setRounding = -1, value = -1;
    tVariant addArgs[2] = {MakeI4(1), MakeI4(2)};
    tVariant evalArgs[2]{};

    bool start() {
        if (!host.start("bridge_bench")) return false;
        c = host.component();
        add = host.method("Add");
        addOne = host.method("AddOne");
        addHalf = host.method("AddHalf");
        evaluate = host.method("PythonEvaluate");
        setRounding = host.method("SetRounding");
        value = host.prop("Value");
        evalArgs[0] = MakeString(host.memory(), "1+1");
        evalArgs[1] = MakeI4(0);
        bool found;
        {
            Gil gil;
            found = raw.find(c, host.memory());
            if (!found) PyErr_Print();
        }
        if (!found || add < 0 || addOne < 0 || addHalf < 0 || evaluate < 0 || setRounding < 0 || value < 0) {
            std::fprintf(stderr, "bench: the fixture's members were not found\n");
            return false;
        }
        return true;
    }

    void stop() {
        if (Py_IsInitialized()) {
            Gil gil;
            raw = RawSide();
        }
        FreeVariant(host.memory(), evalArgs[0]);
        host.stop();
    }

    // CallAsFunc of a method of the fixture with (1, 2); the answer freed as a host frees it.
    bool call(long method, bool (*check)(const tVariant&)) {
        tVariant ret = MakeEmpty();
        const bool ok = c->CallAsFunc(method, &ret, addArgs, 2) && check(ret);
        FreeVariant(host.memory(), ret);
        return ok;
    }

    // The component's own deadline through interfacing.set_call_timeout (0: none).
    bool deadline(double seconds) {
        tVariant args[2] = {MakeString(host.memory(), "import interfacing\ninterfacing.set_call_timeout(" +
                                                          std::to_string(seconds) + ")"),
                            MakeI4(1)};
        const long execute = host.method("PythonExecute");
        const bool done = execute >= 0 && c->CallAsProc(execute, args, 2);
        FreeVariant(host.memory(), args[0]);
        return done;
    }

    bool rounding(long places) {
        tVariant arg = MakeI4(static_cast<int32_t>(places));
        return c->CallAsProc(setRounding, &arg, 1);
    }
};

bool IsThree(const tVariant& v) { return Int(v, 3); }
bool IsFour(const tVariant& v) { return Int(v, 4); }
bool IsThreeAndAHalf(const tVariant& v) { return v.vt == VTYPE_R8 && v.dblVal == 3.5; }

Calls* s = nullptr;

bench::Batch HostAdd() {
    return bench::Timed([] { return s->call(s->add, IsThree); });
}

bool AgainstRawCall(const bench::Options& options) {
    bench::Rounds r;
    const int host = r.add("CallAsFunc Add", HostAdd());
    const int held = r.add("raw call, lock held", [](long n) {
        Gil gil;
        const double start = bench::NowNs();
        for (long i = 0; i < n; ++i)
            if (!RawAdd(s->raw)) return -1.0;
        return bench::NowNs() - start;
    });
    const int perCall = r.add("raw call, lock per call", bench::Timed([] {
                                  Gil gil;
                                  return RawAdd(s->raw);
                              }));
    if (!r.run(options)) return false;
    bench::PrintRow("CallAsFunc Add(1, 2) / raw call, lock per call", r.ratio(host, perCall), "x", 4);
    bench::PrintRow("CallAsFunc Add(1, 2) / raw call, lock held", r.ratio(host, held), "x");
    bench::PrintRow("  CallAsFunc Add(1, 2), time per call", r.ns(host), "ns");
    bench::PrintRow("  raw call, lock held, time per call", r.ns(held), "ns");
    bench::PrintRow("  raw call, lock per call, time per call", r.ns(perCall), "ns");
    return true;
}

// A call with a deadline runs on the host thread's worker while the host thread waits: what that
// hand-over adds to the trivial call, against the same call without one and the lock-per-call
// baseline, in one run.
bool WithADeadline(const bench::Options& options) {
    bench::Rounds r;
    const int with = r.add("CallAsFunc Add with a deadline", [](long n) {
        if (!s->deadline(30)) return -1.0;
        const double ns = HostAdd()(n);
        return s->deadline(0) ? ns : -1.0;
    });
    const int without = r.add("CallAsFunc Add without a deadline", HostAdd());
    const int perCall = r.add("raw call, lock per call", bench::Timed([] {
                                  Gil gil;
                                  return RawAdd(s->raw);
                              }));
    if (!r.run(options)) return false;
    const bench::Stats a = r.ns(with), b = r.ns(without);
    bench::Stats extra;
    extra.median = a.median - b.median;
    extra.q1 = a.q1 - b.q3;
    extra.q3 = a.q3 - b.q1;
    extra.min = a.min - b.max;
    extra.max = a.max - b.min;
    bench::PrintRow("CallAsFunc Add with a deadline / raw call, lock per call", r.ratio(with, perCall), "x");
    bench::PrintRow("CallAsFunc Add without a deadline / raw call, lock per call", r.ratio(without, perCall), "x", 4);
    bench::PrintRow("CallAsFunc Add with a deadline / without", r.ratio(with, without), "x");
    bench::PrintRow("  a deadline's cost per call (with - without)", extra, "ns", 3000);
    return true;
}

bool FromSecondThread(const bench::Options& options) {
    // A thread that lives as long as the benchmark, as a host's worker threads do.
    HostThread second;
    bench::Rounds r;
    const int other = r.add("CallAsFunc from a second thread", [&second](long n) {
        double ns = -1;
        second.run([&] { ns = HostAdd()(n); });
        return ns;
    });
    const int first = r.add("CallAsFunc from the first thread", HostAdd());
    if (!r.run(options)) return false;
    bench::PrintRow("CallAsFunc Add from a second host thread / first thread", r.ratio(other, first), "x", 1.2);
    return true;
}

bool FloatResult(const bench::Options& options) {
    bench::Rounds r;
    const int real = r.add("float result", bench::Timed([] { return s->call(s->addHalf, IsThreeAndAHalf); }));
    const int whole = r.add("int result", bench::Timed([] { return s->call(s->addOne, IsFour); }));
    if (!r.run(options)) return false;
    bench::PrintRow("CallAsFunc float result / int result (a+b+0.5 : a+b+1)", r.ratio(real, whole), "x", 1.3);
    return true;
}

// What the float filter costs a call without floats.
bool RoundingOff(const bench::Options& options) {
    bench::Rounds r;
    const int off = r.add("rounding off", [](long n) {
        if (!s->rounding(0)) return -1.0;
        const double ns = HostAdd()(n);
        return s->rounding(8) ? ns : -1.0;
    });
    const int on = r.add("default rounding", HostAdd());
    if (!r.run(options)) return false;
    bench::PrintRow("CallAsFunc Add(1, 2), rounding off / default rounding", r.ratio(off, on), "x");
    return true;
}

bool Evaluate(const bench::Options& options) {
    bench::Rounds r;
    const int evaluate = r.add("PythonEvaluate", bench::Timed([] {
                                   tVariant ret = MakeEmpty();
                                   const bool done = s->c->CallAsFunc(s->evaluate, &ret, s->evalArgs, 2) && Int(ret, 2);
                                   FreeVariant(s->host.memory(), ret);
                                   return done;
                               }));
    const int compiled = r.add("eval of compiled code", bench::Timed([] {
                                   Gil gil;
                                   return RawEval(s->raw);
                               }));
    if (!r.run(options)) return false;
    char ratioNote[64], nsNote[64];
    std::snprintf(ratioNote, sizeof ratioNote, "(%.0fx / %.0f)", kEvaluateRatioBefore, kEvaluateSpeedUp);
    std::snprintf(nsNote, sizeof nsNote, "(%.0f ns / %.0f)", kEvaluateNsBefore, kEvaluateSpeedUp);
    bench::PrintRow("PythonEvaluate(\"1+1\") / eval of its compiled code", r.ratio(evaluate, compiled), "x",
                    kEvaluateRatioBefore / kEvaluateSpeedUp, ratioNote);
    bench::PrintRow("  PythonEvaluate(\"1+1\"), time per call", r.ns(evaluate), "ns",
                    kEvaluateNsBefore / kEvaluateSpeedUp, nsNote);
    bench::PrintRow("  eval of the compiled code, lock per call, time per call", r.ns(compiled), "ns");
    return true;
}

bool PropertyValue(const bench::Options& options) {
    bench::Rounds r;
    const int host = r.add("GetPropVal", bench::Timed([] {
                               tVariant v = MakeEmpty();
                               const bool done = s->c->GetPropVal(s->value, &v) && Int(v, 7);
                               FreeVariant(s->host.memory(), v);
                               return done;
                           }));
    const int raw = r.add("raw getter call", bench::Timed([] {
                              Gil gil;
                              return RawGet(s->raw);
                          }));
    if (!r.run(options)) return false;
    bench::PrintRow("GetPropVal Value / raw getter call, lock per call", r.ratio(host, raw), "x");
    return true;
}

bool MethodLookup(const bench::Options& options) {
    static const std::u16string name = u"Add";
    bench::Rounds r;
    const int host = r.add("FindMethod", bench::Timed([] { return s->c->FindMethod(name.c_str()) == s->add; }));
    const int raw = r.add("raw name lookup", bench::Timed([] {
                              Gil gil;
                              return RawFind(s->raw, name.c_str(), s->add);
                          }));
    if (!r.run(options)) return false;
    bench::PrintRow("FindMethod(\"Add\") / raw name lookup, lock per call", r.ratio(host, raw), "x");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bench::Options options;
    if (!bench::ParseOptions(argc, argv, &options)) return 2;
    static Calls calls;
    s = &calls;
    bool ok = calls.start();
    if (ok && options.header) bench::PrintHeader();
    for (auto* measure : {AgainstRawCall, WithADeadline, FromSecondThread, FloatResult, RoundingOff, Evaluate,
                          PropertyValue, MethodLookup})
        ok = ok && measure(options);
    calls.stop();
    return ok ? 0 : 1;
}
