// The fifteen host requests as one table of outcomes and one guarded call into the connector.
#pragma once

#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

enum class BridgeCall {
    GetNProps,
    FindProp,
    GetPropName,
    GetPropVal,
    SetPropVal,
    IsPropReadable,
    IsPropWritable,
    GetNMethods,
    FindMethod,
    GetMethodName,
    GetNParams,
    GetParamDefValue,
    HasRetVal,
    CallAsProc,
    CallAsFunc,
};
constexpr int kBridgeCallCount = 15;

// What the host passed, as far as a request uses it, and where a text result goes.
struct HostRequest {
    long first = 0;                   // property or method number
    long second = 0;                  // alias or parameter number
    const WCHAR_T* name = nullptr;    // FindProp, FindMethod
    tVariant* value = nullptr;        // the record read as an argument
    tVariant* out = nullptr;          // the record a result is written into
    tVariant* params = nullptr;       // parameter array
    long count = 0;
    IMemoryManager* alloc = nullptr;
    WCHAR_T* text = nullptr;          // a text result, owned by the host once returned
};

// Takes the interpreter lock, calls the connector method of the request's name, and answers
// the value the outcome table gives for success, ObjectIndexError, another Exception (after
// HandleException) or a BaseException (after an unraisable report).
long GuardedCall(BridgeCall call, PyObject* connector, HostRequest& request);

// Logs the traceback of exc and leaves its text for the host through the connector's
// interactor; failures inside become an unraisable report. Needs the lock; exc is not raised.
void HandleException(PyObject* connector, PyObject* exc);

// Interned method names and unraisable contexts of the table; false with an error set.
bool PrepareBridgeCalls();
