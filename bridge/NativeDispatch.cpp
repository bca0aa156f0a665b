// The four hot requests made natively, as TarvoConnector's CallAsFunc, CallAsProc, GetPropVal
// and SetPropVal (with _func_in, _proc_in, _filter_args and _filter_arg) make them.
//
// The road is open when everything those methods look up is what the connector module made:
// the connector's own class whose methods are the ones noted at import and which the instance
// does not shadow, the stock scope and record types, the precompiled call. It decides that before
// anything observable happens and declines otherwise; from then on it runs to the end as the
// Python does, with its lookups, its order of steps and its exceptions.
#include "bridge/NativeDispatch.h"

#include "bridge/BridgeState.h"
#include "conversion/FloatRounding.h"
#include "support/PyCompat.h"
#include "support/PyErrors.h"

namespace {

using N = NativeRoad::Name;

constexpr const char* kNameText[NativeRoad::kNameCount] = {
    "CallAsFunc",  "CallAsProc",    "GetPropVal", "SetPropVal",   "_func_in",   "_proc_in", "_filter_args",
    "_filter_arg", "current_scope", "rounding",   "methods",      "properties", "globals",  "co_eval",
    "co_exec",     "l_call_id",     "l_args_id",  "__builtins__", "__class__",
};

// What each request runs of the connector, and what it reads.
struct Request {
    BridgeCall call;
    std::size_t nargs;  // the connector method's arguments, the connector included
    N methods[4];       // the connector methods it runs: noted ones, not shadowed
    int methodCount;
    bool member;  // a method record (else a property record)
};

constexpr Request kRequests[] = {
    {BridgeCall::CallAsFunc, 4, {N::kCallAsFunc, N::kFuncIn, N::kFilterArgs, N::kFilterArg}, 4, true},
    {BridgeCall::CallAsProc, 3, {N::kCallAsProc, N::kProcIn, N::kFilterArgs, N::kFilterArg}, 4, true},
    {BridgeCall::GetPropVal, 3, {N::kGetPropVal, N::kFilterArg}, 2, false},
    {BridgeCall::SetPropVal, 3, {N::kSetPropVal, N::kFilterArg}, 2, false},
};

const Request* RequestOf(BridgeCall call) {
    for (const Request& q : kRequests)
        if (q.call == call) return &q;
    return nullptr;
}

PyObject* Name(const NativeRoad& road, N n) { return road.name[n].get(); }

// isinstance(o, float) as the builtin answers it: 1, 0, or -1 with an error raised.
int IsFloatInstance(const NativeRoad& road, PyObject* o) {
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyFloat_Type) return 1;
    // The built-in classes of host values, whose __class__ nobody can change.
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type || o == Py_None) return 0;
    if (PyType_IsSubtype(type, &PyFloat_Type)) return 1;
    // Read the ordinary way, __class__ is the object's own type, which is no float.
    if (type->tp_getattro == PyObject_GenericGetAttr &&
        pycompat::TypeLookup(type, Name(road, N::kClass)) == road.objectClass.get())
        return 0;
    return PyObject_IsInstance(o, reinterpret_cast<PyObject*>(&PyFloat_Type));
}

// dict[key], borrowed, or null; a lookup that raises counts as a miss (the road declines).
PyObject* Item(PyObject* dict, PyObject* key) {
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value) PyErr_Clear();
    return value;
}

// What an open road has found, before it runs anything. Owned: running Python may drop what the
// dictionaries held.
struct Found {
    PyRef table;                   // scope.methods or scope.properties
    PyRef globals;                 // scope.globals
    PyObject* rounding = nullptr;  // self.rounding, borrowed: read only before anything runs
};

