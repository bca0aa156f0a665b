// The bridge module intermedTarvoNative: its import, its two Python functions, and a component's
// connector made, handed over and released.
#include "bridge/intermedTarvoNative.h"

#include "bridge/BridgeCalls.h"
#include "bridge/BridgeState.h"
#include "bridge/ComponentDeadlines.h"
#include "services/AddInDefBaseTarvoNative.h"
#include "support/LazyModuleAttribute.h"
#include "support/Platform.h"
#include "support/PyErrors.h"

#include <new>
#include <vector>

namespace {

// Replaced only by a second import of the module.
BridgeState* bridgeState = nullptr;

void Forget(std::vector<HandedOver>& all, PyObject* connector) {
    for (auto it = all.begin(); it != all.end();) it = it->connector == connector ? all.erase(it) : it + 1;
}

// OutputTarget(): the services object that Python's output goes to now. During a host call on
// this thread, the called component's (None before its hand-over); elsewhere, that of the
// component handed over last which is still there; None when there is none.
PyObject* OutputTargetPy(PyObject*, PyObject*) {
    if (!bridgeState) Py_RETURN_NONE;
    const std::vector<HandedOver>& all = bridgeState->living;
    if (PyObject* called = CalledComponent::Current()) {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->connector == called) return PyRef(it->services).release();
        Py_RETURN_NONE;
    }
    if (all.empty()) Py_RETURN_NONE;
    return PyRef(all.back().services).release();
}

// HandleException(connector, exception) for Python code: the same logging and message.
PyObject* HandleExceptionPy(PyObject*, PyObject* args) {
    PyObject *connector, *exc;
    if (!PyArg_ParseTuple(args, "OO:HandleException", &connector, &exc)) return nullptr;
    if (!PyExceptionInstance_Check(exc)) {
        PyErr_SetString(PyExc_TypeError, "HandleException() needs an exception instance");
        return nullptr;
    }
    HandleException(connector, exc);
    Py_RETURN_NONE;
}

// _native_dispatch([on]): whether the hot requests take the native road; with an argument, turns
// it on or off first and answers what it was. For the tests that compare the two roads.
PyObject* NativeDispatchPy(PyObject*, PyObject* args) {
    PyObject* on = nullptr;
    if (!PyArg_ParseTuple(args, "|O:_native_dispatch", &on)) return nullptr;
    if (!bridgeState) Py_RETURN_FALSE;
    NativeRoad& road = bridgeState->native;
    const bool was = road.ready && road.on;
    if (on) {
        const int truth = PyObject_IsTrue(on);
        if (truth < 0) return nullptr;
        road.on = truth != 0;
    }
    return PyBool_FromLong(was);
}

// locale: bound when first asked for, so that the start does not import it.
PyObject* ModuleGetAttrPy(PyObject* module, PyObject* name) { return ImportOnFirstUse(module, name, {"locale"}); }

PyMethodDef moduleMethods[] = {
    {"__getattr__", ModuleGetAttrPy, METH_O, "__getattr__(name): the locale module, imported when first asked for."},
    {"HandleException", HandleExceptionPy, METH_VARARGS,
     "HandleException(connector, exception): logs the traceback and leaves the text for the host."},
    {"OutputTarget", OutputTargetPy, METH_NOARGS,
     "OutputTarget(): the services object that what Python writes now goes to, or None."},
    {"_publish_deadlines", PublishDeadlinesPy, METH_VARARGS,
     "_publish_deadlines(connector, methods, properties): the (name, seconds) of the current scope's members."},
    {"_set_call_timeout", SetCallTimeoutPy, METH_O,
     "_set_call_timeout(seconds): the called component's deadline; answers the one it replaces."},
    {"_call_timeout", CallTimeoutPy, METH_NOARGS, "_call_timeout(): the called component's deadline."},
    {"_native_dispatch", NativeDispatchPy, METH_VARARGS,
     "_native_dispatch([on]): whether the hot requests are made natively (for tests); sets it when given."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT,
                         "intermedTarvoNative",
                         "The bridge between TarvoNative components and their connectors.",
                         -1,
                         moduleMethods,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};

// "from connectorTarvoNative import *" into the module's namespace.
bool StarImport(PyObject* module, PyObject* from) {
    PyRef names = PyRef::steal(PyObject_GetAttrString(from, "__all__"));
    if (!names) return false;
    PyRef iter = PyRef::steal(PyObject_GetIter(names.get()));
    if (!iter) return false;
    while (PyRef name = PyRef::steal(PyIter_Next(iter.get()))) {
        PyRef value = PyRef::steal(PyObject_GetAttr(from, name.get()));
        if (!value || PyObject_SetAttr(module, name.get(), value.get()) < 0) return false;
    }
    return !PyErr_Occurred();
}

PyRef Bind(PyObject* module, const char* moduleName, const char* attr, const char* as) {
    PyRef from = PyRef::steal(PyImport_ImportModule(moduleName));
    if (!from) return PyRef();
    PyRef value = attr ? PyRef::steal(PyObject_GetAttrString(from.get(), attr)) : from;
    if (!value || PyModule_AddObjectRef(module, as, value.get()) < 0) return PyRef();
    return value;
}

PyRef Intern(const char* s) { return PyRef::steal(PyUnicode_InternFromString(s)); }

}  // namespace

