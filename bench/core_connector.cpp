// Cost of a connector-level CallAsFunc on a trivial declared Function, against calling the method directly.
#include <benchmark/benchmark.h>

#include "python/EmbeddedModules.h"
#include "support/PyRef.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Declares Echo(n) -> n in a module built from text, connects it and leaves in __main__:
// conn (the connector), echo_n (its method number) and direct (the bound method itself).
const char* const kSetup = R"(
import sys, types
source = '''
from interfacing import *

@Component
class Echo(object):
    @Function("Echo")
    def echo(self, n):
        return n
'''
module = types.ModuleType("bench_echo")
exec(compile(source, "bench_echo", "exec"), module.__dict__)
sys.modules["bench_echo"] = module
from connectorTarvoNative import TarvoConnector
conn = TarvoConnector()
assert conn.CallAsFunc(conn.FindMethod("ConnectMainModule", None), None, ["bench_echo"]) == 0
echo_n = conn.FindMethod("Echo", None)
direct = conn.current_scope.main_object.echo
assert direct(5) == 5 and conn.CallAsFunc(echo_n, None, [5]) == 5
)";

// Holds the Python objects the benchmarks call, fetched once so that no lookup is timed. The
// constructor returns early on failure and leaves ok false, which main tests before running
// anything.
struct Interpreter {
    PyRef conn, callAsFunc, direct, echoNumber, five;
    bool ok = false;

    Interpreter() {
        // Built-in modules can only be added to the table before the interpreter is initialised;
        // the imports in kSetup depend on both entries.
        PyImport_AppendInittab("interfacing", PyInit_interfacing);
        PyImport_AppendInittab("connectorTarvoNative", PyInit_connectorTarvoNative);
        // The 0 keeps Python from installing its signal handlers.
        Py_InitializeEx(0);
        PyRef main = PyRef::borrow(PyImport_AddModule("__main__"));
        if (!main) return;
        PyObject* globals = PyModule_GetDict(main.get());  // borrowed
        // A failed import or assert in the script gives null here, so the script's own checks
        // decide whether set-up goes on.
        PyRef done = PyRef::steal(PyRun_String(kSetup, Py_file_input, globals, globals));
        if (!done) {
            PyErr_Print();
            return;
        }
        // PyDict_GetItemString returns a borrowed reference, so each handle takes one of its own;
        // PyObject_GetAttrString and PyLong_FromLong return new references, which are stolen.
        conn = PyRef::borrow(PyDict_GetItemString(globals, "conn"));
        direct = PyRef::borrow(PyDict_GetItemString(globals, "direct"));
        echoNumber = PyRef::borrow(PyDict_GetItemString(globals, "echo_n"));
        callAsFunc = PyRef::steal(PyObject_GetAttrString(conn.get(), "CallAsFunc"));
        five = PyRef::steal(PyLong_FromLong(5));
        ok = conn && direct && echoNumber && callAsFunc && five;
    }

    bool SetRounding(long places) {
        PyRef r = PyRef::steal(PyObject_CallMethod(conn.get(), "_SetRounding", "l", places));
        return static_cast<bool>(r);
    }
};

Interpreter* interp = nullptr;

// The baseline: main looks this benchmark up by name to form the ratios, so renaming it means
// changing main as well.
void DirectCall(benchmark::State& state) {
    for (auto _ : state) {
        PyRef r = PyRef::steal(PyObject_CallOneArg(interp->direct.get(), interp->five.get()));
        if (!r) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("direct call raised");
            break;
        }
        benchmark::DoNotOptimize(r.get());
    }
}

// The bridge builds a fresh parameter list for every host call, so this does too.
void ConnectorCallAsFunc(benchmark::State& state) {
    // Set before the loop, so the call is not timed. The argument is 8 or 0, from the registration
    // below.
    if (!interp->SetRounding(state.range(0))) {
        state.SkipWithError("_SetRounding raised");
        return;
    }
    for (auto _ : state) {
        PyRef params = PyRef::steal(PyList_New(1));
        if (!params) break;
        // PyList_SET_ITEM steals a reference, so the list gets one from a released copy of the
        // handle. Passing five's own pointer would take one count from it each time a list is
        // dropped.
        PyList_SET_ITEM(params.get(), 0, PyRef(interp->five).release());
        // The arguments match the set-up script's CallAsFunc(echo_n, None, [5]); the final nullptr
        // ends the variable argument list.
        PyRef r = PyRef::steal(PyObject_CallFunctionObjArgs(interp->callAsFunc.get(), interp->echoNumber.get(),
                                                            Py_None, params.get(), nullptr));
        if (!r) {
            state.SkipWithError("CallAsFunc raised");
            break;
        }
        benchmark::DoNotOptimize(r.get());
    }
    // Puts 8 back whichever argument ran, also after a break out of the loop, so a later run does
    // not inherit 0.
    interp->SetRounding(8);
}

BENCHMARK(DirectCall);
BENCHMARK(ConnectorCallAsFunc)->ArgName("rounding")->Arg(8)->Arg(0);

// Prints as usual and keeps each run's time, so the ratios can be given at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by run name without an aggregate suffix, so repetitions share one entry. Each run
    // overwrites the last, and the mean, reported after the repetitions, is what remains.
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& reports) override {
        // With repetitions only the mean stands for a benchmark.
        for (const Run& run : reports)
            if (!run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean"))
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
        // The base class does the printing; without this call the usual table would be lost.
        ConsoleReporter::ReportRuns(reports);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left is unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Built only after the arguments are accepted, and static so that the objects behind interp
    // outlive every benchmark.
    static Interpreter python;
    interp = &python;
    if (!python.ok) {
        std::fprintf(stderr, "interpreter set-up failed\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto base = reporter.times.find("DirectCall");
    // A benchmark filter or an error can leave DirectCall without a time, and then no ratios are
    // printed. With 100 ns for it and 400 ns for another, the line reads 4.00.
    if (base != reporter.times.end() && base->second > 0) {
        for (const auto& [name, t] : reporter.times)
            if (name != "DirectCall")
                std::printf("ratio %s / DirectCall = %.2f\n", name.c_str(), t / base->second);
    }
    return 0;
}