// One pass over the connector's instance dict for the two attributes the road reads. False when
// it holds one of the connector's methods (the instance's own would run instead) or a key that
// only a lookup could tell from those names: a name set as an attribute is an interned str, the
// one object of its text, so any other interned str is another name.
bool ReadConnectorDict(const NativeRoad& road, PyObject* dict, PyObject** scope, PyObject** rounding) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key) || !PyUnicode_CHECK_INTERNED(key)) return false;
        if (key == Name(road, N::kCurrentScope))
            *scope = value;
        else if (key == Name(road, N::kRounding))
            *rounding = value;
        else
            for (int m = 0; m < NativeRoad::kMethodCount; ++m)
                if (key == Name(road, static_cast<N>(m))) return false;
    }
    return *scope && *rounding;
}

// Whether the road is open for the request on this connector: everything the Python method
// would look up is what the connector module made.
bool Open(const NativeRoad& road, const Request& q, PyObject* self, Found* f) {
    PyTypeObject* const connectorType = reinterpret_cast<PyTypeObject*>(road.connectorType.get());
    if (Py_TYPE(self) != connectorType || connectorType->tp_getattro != PyObject_GenericGetAttr) return false;
    for (int i = 0; i < q.methodCount; ++i)
        if (pycompat::TypeLookup(connectorType, Name(road, q.methods[i])) != road.method[q.methods[i]].get())
            return false;
    // Instance attributes: nothing of their names on the class may take precedence.
    if (pycompat::TypeLookup(connectorType, Name(road, N::kCurrentScope)) ||
        pycompat::TypeLookup(connectorType, Name(road, N::kRounding)))
        return false;
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(self, nullptr));
    PyObject* scope = nullptr;
    if (!dict || !ReadConnectorDict(road, dict.get(), &scope, &f->rounding)) {
        PyErr_Clear();
        return false;
    }
    PyTypeObject* const scopeType = reinterpret_cast<PyTypeObject*>(road.scopeType.get());
    const N tableName = q.member ? N::kMethods : N::kProperties;
    if (Py_TYPE(scope) != scopeType || scopeType->tp_getattro != PyObject_GenericGetAttr ||
        pycompat::TypeLookup(scopeType, Name(road, tableName)) ||
        pycompat::TypeLookup(scopeType, Name(road, N::kGlobals)))
        return false;
    PyRef scopeDict = PyRef::steal(PyObject_GenericGetDict(scope, nullptr));
    PyObject* table = scopeDict ? Item(scopeDict.get(), Name(road, tableName)) : nullptr;
    PyObject* globals = scopeDict ? Item(scopeDict.get(), Name(road, N::kGlobals)) : nullptr;
    // eval and exec insist on a dict; one of another class could see its items set.
    if (!table || !PyList_CheckExact(table) || !globals || !PyDict_CheckExact(globals)) {
        PyErr_Clear();
        return false;
    }
    f->table = PyRef::borrow(table);
    f->globals = PyRef::borrow(globals);
    return true;
}

// `raise ObjectIndexError(e)` in the connector's `except LookupError as e`: the miss of a number
// past the table's end, its IndexError as the context.
void RaiseMiss(PyObject* objectIndexError) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    PyRef lookup = TakeRaised();
    if (!lookup) return;
    PyRef previous = PyRef::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(lookup.get());
    PyRef miss = PyRef::steal(PyObject_CallOneArg(objectIndexError, lookup.get()));
    if (miss) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(miss.get())), miss.get());
    PyErr_SetHandledException(previous.get());
}

enum class Step { Go, Decline, Raise };

// Record `number` of the table: a stock record, owned; ObjectIndexError past the end.
Step Record(const NativeRecord& kind, PyObject* table, long number, PyObject* objectIndexError, PyRef* record) {
    if (number >= PyList_GET_SIZE(table)) {
        RaiseMiss(objectIndexError);
        return Step::Raise;
    }
    PyObject* row = PyList_GET_ITEM(table, number);
    PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(kind.type.get());
    if (Py_TYPE(row) != type || type->tp_getattro != PyObject_GenericGetAttr || PyTuple_GET_SIZE(row) != kind.size)
        return Step::Decline;
    for (int i = 0; i < kind.fields; ++i)
        if (pycompat::TypeLookup(type, kind.name[i].get()) != kind.descriptor[i].get()) return Step::Decline;
    *record = PyRef::borrow(row);
    return Step::Go;
}