BridgeState* Bridge() { return bridgeState; }

extern "C" TARVO_EXPORT PyObject* PyInit_intermedTarvoNative(void) {
    // The conversions and the services factory are linked in, but their modules keep state.
    PyRef utils = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
    if (!utils) return nullptr;
    PyRef services = PyRef::steal(PyImport_ImportModule("AddInDefBaseTarvoNative"));
    if (!services) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&moduleDef));
    if (!module) return nullptr;
    PyRef connectorModule = PyRef::steal(PyImport_ImportModule("connectorTarvoNative"));
    if (!connectorModule || !StarImport(module.get(), connectorModule.get())) return nullptr;

    auto* state = new (std::nothrow) BridgeState;
    if (!state) return PyErr_NoMemory();
    state->connectorClass = PyRef::steal(PyObject_GetAttrString(connectorModule.get(), "TarvoConnector"));
    state->objectIndexError = PyRef::steal(PyObject_GetAttrString(connectorModule.get(), "ObjectIndexError"));
    state->formatExc = Bind(module.get(), "traceback", "format_exc", "format_exc");
    state->logging = Bind(module.get(), "logging", nullptr, "logging");
    state->errorName = Intern("error");
    state->interactorName = Intern("interactor");
    state->putExceptionName = Intern("PutExceptionMessage");
    state->assignOutputName = Intern("AssignOutput");
    state->cleanAllName = Intern("CleanAll");
    state->setInteractorContext = Intern("intermedTarvoNative.ImSetInteractor");
    state->handleExceptionContext = Intern("intermedTarvoNative.HandleException");
    bool named = true;
    for (int i = 0; i < kBridgeCallCount && named; ++i) {
        state->callMethod[i] = Intern(kOutcomes[i].method);
        state->callContext[i] = PyRef::steal(PyUnicode_FromFormat("intermedTarvoNative.Im%s", kOutcomes[i].method));
        named = state->callMethod[i] && state->callContext[i];
    }
    if (!named || !state->connectorClass || !state->objectIndexError || !state->formatExc || !state->logging ||
        !state->errorName || !state->interactorName || !state->putExceptionName || !state->assignOutputName ||
        !state->cleanAllName || !state->setInteractorContext || !state->handleExceptionContext) {
        delete state;
        return nullptr;
    }
    PrepareNativeRoad(&state->native, connectorModule.get());
    if (bridgeState) {
        // Another import of the module: the components handed over stay.
        state->living = std::move(bridgeState->living);
        delete bridgeState;
    }
    bridgeState = state;
    return module.release();
}

LockingRef ImInit() {
    GilGuard gil;
    BridgeState* bridge = Bridge();
    if (!bridge) return LockingRef();
    PyRef connector = PyRef::steal(PyObject_CallNoArgs(bridge->connectorClass.get()));
    // A connector that cannot be made leaves the component without one; nobody is told.
    if (!connector) PyErr_Clear();
    return LockingRef(std::move(connector));
}

void ImSetInteractor(PyObject* connector, IAddInDefBase* connection, IMemoryManager* alloc, ErrorBuffer* errorBuffer) {
    GilGuard gil;
    BridgeState* bridge = Bridge();
    if (!bridge || !connector) return;
    CalledComponent called(connector);
    PyRef interactor = PyRef::steal(NewAddInDefBase(connection, alloc, errorBuffer));
    if (interactor) {
        // Its output goes to this services object from now on, and what other threads write as
        // well, until a later component is handed over or this one is destroyed.
        try {
            Forget(bridge->living, connector);
            bridge->living.push_back(HandedOver{connector, interactor});
        } catch (const std::bad_alloc&) {
            // Only where its output goes is lost.
        }
    }
    bool done = interactor && PyObject_SetAttr(connector, bridge->interactorName.get(), interactor.get()) == 0;
    done = done && PyRef::steal(PyObject_CallMethodNoArgs(connector, bridge->assignOutputName.get()));
    done = done && PyRef::steal(PyObject_CallMethodNoArgs(connector, bridge->cleanAllName.get()));
    if (!done) ReportUnraisable(bridge->setInteractorContext.get());
}

void ImRelease(LockingRef connector, ErrorBuffer* errorBuffer) {
    GilGuard gil;
    // Output goes to a component that is still there, also what the release itself writes.
    if (BridgeState* bridge = Bridge()) Forget(bridge->living, connector.get());
    CalledComponent called(nullptr);
    // Python code may keep the services object; it must not reach the component once it is gone.
    DetachAddInDefBase(errorBuffer);
    connector.reset();
}
