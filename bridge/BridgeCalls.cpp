// The fifteen host requests: one outcome table and the one guarded path that applies it.
#include "bridge/BridgeCalls.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "bridge/BridgeState.h"
#include "conversion/StrConvertors.h"
#include "conversion/utilsTarvoNative.h"
#include "support/HostBuffer.h"
#include "support/PyErrors.h"

namespace {

// How the connector's answer reaches the host.
enum class Use {
    Number,    // an int that fits 32 bits, as the host's long
    Text,      // host text in a block from the allocator, or null
    Truth,     // Python truth
    IntoOut,   // written into the host's out record; then true
    Success,   // ignored; true
};

constexpr long kNotApart = LONG_MIN;  // ObjectIndexError is handled like any other Exception

// One row per request. Arguments after the connector, by letter: n the first number, m the
// second, s the name as str, v the value record, l the parameter array as a list, _ None in
// place of the host's out-parameter; N as n and M as m, where the number selects a record of a
// table or a parameter.
struct Outcome {
    const char* method;  // the connector method; the bridge function is "Im" + method
    const char* args;
    Use use;
    long onIndexError;
    long onException;  // after HandleException
    long onBaseException;
};

// FindProp and FindMethod answer -1 on every failure: 0 is a valid number, and the host
// would use property 0 or ConnectMainModule. A name asked for by an unknown number is a
// quiet null, like every other miss of a number.
constexpr Outcome kOutcomes[kBridgeCallCount] = {
    {"GetNProps", "_", Use::Number, kNotApart, 0, 0},
    {"FindProp", "s_", Use::Number, -1, -1, -1},
    {"GetPropName", "Nm_", Use::Text, 0, 0, 0},
    {"GetPropVal", "N_", Use::IntoOut, false, true, false},
    {"SetPropVal", "Nv", Use::Success, false, true, false},
    {"IsPropReadable", "n_", Use::Truth, false, true, false},
    {"IsPropWritable", "N_", Use::Truth, false, false, false},
    {"GetNMethods", "_", Use::Number, kNotApart, 0, 0},
    {"FindMethod", "s_", Use::Number, -1, -1, -1},
    {"GetMethodName", "Nm_", Use::Text, 0, 0, 0},
    {"GetNParams", "N_", Use::Number, 0, 0, 0},
    {"GetParamDefValue", "NMv", Use::IntoOut, false, true, false},
    {"HasRetVal", "N_", Use::Truth, false, false, false},
    {"CallAsProc", "Nl", Use::Truth, false, true, false},
    {"CallAsFunc", "N_l", Use::IntoOut, false, true, false},
};
constexpr int kMaxArgs = 3;

// Interned per-row names, kept for the life of the process (the interpreter is never
// finalised, and dropping them at exit would run without the lock).
struct CallNames {
    PyRef method[kBridgeCallCount];
    PyRef context[kBridgeCallCount];  // "intermedTarvoNative.Im<method>"
};
CallNames* callNames = nullptr;

PyRef Argument(char letter, const HostRequest& r) {
    switch (letter) {
        case 'n':
        case 'N': return PyRef::steal(PyLong_FromLong(r.first));
        case 'm':
        case 'M': return PyRef::steal(PyLong_FromLong(r.second));
        case 's': return PyRef::steal(Sh_WideCharToPyString(r.name, r.alloc));
        case 'v': return PyRef::steal(Variant2Object(r.value, r.alloc));
        case 'l': return PyRef::steal(VarArr2ObjList(r.params, r.count, r.alloc));
        default: return PyRef::borrow(Py_None);
    }
}

// Steps that may raise: arguments, the connector call, the result's conversion.
// True with *answer set; false with an error set.
bool Attempt(const Outcome& row, PyObject* method, PyObject* connector, HostRequest& r, long* answer) {
    PyRef held[kMaxArgs];
    PyObject* argv[1 + kMaxArgs] = {connector};
    std::size_t n = 0;
    for (const char* a = row.args; *a; ++a, ++n) {
        held[n] = Argument(*a, r);
        if (!held[n]) return false;
        argv[1 + n] = held[n].get();
    }
    PyRef result = PyRef::steal(PyObject_VectorcallMethod(method, argv, 1 + n, nullptr));
    if (!result) return false;
    switch (row.use) {
        case Use::Number: {
            long v = PyLong_AsLong(result.get());
            if (v == -1 && PyErr_Occurred()) return false;
            if (v < INT32_MIN || v > INT32_MAX) {
                PyErr_Format(PyExc_OverflowError, "%s answered %ld, which does not fit a signed 32-bit integer",
                             row.method, v);
                return false;
            }
            *answer = v;
            return true;
        }
        case Use::Text: {
            // No name (None) is no text, not a conversion error.
            if (result.get() == Py_None) {
                *answer = 1;
                return true;
            }
            NotingAllocator noting(&r.alloc);
            r.text = Sh_PyStringToNewWideChar(&noting, result.get());
            if (noting.refused() && !r.text) {
                // A null name would reach the host as no name at all, with nothing said.
                PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for the name");
                return false;
            }
            *answer = 1;
            return true;
        }
        case Use::Truth: {
            int t = PyObject_IsTrue(result.get());
            if (t < 0) return false;
            *answer = t;
            return true;
        }
        case Use::IntoOut: {
            NotingAllocator noting(&r.alloc);
            Object2Variant(r.out, result.get(), &noting);
            if (noting.refused() && r.out) {
                std::memset(r.out, 0, sizeof *r.out);  // nothing was attached
                PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for the result");
                return false;
            }
            *answer = true;
            return true;
        }
        case Use::Success:
            *answer = true;
            return true;
    }
    return false;
}

// Chooses the outcome of a raised exception.
long Failure(BridgeCall call, const Outcome& row, PyObject* connector) {
    BridgeState* bridge = Bridge();
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a bridge step failed without an exception");
    if (row.onIndexError != kNotApart && PyErr_ExceptionMatches(bridge->objectIndexError.get())) {
        PyErr_Clear();
        return row.onIndexError;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyRef exc = TakeRaised();
        HandleException(connector, exc.get());
        return row.onException;
    }
    ReportUnraisable(callNames->context[static_cast<int>(call)].get());
    return row.onBaseException;
}

// The traceback into the log; false with an error set.
bool Log(BridgeState* bridge) {
    PyRef text = PyRef::steal(PyObject_CallNoArgs(bridge->formatExc.get()));
    if (!text) return false;
    PyRef logError = PyRef::steal(PyObject_GetAttr(bridge->logging.get(), bridge->errorName.get()));
    if (!logError) return false;
    return static_cast<bool>(PyRef::steal(PyObject_CallOneArg(logError.get(), text.get())));
}

// The message for the host; false with an error set.
bool Show(BridgeState* bridge, PyObject* connector, PyObject* exc) {
    int connected = connector ? PyObject_IsTrue(connector) : 0;
    if (connected <= 0) return connected == 0;
    PyRef interactor = PyRef::steal(PyObject_GetAttr(connector, bridge->interactorName.get()));
    if (!interactor) return false;
    int present = PyObject_IsTrue(interactor.get());
    if (present <= 0) return present == 0;
    PyObject* argv[] = {interactor.get(), exc};
    PyRef shown = PyRef::steal(PyObject_VectorcallMethod(bridge->putExceptionName.get(), argv, 2, nullptr));
    return static_cast<bool>(shown);
}

}  // namespace