// self.rounding > 0: 1, 0, or -1 with an error raised.
int Positive(const NativeRoad& road, PyObject* rounding) {
    if (PyLong_CheckExact(rounding)) {
        int overflow = 0;
        const long places = PyLong_AsLongAndOverflow(rounding, &overflow);
        return overflow > 0 || (overflow == 0 && places > 0);
    }
    return PyObject_RichCompareBool(rounding, road.zero.get(), Py_GT);
}

// self.rounding, new reference: from the instance dict when the stock class has nothing of that
// name, which is all that getattr would read; through getattr otherwise and for its error.
PyRef ReadRounding(const NativeRoad& road, PyObject* self) {
    PyTypeObject* const type = Py_TYPE(self);
    PyObject* const name = Name(road, N::kRounding);
    if (type == reinterpret_cast<PyTypeObject*>(road.connectorType.get()) &&
        type->tp_getattro == PyObject_GenericGetAttr && !pycompat::TypeLookup(type, name)) {
        PyRef dict = PyRef::steal(PyObject_GenericGetDict(self, nullptr));
        if (PyObject* value = dict ? PyDict_GetItemWithError(dict.get(), name) : nullptr) return PyRef::borrow(value);
        if (PyErr_Occurred()) return PyRef();
    }
    return PyRef::steal(PyObject_GetAttr(self, name));
}

// _filter_arg(self, arg): a float, while the rounding is positive, as
// round(Decimal(arg), self.rounding).normalize(); anything else as it is. New reference. A
// result that only goes on to the host (`forHost`) may come as the float the host would read
// from that Decimal: nothing in Python sees it.
PyObject* FilterArg(const NativeRoad& road, PyObject* self, PyObject* arg, bool forHost = false) {
    const int isFloat = IsFloatInstance(road, arg);
    if (isFloat <= 0) return isFloat < 0 ? nullptr : Py_NewRef(arg);
    PyRef rounding = ReadRounding(road, self);
    if (!rounding) return nullptr;
    const int on = Positive(road, rounding.get());
    if (on <= 0) return on < 0 ? nullptr : Py_NewRef(arg);
    if (PyFloat_Check(arg))
        return forHost ? rounding::RoundedForHost(PyFloat_AS_DOUBLE(arg), rounding.get())
                       : rounding::RoundedDecimal(PyFloat_AS_DOUBLE(arg), rounding.get());
    // An object whose __class__ only claims float: the connector's own filter says what becomes of it.
    PyObject* argv[] = {self, arg};
    return PyObject_Vectorcall(road.method[N::kFilterArg].get(), argv, 2, nullptr);
}

// The filter that map() applies lazily to the arguments of a member call with a float among
// them, bound to the connector as self._filter_arg is.
PyObject* FilterArgPy(PyObject* self, PyObject* arg) {
    BridgeState* bridge = Bridge();
    if (!bridge || !bridge->native.ready) return PyObject_CallMethod(self, "_filter_arg", "O", arg);
    return FilterArg(bridge->native, self, arg);
}

PyMethodDef filterArgDef = {"_filter_arg", FilterArgPy, METH_O, nullptr};

// _func_in and _proc_in: the call-in names into the scope's globals and into a locals dict of the
// call's own, then what eval and exec do with the precompiled call, which runs fun(*args) in the
// "<string>" frame. New reference, or null with an error raised.
PyObject* CallIn(const NativeRoad& road, const Found& f, bool exec, PyObject* fun, PyObject* args) {
    PyObject* const g = f.globals.get();
    PyObject* const callId = road.callId.get();
    PyObject* const argsId = road.argsId.get();
    PyObject* const code = road.code[exec].get();
    if (PyDict_SetItem(g, argsId, args) < 0 || PyDict_SetItem(g, callId, fun) < 0) return nullptr;
    PyRef locals = PyRef::steal(PyDict_New());
    if (!locals || PyDict_SetItem(locals.get(), callId, fun) < 0 || PyDict_SetItem(locals.get(), argsId, args) < 0)
        return nullptr;
    const int present = PyDict_Contains(g, Name(road, N::kBuiltins));
    if (present < 0 || (present == 0 && PyDict_SetItem(g, Name(road, N::kBuiltins), road.builtins.get()) < 0))
        return nullptr;
    if (PySys_Audit("exec", "O", code) < 0) return nullptr;
    return PyEval_EvalCode(code, g, locals.get());
}

