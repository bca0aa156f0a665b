// Cost of host requests through the bridge (FindMethod, CallAsFunc, GetPropVal, PythonEvaluate)
// against calling the same Python callables straight from C++ in the same process.
#include <benchmark/benchmark.h>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestHost.h"

namespace {

// Owns one reference; the benchmark keeps its own tiny handle so it needs nothing of the core.
struct Ref {
    PyObject* p = nullptr;
    Ref() = default;
    explicit Ref(PyObject* o) : p(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Swapping hands the old reference to the temporary on the right, whose destructor drops it at
    // the end of the statement. Assigning an empty Ref therefore releases the object right there.
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    // Dropping a live reference needs the interpreter lock; a null pointer needs nothing. A Ref
    // that still holds an object must therefore not outlive the locked region it is released in.
    ~Ref() { Py_XDECREF(p); }
};

// State shared by the benchmarks: the component for the host side and Python handles for the raw
// side. Start must succeed before either is used. lib is declared before comp, so comp is
// destroyed first.
struct Session {
    AddInLibrary lib{TARVO_LIBRARY_PATH};
    std::unique_ptr<HostComponent> comp;
    long echo = -1, evaluate = -1;
    tVariant evalParams[2]{};
    // Raw side: the connector, the user's function and getter, the main object, eval's globals.
    Ref connector, findMethod, callAsFunc, echoNumber, echoFn, getter, mainObject, builtinEval, evalGlobals, name,
        evalText;
    bool ok = false;

    bool Start() {
        lib.keepLoaded();
        if (!lib.loaded() || chdir(TARVO_FIXTURES_DIR) != 0) return false;
        comp = std::make_unique<HostComponent>(lib);
        if (!comp->create()) return false;
        // Two results are tested: ok says the call itself went through, and the returned number
        // must also be 0 for the module to count as connected.
        CallResult connected = comp->callMethod("ConnectMainModule", {MakeString(comp->memory(), "bridge_bench")});
        if (!connected.ok || connected.value.i4() != 0) return false;
        echo = comp->findMethod("Echo");
        evaluate = comp->findMethod("PythonEvaluate");
        // This string comes from the component's memory manager, so main frees it there before
        // destroying the component. The integer beside it owns nothing.
        evalParams[0] = MakeString(comp->memory(), "1+1");
        evalParams[1] = MakeI4(0);
        // The library released the interpreter lock after starting; take it for the raw side.
        PyGILState_STATE g = PyGILState_Ensure();
        ok = FindRawCallables();
        if (!ok) PyErr_Print();
        PyGILState_Release(g);
        return ok && echo >= 0 && evaluate >= 0;
    }

    // Runs with the interpreter lock held. A failed module or attribute lookup leaves a null
    // handle that the dependent lookups pass along, so one test at the end covers the whole chain.
    bool FindRawCallables() {
        Ref gc(PyImport_ImportModule("gc"));
        Ref objects(gc.p ? PyObject_CallMethod(gc.p, "get_objects", nullptr) : nullptr);
        if (!objects.p) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects.p); ++i) {
            PyObject* o = PyList_GET_ITEM(objects.p, i);
            // The connector is found among the objects the garbage collector tracks. For a class
            // written in Python tp_name is the bare class name, without its module. With several
            // matches the last one is kept.
            if (std::string(Py_TYPE(o)->tp_name) == "TarvoConnector") {
                // The list only lends its items, while Ref owns what it holds, so a reference is
                // added first.
                Py_INCREF(o);
                connector = Ref(o);
            }
        }
        if (!connector.p) return false;
        // Taken from the instance, these are bound methods: the raw calls pass no self.
        findMethod = Ref(PyObject_GetAttrString(connector.p, "FindMethod"));
        callAsFunc = Ref(PyObject_GetAttrString(connector.p, "CallAsFunc"));
        echoNumber = Ref(PyLong_FromLong(echo));
        Ref module(PyImport_ImportModule("bridge_bench"));
        Ref cls(module.p ? PyObject_GetAttrString(module.p, "BridgeBench") : nullptr);
        // Taken from the class, Echo is a plain function, so its callers must put mainObject
        // first. The same holds for the getter, which is the fget of the property object.
        echoFn = Ref(cls.p ? PyObject_GetAttrString(cls.p, "Echo") : nullptr);
        Ref prop(cls.p ? PyObject_GetAttrString(cls.p, "Value") : nullptr);
        getter = Ref(prop.p ? PyObject_GetAttrString(prop.p, "fget") : nullptr);
        mainObject = Ref(cls.p ? PyObject_CallOneArg(cls.p, Py_None) : nullptr);
        Ref builtins(PyImport_ImportModule("builtins"));
        builtinEval = Ref(builtins.p ? PyObject_GetAttrString(builtins.p, "eval") : nullptr);
        // One dictionary serves all the evaluations. eval adds __builtins__ to it when that is
        // missing, so only the first call pays for the insertion.
        evalGlobals = Ref(PyDict_New());
        name = Ref(PyUnicode_FromString("Echo"));
        evalText = Ref(PyUnicode_FromString("1+1"));
        return findMethod.p && callAsFunc.p && echoNumber.p && echoFn.p && getter.p && mainObject.p && builtinEval.p && evalGlobals.p && name.p &&
               evalText.p;
    }
};