void HandleException(PyObject* connector, PyObject* exc) {
    BridgeState* bridge = Bridge();
    if (!bridge || !exc || !PyExceptionInstance_Check(exc)) return;
    // While it is handled, format_exc (and sys.exc_info in user code) see this exception.
    PyRef previous = PyRef::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(exc);
    // A log that cannot be written (a raising filter or handler of the shared root logger)
    // is reported on its own; the host is still told of the exception.
    if (!Log(bridge)) ReportUnraisable(bridge->handleExceptionContext.get());
    if (!Show(bridge, connector, exc)) ReportUnraisable(bridge->handleExceptionContext.get());
    PyErr_SetHandledException(previous.get());
}

long GuardedCall(BridgeCall call, PyObject* connector, HostRequest& request) {
    const Outcome& row = kOutcomes[static_cast<int>(call)];
    GilGuard gil;
    if (!Bridge() || !callNames || !connector) return row.onBaseException;
    CalledComponent called(connector);
    // A host number below 0 is no record: Python's indexing from the end would pick the last
    // one, and -1 is what FindMethod and FindProp answer for a name they do not know.
    if (request.first < 0 && row.args[0] == 'N') return row.onIndexError;
    if (request.second < 0 && row.args[1] == 'M') return row.onIndexError;
    // With no record to write the answer into, nothing could reach the host: the member is not
    // run for an answer that is thrown away, and the host is not told of a success.
    if (row.use == Use::IntoOut && !request.out) return false;
    long answer = 0;
    if (Attempt(row, callNames->method[static_cast<int>(call)].get(), connector, request, &answer)) return answer;
    return Failure(call, row, connector);
}

bool PrepareBridgeCalls() {
    auto* fresh = new (std::nothrow) CallNames;
    if (!fresh) {
        PyErr_NoMemory();
        return false;
    }
    for (int i = 0; i < kBridgeCallCount; ++i) {
        fresh->method[i] = PyRef::steal(PyUnicode_InternFromString(kOutcomes[i].method));
        fresh->context[i] = PyRef::steal(PyUnicode_FromFormat("intermedTarvoNative.Im%s", kOutcomes[i].method));
        if (!fresh->method[i] || !fresh->context[i]) {
            delete fresh;
            return false;
        }
    }
    delete callNames;
    callNames = fresh;
    return true;
}