// Host records that may become a float: R4 and R8 do; a date, time or UUID is made by Python
// code of the utilities module, which is looked at as well.
bool MayHoldFloats(const HostRequest& r) {
    if (!r.params) return false;
    for (long i = 0; i < r.count; ++i) {
        switch (r.params[i].vt) {
        case VTYPE_R4:
        case VTYPE_R8:
        case VTYPE_DATE:
        case VTYPE_TM:
        case VTYPE_CLSID: return true;
        default: break;
        }
    }
    return false;
}

// _filter_args(args): with a positive rounding and a float among them, map(self._filter_arg, args);
// else args. `mayHold`: whether the elements after the first can be floats at all.
PyRef FilterArgs(const NativeRoad& road, PyObject* self, PyObject* rounding, PyObject* args, bool mayHold) {
    const int on = Positive(road, rounding);
    if (on <= 0) return on < 0 ? PyRef() : PyRef::borrow(args);
    const Py_ssize_t scanned = mayHold ? PyList_GET_SIZE(args) : 1;
    for (Py_ssize_t i = 0; i < scanned; ++i) {
        const int isFloat = IsFloatInstance(road, PyList_GET_ITEM(args, i));
        if (isFloat < 0) return PyRef();
        if (isFloat == 0) continue;
        PyRef filter = PyRef::steal(PyCFunction_NewEx(&filterArgDef, self, nullptr));
        if (!filter) return PyRef();
        return PyRef::steal(
            PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyMap_Type), filter.get(), args, nullptr));
    }
    return PyRef::borrow(args);
}

// CallAsFunc and CallAsProc: [inst] + the parameters, filtered, through the call-in names; a
// float result through the filter, a procedure's answer 1.
NativeOutcome CallMember(const NativeRoad& road, const BridgeState& bridge, const Request& q, PyObject* self,
                         PyObject* params, const HostRequest& r, PyRef* result) {
    if (params != Py_None && !PyList_CheckExact(params)) return NativeOutcome::Declined;
    Found f;
    // The filter compares the rounding natively only when it is a plain int.
    if (!Open(road, q, self, &f) || !PyLong_CheckExact(f.rounding)) return NativeOutcome::Declined;
    PyRef record;
    switch (Record(road.methodRecord, f.table.get(), r.member, bridge.objectIndexError.get(), &record)) {
    case Step::Go: break;
    case Step::Decline: return NativeOutcome::Declined;
    case Step::Raise: return NativeOutcome::Raised;
    }
    // From here on the road runs to its end.
    PyRef inst = PyRef::borrow(PyTuple_GET_ITEM(record.get(), road.methodRecord.at[0]));
    PyRef fun = PyRef::borrow(PyTuple_GET_ITEM(record.get(), road.methodRecord.at[1]));
    const Py_ssize_t n = params == Py_None ? 0 : PyList_GET_SIZE(params);
    PyRef args = PyRef::steal(PyList_New(1 + n));
    if (!args) return NativeOutcome::Raised;
    PyList_SET_ITEM(args.get(), 0, PyRef(inst).release());
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(args.get(), 1 + i, Py_NewRef(PyList_GET_ITEM(params, i)));
    PyRef handed = FilterArgs(road, self, f.rounding, args.get(), MayHoldFloats(r));
    if (!handed) return NativeOutcome::Raised;
    PyRef answer = PyRef::steal(CallIn(road, f, q.call == BridgeCall::CallAsProc, fun.get(), handed.get()));
    if (!answer) return NativeOutcome::Raised;
    if (q.call == BridgeCall::CallAsProc) {
        *result = PyRef::steal(PyLong_FromLong(1));
    } else {
        const int isFloat = IsFloatInstance(road, answer.get());
        if (isFloat < 0) return NativeOutcome::Raised;
        *result = isFloat ? PyRef::steal(FilterArg(road, self, answer.get(), true)) : std::move(answer);
    }
    return *result ? NativeOutcome::Answered : NativeOutcome::Raised;
}