// Benchmark functions receive nothing but their State, so they reach the session through this
// pointer. They don't test it for null; main sets it before running them.
Session* session = nullptr;

// --- through the host ------------------------------------------------------------------------

void HostFindMethod(benchmark::State& state) {
    const std::u16string name = u"Echo";
    for (auto _ : state) benchmark::DoNotOptimize(session->comp->raw()->FindMethod(name.c_str()));
}

void HostCallAsFunc(benchmark::State& state) {
    tVariant arg = MakeI4(7);
    // The same ret is reused on each pass without being freed, which suits an integer answer
    // because it owns no memory.
    tVariant ret = MakeEmpty();
    for (auto _ : state) {
        if (!session->comp->raw()->CallAsFunc(session->echo, &ret, &arg, 1) || ret.lVal != 7) {
            // SkipWithError doesn't end a range-based loop by itself, hence the break.
            state.SkipWithError("CallAsFunc failed");
            break;
        }
    }
}

// The float filter off: the connector then hands its arguments over as they are.
void HostCallAsFuncRoundingOff(benchmark::State& state) {
    if (!session->comp->callMethod("SetRounding", {MakeI4(0)}).ok) {
        state.SkipWithError("SetRounding failed");
        return;
    }
    // The setting is changed outside the timed loop, so its cost isn't counted, and the loop is
    // the very one it is compared with.
    HostCallAsFunc(state);
    // The benchmarks share one component, so the filter has to be back on before the next one
    // runs.
    session->comp->callMethod("SetRounding", {MakeI4(8)});
}

void HostGetPropVal(benchmark::State& state) {
    tVariant v = MakeEmpty();
    for (auto _ : state) {
        // The property is addressed by number 0, not looked up by name, and must read 7 for the
        // run to count.
        if (!session->comp->raw()->GetPropVal(0, &v) || v.lVal != 7) {
            state.SkipWithError("GetPropVal failed");
            break;
        }
    }
}

void HostPythonEvaluate(benchmark::State& state) {
    tVariant ret = MakeEmpty();
    for (auto _ : state) {
        if (!session->comp->raw()->CallAsFunc(session->evaluate, &ret, session->evalParams, 2) || ret.lVal != 2) {
            state.SkipWithError("PythonEvaluate failed");
            break;
        }
    }
}

// --- the same callables, raw -------------------------------------------------------------------

// Each raw call converts an int in and out, as the bridge does.
template <typename Call>
void Raw(benchmark::State& state, Call call) {
    // The lock is taken once around the whole loop, so the raw times contain no locking per call.
    PyGILState_STATE g = PyGILState_Ensure();
    for (auto _ : state) {
        Ref r(call());
        long v = r.p ? PyLong_AsLong(r.p) : -1;
        // A null result and a failed conversion both end up as -1, so a callable measured here
        // must return a non-negative integer.
        if (v < 0) {
            state.SkipWithError("raw call failed");
            break;
        }
        benchmark::DoNotOptimize(v);
    }
    // A failed call leaves its exception set; it is cleared while the lock is still held so that
    // it can't surface in later Python calls.
    PyErr_Clear();
    PyGILState_Release(g);
}

void RawFindMethod(benchmark::State& state) {
    Raw(state, [] {
        PyObject* args[] = {session->name.p, Py_None};
        return PyObject_Vectorcall(session->findMethod.p, args, 2, nullptr);
    });
}

void RawCallAsFunc(benchmark::State& state) {
    Raw(state, [] {
        Ref seven(PyLong_FromLong(7));
        PyObject* args[] = {session->mainObject.p, seven.p};
        return PyObject_Vectorcall(session->echoFn.p, args, 2, nullptr);
    });
}

