// The four hot requests (CallAsFunc, CallAsProc, GetPropVal, SetPropVal) made natively, step for
// step as TarvoConnector's methods make them, while the connector is the stock one. The Python
// methods stay the reference: whatever the road does not recognise is theirs to run.
#pragma once

#include "bridge/BridgeCalls.h"
#include "bridge/ConnectorFrames.h"
#include "support/PyRef.h"

#include <cstddef>

// A namedtuple record type of the connector and the fields the road reads by place.
struct NativeRecord {
    static constexpr int kMaxFields = 3;
    PyRef type;
    Py_ssize_t size = 0;  // len(_fields): a record of another size is no record of it
    int fields = 0;
    Py_ssize_t at[kMaxFields] = {};  // the places of the fields read
    PyRef name[kMaxFields];          // their names
    PyRef descriptor[kMaxFields];    // the class attributes that read them
};

// What the connector module held when the bridge was imported; the road compares against it on
// every request. Made under the lock, read-only afterwards but for `on`.
struct NativeRoad {
    enum Name {
        // the connector methods the four requests run, noted at import
        kCallAsFunc,
        kCallAsProc,
        kGetPropVal,
        kSetPropVal,
        kFuncIn,
        kProcIn,
        kFilterArgs,
        kFilterArg,
        // instance attributes and module globals they read
        kCurrentScope,
        kRounding,
        kMethods,
        kProperties,
        kGlobals,
        kCoEval,
        kCoExec,
        kCallId,
        kArgsId,
        kBuiltins,
        kClass,
        kNameCount
    };
    static constexpr int kMethodCount = kFilterArg + 1;

    bool ready = false;  // everything below was found
    bool on = true;      // the tests' switch between the two roads
    PyRef name[kNameCount];
    PyRef method[kMethodCount];  // TarvoConnector's functions
    PyRef connectorType, scopeType;
    NativeRecord methodRecord;    // MethInfoRec: inst, method
    NativeRecord propertyRecord;  // PropInfoRec: inst, getr, setr
    PyRef code[2];                // co_eval, co_exec: the precompiled call
    PyRef callId, argsId;         // l_call_id, l_args_id: the call-in names
    PyRef builtins;               // the builtins their frames have
    PyRef objectClass;            // object.__class__, which isinstance reads of an instance
    ConnectorFrames frames;       // the connector's frames of each step, for the tracebacks
};

// Notes what the road compares against; false (nothing raised) leaves the road closed, and every
// request goes to the connector's methods.
bool PrepareNativeRoad(NativeRoad* road, PyObject* connectorModule);

enum class NativeOutcome {
    Answered,  // *result is the connector method's answer
    Raised,    // the error the connector method would have raised is set
    Declined,  // nothing observable has happened: the connector method must run
};

// The request `call` with the connector method's arguments argv (the connector first), made
// natively when the road is open for it.
NativeOutcome DispatchNatively(BridgeCall call, PyObject* const* argv, std::size_t nargs, const HostRequest& request,
                               PyRef* result);