// GetPropVal and SetPropVal: the accessor through the call-in names with (inst,) or
// (inst, filtered value), its answer through the filter.
NativeOutcome CallProperty(const NativeRoad& road, const BridgeState& bridge, const Request& q, PyObject* self,
                           PyObject* value, const HostRequest& r, PyRef* result) {
    Found f;  // the rounding is read by the filter when it meets a float
    if (!Open(road, q, self, &f)) return NativeOutcome::Declined;
    PyRef record;
    switch (Record(road.propertyRecord, f.table.get(), r.member, bridge.objectIndexError.get(), &record)) {
    case Step::Go: break;
    case Step::Decline: return NativeOutcome::Declined;
    case Step::Raise: return NativeOutcome::Raised;
    }
    const NativeRecord& kind = road.propertyRecord;
    PyRef inst = PyRef::borrow(PyTuple_GET_ITEM(record.get(), kind.at[0]));
    PyRef accessor = PyRef::borrow(PyTuple_GET_ITEM(record.get(), kind.at[value ? 2 : 1]));
    PyRef args;
    if (value) {
        PyRef filtered = PyRef::steal(FilterArg(road, self, value));
        if (!filtered) return NativeOutcome::Raised;
        args = PyRef::steal(PyTuple_Pack(2, inst.get(), filtered.get()));
    } else {
        args = PyRef::steal(PyTuple_Pack(1, inst.get()));
    }
    if (!args) return NativeOutcome::Raised;
    PyRef answer = PyRef::steal(CallIn(road, f, false, accessor.get(), args.get()));
    if (!answer) return NativeOutcome::Raised;
    *result = PyRef::steal(FilterArg(road, self, answer.get(), true));
    return *result ? NativeOutcome::Answered : NativeOutcome::Raised;
}

// --- what the import notes ---------------------------------------------------------------

PyRef TypeAttr(PyObject* module, const char* attr) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(module, attr));
    if (value && !PyType_Check(value.get())) return PyRef();
    return value;
}

// The places and descriptors of `fields` (null-terminated names) in a namedtuple type.
bool NoteRecord(PyObject* module, const char* attr, const char* const* fields, NativeRecord* kind) {
    kind->type = TypeAttr(module, attr);
    if (!kind->type || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(kind->type.get()), &PyTuple_Type))
        return false;
    PyRef all = PyRef::steal(PyObject_GetAttrString(kind->type.get(), "_fields"));
    if (!all || !PyTuple_Check(all.get())) return false;
    kind->size = PyTuple_GET_SIZE(all.get());
    for (kind->fields = 0; fields[kind->fields]; ++kind->fields) {
        if (kind->fields == NativeRecord::kMaxFields) return false;
        PyRef name = PyRef::steal(PyUnicode_InternFromString(fields[kind->fields]));
        if (!name) return false;
        const Py_ssize_t at = PySequence_Index(all.get(), name.get());
        PyObject* descriptor = pycompat::TypeLookup(reinterpret_cast<PyTypeObject*>(kind->type.get()), name.get());
        if (at < 0 || !descriptor) return false;
        kind->at[kind->fields] = at;
        kind->descriptor[kind->fields] = PyRef::borrow(descriptor);
        kind->name[kind->fields] = name;
    }
    return true;
}