// Not a baseline: the connector's own share of a host CallAsFunc, for reading the ratios.
void ConnectorCallAsFunc(benchmark::State& state) {
    Raw(state, [] {
        Ref seven(PyLong_FromLong(7));
        Ref params(PyList_New(1));
        // PyList_SET_ITEM takes over the reference, so seven gives up its pointer; otherwise the
        // integer would be released twice.
        PyList_SET_ITEM(params.p, 0, seven.p);
        seven.p = nullptr;
        PyObject* args[] = {session->echoNumber.p, Py_None, params.p};
        return PyObject_Vectorcall(session->callAsFunc.p, args, 3, nullptr);
    });
}

void RawGetPropVal(benchmark::State& state) {
    Raw(state, [] {
        PyObject* args[] = {session->mainObject.p};
        return PyObject_Vectorcall(session->getter.p, args, 1, nullptr);
    });
}

void RawPythonEvaluate(benchmark::State& state) {
    Raw(state, [] {
        // eval gets text, not a code object, so each pass includes compiling the expression.
        PyObject* args[] = {session->evalText.p, session->evalGlobals.p};
        return PyObject_Vectorcall(session->builtinEval.p, args, 2, nullptr);
    });
}

// The function names become the run names that main looks up, with Host and Raw marking the two
// halves of a pair. Renaming one silently drops its ratio.
BENCHMARK(HostFindMethod);
BENCHMARK(RawFindMethod);
BENCHMARK(HostCallAsFunc);
BENCHMARK(HostCallAsFuncRoundingOff);
BENCHMARK(RawCallAsFunc);
BENCHMARK(ConnectorCallAsFunc);
BENCHMARK(HostGetPropVal);
BENCHMARK(RawGetPropVal);
BENCHMARK(HostPythonEvaluate);
BENCHMARK(RawPythonEvaluate);

// Prints as usual and keeps each run's time, so the ratios can be given at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by run name, one value each: a later repetition replaces an earlier one, and the mean,
    // reported after the repetitions, replaces them all. Failed runs are left out. The values are
    // CPU time per iteration, not wall time.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean"))
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(reports);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Session s;
    if (!s.Start()) {
        std::fprintf(stderr, "could not set up the component: %s\n", s.lib.error().c_str());
        return 1;
    }
    session = &s;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (through the host / raw call of the same callable; target for CallAsFunc: 20x):\n");
    for (const char* what : {"FindMethod", "CallAsFunc", "GetPropVal", "PythonEvaluate"}) {
        // A benchmark that failed or was filtered out on the command line has no entry, and its
        // line is left out. For example, 2000 ns through the host against 100 ns raw prints 20.0x.
        const auto host = reporter.times.find(std::string("Host") + what);
        const auto raw = reporter.times.find(std::string("Raw") + what);
        if (host != reporter.times.end() && raw != reporter.times.end() && raw->second > 0)
            std::printf("  %-15s %6.1fx\n", what, host->second / raw->second);
    }
    // This name doesn't fit the Host and Raw pairing above, so it is compared separately, against
    // the same raw call.
    const auto off = reporter.times.find("HostCallAsFuncRoundingOff");
    const auto rawCall = reporter.times.find("RawCallAsFunc");
    if (off != reporter.times.end() && rawCall != reporter.times.end() && rawCall->second > 0)
        std::printf("  %-15s %6.1fx (float filter off)\n", "CallAsFunc", off->second / rawCall->second);
    // Here the host call is the divisor: 300 ns in the connector out of 400 ns for the host call
    // prints 75%.
    const auto connectorShare = reporter.times.find("ConnectorCallAsFunc");
    const auto hostCall = reporter.times.find("HostCallAsFunc");
    if (connectorShare != reporter.times.end() && hostCall != reporter.times.end() && hostCall->second > 0)
        std::printf("  (the connector's own CallAsFunc is %.0f%% of the host call)\n",
                    100.0 * connectorShare->second / hostCall->second);
    {
        // The raw side's references go under the lock, before the component does.
        PyGILState_STATE g = PyGILState_Ensure();
        s.connector = Ref();
        s.findMethod = Ref();
        s.callAsFunc = Ref();
        s.echoNumber = Ref();
        s.echoFn = Ref();
        s.getter = Ref();
        s.mainObject = Ref();
        s.builtinEval = Ref();
        s.evalGlobals = Ref();
        s.name = Ref();
        s.evalText = Ref();
        PyGILState_Release(g);
    }
    // The string has to be freed while the component's memory manager is still in use, so this
    // comes before destroy.
    FreeVariant(s.comp->memory(), s.evalParams[0]);
    s.comp->destroy();
    session = nullptr;
    benchmark::Shutdown();
    return 0;
}
