// The bridge module intermedTarvoNative: a component's connector made, handed its services
// object and released. Each entry takes the interpreter lock; the fifteen requests are the Im
// functions of BridgeCalls.h.
#pragma once

#include "IAddInDefBase.h"
#include "IMemoryManager.h"
#include "services/ErrorTexts.h"
#include "support/PyRef.h"
#include "tVariant.h"

// A new TarvoConnector, or none when the bridge is not there or the connector cannot be made.
LockingRef ImInit();
void ImSetInteractor(PyObject* connector, IAddInDefBase* connection, IMemoryManager* alloc, ErrorBuffer* errorBuffer);
// Drops the component's connector; errorBuffer identifies the component's AddInDefBase to detach.
void ImRelease(LockingRef connector, ErrorBuffer* errorBuffer);

extern "C" PyObject* PyInit_intermedTarvoNative(void);