bool Prepare(NativeRoad* road, PyObject* module) {
    for (int i = 0; i < NativeRoad::kNameCount; ++i)
        if (!(road->name[i] = PyRef::steal(PyUnicode_InternFromString(kNameText[i])))) return false;
    road->connectorType = TypeAttr(module, "TarvoConnector");
    road->scopeType = TypeAttr(module, "ScopeInfo");
    if (!road->connectorType || !road->scopeType) return false;
    for (int i = 0; i < NativeRoad::kMethodCount; ++i) {
        PyObject* f = pycompat::TypeLookup(reinterpret_cast<PyTypeObject*>(road->connectorType.get()),
                                           road->name[i].get());
        if (!f || !PyFunction_Check(f)) return false;
        road->method[i] = PyRef::borrow(f);
    }
    static const char* const methodFields[] = {"inst", "method", nullptr};
    static const char* const propertyFields[] = {"inst", "getr", "setr", nullptr};
    if (!NoteRecord(module, "MethInfoRec", methodFields, &road->methodRecord) ||
        !NoteRecord(module, "PropInfoRec", propertyFields, &road->propertyRecord))
        return false;
    // The globals the connector's methods run with.
    PyObject* const moduleGlobals = PyFunction_GetGlobals(road->method[N::kCallAsFunc].get());  // borrowed
    PyObject* builtins = moduleGlobals ? Item(moduleGlobals, road->name[N::kBuiltins].get()) : nullptr;
    if (builtins && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
    if (!builtins || !PyDict_Check(builtins)) return false;
    road->builtins = PyRef::borrow(builtins);
    // The precompiled call and the call-in names, as the module made them.
    PyObject* eval = Item(moduleGlobals, road->name[N::kCoEval].get());
    PyObject* exec = Item(moduleGlobals, road->name[N::kCoExec].get());
    PyObject* callId = Item(moduleGlobals, road->name[N::kCallId].get());
    PyObject* argsId = Item(moduleGlobals, road->name[N::kArgsId].get());
    for (PyObject* code : {eval, exec})
        if (!code || !PyCode_Check(code) || PyCode_GetNumFree(reinterpret_cast<PyCodeObject*>(code)) != 0) return false;
    if (!callId || !PyUnicode_CheckExact(callId) || !argsId || !PyUnicode_CheckExact(argsId)) return false;
    road->code[0] = PyRef::borrow(eval);
    road->code[1] = PyRef::borrow(exec);
    road->callId = PyRef::borrow(callId);
    road->argsId = PyRef::borrow(argsId);
    road->objectClass = PyRef::borrow(pycompat::TypeLookup(&PyBaseObject_Type, road->name[N::kClass].get()));
    road->zero = PyRef::steal(PyLong_FromLong(0));
    return road->objectClass && road->zero;
}

}  // namespace

bool PrepareNativeRoad(NativeRoad* road, PyObject* connectorModule) {
    road->ready = Prepare(road, connectorModule);
    // A connector module of another shape is served by its own methods.
    if (!road->ready) PyErr_Clear();
    return road->ready;
}

NativeOutcome DispatchNatively(BridgeCall call, PyObject* const* argv, std::size_t nargs, const HostRequest& request,
                               PyRef* result) {
    const BridgeState* bridge = Bridge();
    const Request* q = RequestOf(call);
    if (!bridge || !q || nargs != q->nargs) return NativeOutcome::Declined;
    const NativeRoad& road = bridge->native;
    if (!road.ready || !road.on) return NativeOutcome::Declined;
    switch (call) {
    case BridgeCall::CallAsFunc: return CallMember(road, *bridge, *q, argv[0], argv[3], request, result);
    case BridgeCall::CallAsProc: return CallMember(road, *bridge, *q, argv[0], argv[2], request, result);
    case BridgeCall::GetPropVal: return CallProperty(road, *bridge, *q, argv[0], nullptr, request, result);
    case BridgeCall::SetPropVal: return CallProperty(road, *bridge, *q, argv[0], argv[2], request, result);
    default: return NativeOutcome::Declined;
    }
}
