// The bridge's one state record: what intermedTarvoNative binds and interns at import, and the
// components handed over.
#pragma once

#include "bridge/BridgeCalls.h"
#include "bridge/NativeDispatch.h"
#include "support/PyRef.h"

#include <vector>

// A component still there, with the services object its hand-over made.
struct HandedOver {
    PyObject* connector;  // borrowed: it leaves in ImRelease before the component's reference goes
    PyRef services;
};

// Made by the import and kept for the life of the process: the interpreter is never finalised,
// and dropping the references at exit would run without the lock. Read and changed under the lock.
struct BridgeState {
    PyRef connectorClass;        // TarvoConnector
    PyRef objectIndexError;      // ObjectIndexError: the quiet miss
    PyRef formatExc;             // traceback.format_exc
    PyRef logging;               // the logging module
    PyRef errorName;             // "error", looked up on logging at each use
    PyRef interactorName;        // "interactor"
    PyRef putExceptionName;      // "PutExceptionMessage"
    PyRef assignOutputName;      // "AssignOutput"
    PyRef cleanAllName;          // "CleanAll"
    PyRef setInteractorContext;  // unraisable contexts
    PyRef handleExceptionContext;
    PyRef callMethod[kBridgeCallCount];   // each request's connector method
    PyRef callContext[kBridgeCallCount];  // "intermedTarvoNative.Im<method>"
    NativeRoad native;                    // the hot requests made natively
    // In the order of the hand-overs: where Python's output goes.
    std::vector<HandedOver> living;
};

// Null until intermedTarvoNative has been imported.
BridgeState* Bridge();

// The component a host call on this thread is for, while it runs: what Python writes to its
// standard streams meanwhile goes to that component's services object. Calls nest (a host may
// call another component from inside a callback), so each restores the one before.
class CalledComponent {
public:
    explicit CalledComponent(PyObject* connector);  // borrowed; null: no component
    ~CalledComponent();
    CalledComponent(const CalledComponent&) = delete;
    CalledComponent& operator=(const CalledComponent&) = delete;

    // The connector of the host call this thread is in (borrowed), or null.
    static PyObject* Current();

private:
    PyObject* previous_;
};
