// The host services object AddInDefBase, as the bridge and the component use it.
#pragma once

#include "IAddInDefBase.h"
#include "IMemoryManager.h"
#include "services/ErrorTexts.h"
#include "support/PyRef.h"

// New AddInDefBase holding the three pointers (not owned); null with an error set. Its
// PutExceptionMessage writes into the text of the component's host call under way on the
// calling thread, and outside such a call into the component's error buffer.
PyObject* NewAddInDefBase(IAddInDefBase* connection, IMemoryManager* alloc, ErrorBuffer* errorBuffer);

// Nulls the pointers of every live AddInDefBase bound to this error buffer, so objects that
// Python code kept after the component is gone never reach freed memory, then waits (giving up
// the lock meanwhile) for the calls into the host that other threads made for the component
// before. Needs the lock.
void DetachAddInDefBase(ErrorBuffer* errorBuffer);

// For a component that goes before it can be released (its call passed its deadline and still
// runs): from now on its objects answer as detached ones and reach the host no more, and this
// waits, without the interpreter lock, for the calls into the host that other threads have under
// way for it. DetachAddInDefBase releases it later. Without the lock.
void RefuseHostCalls(const ErrorBuffer* errorBuffer);

extern "C" PyObject* PyInit_AddInDefBaseTarvoNative(void);
