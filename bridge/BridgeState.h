// What the bridge module bound at import, shared by its entry points.
#pragma once

#include "support/PyRef.h"

struct BridgeState {
    PyRef connectorClass;     // TarvoConnector
    PyRef objectIndexError;   // ObjectIndexError: the quiet miss
    PyRef formatExc;          // traceback.format_exc
    PyRef logging;            // the logging module
    PyRef errorName;          // "error", looked up on logging at each use
    PyRef interactorName;     // "interactor"
    PyRef putExceptionName;   // "PutExceptionMessage"
    PyRef assignOutputName;   // "AssignOutput"
    PyRef cleanAllName;       // "CleanAll"
    PyRef setInteractorContext;    // unraisable contexts
    PyRef handleExceptionContext;
};

// Null until intermedTarvoNative has been imported. Read and replaced under the lock.
BridgeState* Bridge();
void SetBridge(BridgeState* state);

// The component a host call on this thread is for, while it runs: what Python writes to its
// standard streams meanwhile goes to that component's services object. Calls nest (a host may
// call another component from inside a callback), so each restores the one before.
class CalledComponent {
public:
    explicit CalledComponent(PyObject* connector);  // borrowed; null: no component
    ~CalledComponent();
    CalledComponent(const CalledComponent&) = delete;
    CalledComponent& operator=(const CalledComponent&) = delete;

private:
    PyObject* previous_;
};
