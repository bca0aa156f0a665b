// The one guarded path of the fifteen host requests, which applies their outcome table.
#include "bridge/BridgeCalls.h"

#include "bridge/BridgeState.h"
#include "bridge/HostThreadTracing.h"
#include "bridge/NativeDispatch.h"
#include "conversion/StrConvertors.h"
#include "conversion/VariantConversion.h"
#include "support/HostBuffer.h"
#include "support/PyErrors.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The connector of the component that a host call on this thread is for (borrowed: the
// component holds it for the call). Initial-exec: a pointer fits the static TLS surplus that a
// library loaded with dlopen gets, and the leak checker cannot walk dynamic TLS blocks safely.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local PyObject* calledConnector = nullptr;

PyRef Argument(PyArg kind, const HostRequest& r) {
    switch (kind) {
    case PyArg::Member:
    case PyArg::MemberRecord: return PyRef::steal(PyLong_FromLong(r.member));
    case PyArg::Alias: return PyRef::steal(PyLong_FromLong(r.alias));
    case PyArg::ParamRecord: return PyRef::steal(PyLong_FromLong(r.param));
    case PyArg::Name: return PyRef::steal(Sh_WideCharToPyString(r.name, r.alloc));
    case PyArg::Value: return PyRef::steal(Variant2Object(r.value, r.alloc));
    case PyArg::ParamList: return PyRef::steal(VarArr2ObjList(r.params, r.count, r.alloc));
    case PyArg::NoOut: break;
    }
    return PyRef::borrow(Py_None);
}

// A number below 0 selects no record: Python's indexing from the end would pick the last one,
// and -1 is what FindMethod and FindProp answer for a name they do not know.
bool SelectsNoRecord(const Outcome& row, const HostRequest& r) {
    for (std::size_t i = 0; i < row.args.size; ++i) {
        if (row.args.at[i] == PyArg::MemberRecord && r.member < 0) return true;
        if (row.args.at[i] == PyArg::ParamRecord && r.param < 0) return true;
    }
    return false;
}

// A result that no host value carries reaches the host empty, as documented; the log says which
// member gave what. A log that cannot be written is reported on its own: the answer stands.
void LogNotCarried(const Outcome& row, PyObject* connector, const HostRequest& r, PyObject* result) {
    PyRef module = PyRef::steal(PyImport_ImportModule("connectorTarvoNative"));
    PyRef logged = module ? PyRef::steal(PyObject_CallMethod(module.get(), "log_not_carried", "OsllO", connector,
                                                             row.method, r.member, r.param, result))
                          : PyRef();
    if (!logged) ReportUnraisable("intermedTarvoNative.LogNotCarried");
}

// Steps that may raise: arguments, the connector call (made natively where the road is open),
// the result's conversion.
// True with *answer set; false with an error set.
bool Attempt(const Outcome& row, PyObject* method, PyObject* connector, HostRequest& r, long* answer) {
    PyRef held[kMaxConnectorArgs];
    PyObject* argv[1 + kMaxConnectorArgs] = {connector};
    const std::size_t n = row.args.size;
    for (std::size_t i = 0; i < n; ++i) {
        held[i] = Argument(row.args.at[i], r);
        if (!held[i]) return false;
        argv[1 + i] = held[i].get();
    }
    PyRef result;
    switch (DispatchNatively(row.call, argv, 1 + n, r, &result)) {
    case NativeOutcome::Answered: break;
    case NativeOutcome::Raised: return false;
    case NativeOutcome::Declined:
        result = PyRef::steal(PyObject_VectorcallMethod(method, argv, 1 + n, nullptr));
        if (!result) return false;
        break;
    }
    switch (row.use) {
    case Use::Number: {
        long v = PyLong_AsLong(result.get());
        if (v == -1 && PyErr_Occurred()) return false;
        if (v < INT32_MIN || v > INT32_MAX) {
            PyErr_Format(PyExc_OverflowError, "%s answered %ld, which does not fit a signed 32-bit integer", row.method,
                         v);
            return false;
        }
        *answer = v;
        return true;
    }
    case Use::Text: {
        // An answer that is no text (None among them) is reported by the conversion as
        // unraisable and gives the host no name.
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
        const Stored stored = Object2Variant(r.out, result.get(), &noting);
        if (noting.refused() && r.out) {
            std::memset(r.out, 0, sizeof *r.out);  // nothing was attached
            PyErr_SetString(PyExc_MemoryError, "the host allocator refused a block for the result");
            return false;
        }
        if (stored == Stored::NotCarried) LogNotCarried(row, connector, r, result.get());
        *answer = true;
        return true;
    }
    case Use::Success: *answer = true; return true;
    }
    return false;
}

// Chooses the outcome of a raised exception.
long Failure(const Outcome& row, BridgeState* bridge, PyObject* connector) {
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "intermedTarvoNative.Im%s: a step failed without an exception", row.method);
    if (row.onIndexError && PyErr_ExceptionMatches(bridge->objectIndexError.get())) {
        PyErr_Clear();  // the quiet miss: the answer alone tells the host
        return *row.onIndexError;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyRef exc = TakeRaised();
        HandleException(connector, exc.get());
        return row.onException;
    }
    ReportUnraisable(bridge->callContext[static_cast<int>(row.call)].get());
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

CalledComponent::CalledComponent(PyObject* connector) : previous_(calledConnector) { calledConnector = connector; }

CalledComponent::~CalledComponent() { calledConnector = previous_; }

PyObject* CalledComponent::Current() { return calledConnector; }

long GuardedCall(BridgeCall call, PyObject* connector, HostRequest& request) {
    const Outcome& row = RowOf(call);
    GilGuard gil;
    // The one place host threads enter member code: a debugger must know the thread first.
    TraceHostThreadForDebugger();
    BridgeState* bridge = Bridge();
    if (!bridge || !connector) return row.onBaseException;
    CalledComponent called(connector);
    if (SelectsNoRecord(row, request)) return *row.onIndexError;
    // With no record to write the answer into, nothing could reach the host: the member is not
    // run for an answer that is thrown away, and the host is not told of a success.
    if (row.use == Use::IntoOut && !request.out) return false;
    long answer = 0;
    if (Attempt(row, bridge->callMethod[static_cast<int>(call)].get(), connector, request, &answer)) return answer;
    return Failure(row, bridge, connector);
}
