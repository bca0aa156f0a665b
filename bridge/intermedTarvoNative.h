// The bridge: the component's entries into its connector. Each entry takes the interpreter lock.
#pragma once

#include "IAddInDefBase.h"
#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

PyObject* ImInit();  // new TarvoConnector, or null
void ImSetInteractor(PyObject* connector, IAddInDefBase* connection, IMemoryManager* alloc, WCHAR_T* errorBuffer);
// Drops the component's reference; errorBuffer identifies the component's AddInDefBase to detach.
void ImRelease(PyObject* connector, WCHAR_T* errorBuffer);

long ImGetNProps(PyObject* connector);
long ImFindProp(PyObject* connector, const WCHAR_T* name, IMemoryManager* alloc);
WCHAR_T* ImGetPropName(PyObject* connector, long num, long alias, IMemoryManager* alloc);
bool ImGetPropVal(PyObject* connector, long num, tVariant* value, IMemoryManager* alloc);
bool ImSetPropVal(PyObject* connector, long num, tVariant* value, IMemoryManager* alloc);
bool ImIsPropReadable(PyObject* connector, long num);
bool ImIsPropWritable(PyObject* connector, long num);
long ImGetNMethods(PyObject* connector);
long ImFindMethod(PyObject* connector, const WCHAR_T* name, IMemoryManager* alloc);
WCHAR_T* ImGetMethodName(PyObject* connector, long num, long alias, IMemoryManager* alloc);
long ImGetNParams(PyObject* connector, long num);
bool ImGetParamDefValue(PyObject* connector, long method, long param, tVariant* value, IMemoryManager* alloc);
bool ImHasRetVal(PyObject* connector, long num);
bool ImCallAsProc(PyObject* connector, long num, tVariant* params, long count, IMemoryManager* alloc);
bool ImCallAsFunc(PyObject* connector, long num, tVariant* result, tVariant* params, long count,
                  IMemoryManager* alloc);

extern "C" PyObject* PyInit_intermedTarvoNative(void);
