// The float filter's rounding: native against round(Decimal(x), n).normalize(), interleaved.
//
// Each round times a batch of every variant one after the other; the table shows the median
// nanoseconds per call and the median (and spread) of the per-round ratios to the native path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "FloatRounding.h"
#include "InterpreterLifetime.h"

namespace {

const double kValues[] = {123.456789012, 0.1, 2.675, -1e-9, 12345678.9, 0.125, 98765.4321, -3.0, 1e9 / 7, 42.0};
constexpr int kBatch = 2000;
constexpr int kRounds = 31;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Variant {
    const char* name;
    bool (*run)(double x, int n);
};

PyObject* gExpression = nullptr;  // def f(x, n): return round(Decimal(x), n).normalize()
PyObject* gDecimal = nullptr;
PyObject* gRound = nullptr;

bool Native(double x, int n) { return PyRef::steal(rounding::RoundedDecimal(x, static_cast<Py_ssize_t>(n))).get(); }

// The expression as Python code, as the connector's filter runs it.
bool PythonExpression(double x, int n) {
    PyRef value = PyRef::steal(PyFloat_FromDouble(x)), places = PyRef::steal(PyLong_FromLong(n));
    PyObject* args[] = {value.get(), places.get()};
    return PyRef::steal(PyObject_Vectorcall(gExpression, args, 2, nullptr)).get();
}

// The same three calls from C, no Python frame.
bool CallChain(double x, int n) {
    PyRef value = PyRef::steal(PyFloat_FromDouble(x)), places = PyRef::steal(PyLong_FromLong(n));
    PyRef dec = PyRef::steal(PyObject_CallOneArg(gDecimal, value.get()));
    PyObject* args[] = {dec.get(), places.get()};
    PyRef rounded = PyRef::steal(PyObject_Vectorcall(gRound, args, 2, nullptr));
    return PyRef::steal(PyObject_CallMethod(rounded.get(), "normalize", nullptr)).get();
}

// A float made and dropped: the cost of having the value as an object at all.
bool FloatOnly(double x, int) { return PyRef::steal(PyFloat_FromDouble(x)).get(); }

double TimeBatch(const Variant& v, int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
        if (!v.run(kValues[i % std::size(kValues)], n)) PyErr_Clear();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kBatch;
}

}  // namespace

int main() {
    if (!interpreter::EnsureStarted()) return 1;
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyRef globals = PyRef::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyRef ran = PyRef::steal(PyRun_String("from decimal import Decimal\n"
                                          "def f(x, n):\n"
                                          "    return round(Decimal(x), n).normalize()\n",
                                          Py_file_input, globals.get(), globals.get()));
    if (!ran) {
        PyErr_Print();
        return 1;
    }
    gExpression = PyDict_GetItemString(globals.get(), "f");
    gDecimal = PyDict_GetItemString(globals.get(), "Decimal");
    gRound = PyDict_GetItemString(PyEval_GetBuiltins(), "round");
    std::printf("native path available: %s\n", rounding::NativeRoundingAvailable() ? "yes" : "NO");

    const Variant variants[] = {{"native RoundedDecimal", Native},
                                {"Python expression", PythonExpression},
                                {"C calls Decimal/round/normalize", CallChain},
                                {"PyFloat_FromDouble alone", FloatOnly}};
    constexpr int kVariants = static_cast<int>(std::size(variants));
    for (int n : {2, 8, 15}) {
        std::vector<double> ns[kVariants], ratio[kVariants];
        for (int r = 0; r < kRounds; ++r) {
            double t[kVariants];
            for (int v = 0; v < kVariants; ++v) t[v] = TimeBatch(variants[v], n);
            for (int v = 0; v < kVariants; ++v) {
                ns[v].push_back(t[v]);
                ratio[v].push_back(t[v] / t[0]);
            }
        }
        std::printf("\nrounding %d (median of %d interleaved rounds of %d calls)\n", n, kRounds, kBatch);
        std::printf("  %-34s %10s %18s %18s\n", "variant", "ns/call", "x native", "spread");
        for (int v = 0; v < kVariants; ++v) {
            std::vector<double> sorted = ratio[v];
            std::sort(sorted.begin(), sorted.end());
            std::printf("  %-34s %10.1f %18.2f %9.2f..%-8.2f\n", variants[v].name, Median(ns[v]), Median(ratio[v]),
                        sorted[sorted.size() / 10], sorted[sorted.size() - 1 - sorted.size() / 10]);
        }
    }
    PyGILState_Release(gil);
    return 0;
}
