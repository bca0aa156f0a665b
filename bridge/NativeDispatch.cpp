// The four hot requests made natively, as TarvoConnector's CallAsFunc, CallAsProc, GetPropVal
// and SetPropVal (with _func_in, _proc_in, _filter_args and _filter_arg) make them.
//
// The road is open when everything those methods look up is what the connector module made:
// the connector's own class whose methods are the ones noted at import and which the instance
// does not shadow, the stock scope and record types, the precompiled call. It decides that before
// any Python code runs, reading the dictionaries without a lookup (a key's __eq__ is Python code),
// and declines otherwise; a step before the member that cannot be made without Python code, or
// fails, declines as well, so nothing runs twice. From the member on it runs to the end as the
// Python does, with its lookups, its order of steps and its exceptions, and a failed step's
// traceback gets the connector's frames that the step runs in (ConnectorFrames.h). Every
// reference it uses across Python code is owned.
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

enum class Float { No, Yes, Unknown };

// isinstance(o, float) as the builtin answers it, where no Python code has to run for the answer.
Float FloatTest(const NativeRoad& road, PyObject* o) {
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyFloat_Type) return Float::Yes;
    // The built-in classes of host values, whose __class__ nobody can change.
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type || o == Py_None) return Float::No;
    if (PyType_IsSubtype(type, &PyFloat_Type)) return Float::Yes;
    // Read the ordinary way, __class__ is the object's own type, which is no float.
    if (type->tp_getattro == PyObject_GenericGetAttr &&
        pycompat::TypeLookup(type, Name(road, N::kClass)) == road.objectClass.get())
        return Float::No;
    return Float::Unknown;  // its __class__ says, which is Python code
}

// isinstance(o, float) as the builtin answers it: 1, 0, or -1 with an error raised.
int IsFloatInstance(const NativeRoad& road, PyObject* o) {
    switch (FloatTest(road, o)) {
    case Float::Yes: return 1;
    case Float::No: return 0;
    case Float::Unknown: break;
    }
    return PyObject_IsInstance(o, reinterpret_cast<PyObject*>(&PyFloat_Type));
}

// Whether a dict key is one of the road's names as a lookup would tell: a name set as an
// attribute is an interned str, the one object of its text, so any other interned str is another
// name. A key of any other kind could only be told apart by its __eq__, which is Python code
// that may change what the road holds: the road never looks one up.
bool PlainKey(PyObject* key) { return PyUnicode_CheckExact(key) && PyUnicode_CHECK_INTERNED(key); }

// What the connector's instance dict holds for the road, read in one pass without a lookup.
struct ConnectorDict {
    PyRef scope, rounding;  // owned: Python code run later may drop what the dict held
    bool plain = false;     // only plain keys, and none that shadows a method the step looks up
};

// `methods`: the connector methods the step looks up on the instance, which an instance
// attribute of their name would replace.
ConnectorDict ReadConnectorDict(const NativeRoad& road, PyObject* self, const N* methods, int methodCount) {
    ConnectorDict found;
    PyTypeObject* const connectorType = reinterpret_cast<PyTypeObject*>(road.connectorType.get());
    if (Py_TYPE(self) != connectorType || connectorType->tp_getattro != PyObject_GenericGetAttr) return found;
    // Instance attributes: nothing of their names on the class may take precedence.
    if (pycompat::TypeLookup(connectorType, Name(road, N::kCurrentScope)) ||
        pycompat::TypeLookup(connectorType, Name(road, N::kRounding)))
        return found;
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict) {
        PyErr_Clear();  // no dict: getattr would raise; the connector's methods say what
        return found;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) {
        if (!PlainKey(key)) return ConnectorDict();
        if (key == Name(road, N::kRounding)) {
            found.rounding = PyRef::borrow(value);
        } else if (key == Name(road, N::kCurrentScope)) {
            found.scope = PyRef::borrow(value);
        } else {
            for (int m = 0; m < methodCount; ++m)
                if (key == Name(road, methods[m])) return ConnectorDict();  // the instance's own would run
        }
    }
    found.plain = true;
    return found;
}

// What an open road has found, before it runs anything. Owned: running Python may drop what the
// dictionaries held.
struct Found {
    PyRef table;     // scope.methods or scope.properties
    PyRef globals;   // scope.globals
    PyRef rounding;  // self.rounding as it was before anything ran
};

// Whether the road is open for the request on this connector: everything the Python method
// would look up is what the connector module made, found without running Python code.
bool Open(const NativeRoad& road, const Request& q, PyObject* self, Found* f) {
    PyTypeObject* const connectorType = reinterpret_cast<PyTypeObject*>(road.connectorType.get());
    for (int i = 0; i < q.methodCount; ++i)
        if (pycompat::TypeLookup(connectorType, Name(road, q.methods[i])) != road.method[q.methods[i]].get())
            return false;
    ConnectorDict connector = ReadConnectorDict(road, self, q.methods, q.methodCount);
    if (!connector.plain || !connector.scope || !connector.rounding) return false;
    PyObject* const scope = connector.scope.get();
    PyTypeObject* const scopeType = reinterpret_cast<PyTypeObject*>(road.scopeType.get());
    PyObject* const tableName = Name(road, q.member ? N::kMethods : N::kProperties);
    PyObject* const globalsName = Name(road, N::kGlobals);
    if (Py_TYPE(scope) != scopeType || scopeType->tp_getattro != PyObject_GenericGetAttr ||
        pycompat::TypeLookup(scopeType, tableName) || pycompat::TypeLookup(scopeType, globalsName))
        return false;
    PyRef scopeDict = PyRef::steal(PyObject_GenericGetDict(scope, nullptr));
    if (!scopeDict) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(scopeDict.get(), &pos, &key, &value)) {
        if (!PlainKey(key)) return false;
        if (key == tableName)
            f->table = PyRef::borrow(value);
        else if (key == globalsName)
            f->globals = PyRef::borrow(value);
    }
    // eval and exec insist on a dict; one of another class could see its items set.
    if (!f->table || !PyList_CheckExact(f->table.get()) || !f->globals || !PyDict_CheckExact(f->globals.get()))
        return false;
    f->rounding = std::move(connector.rounding);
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

// A plain int rounding > 0.
bool PositiveInt(PyObject* rounding) {
    int overflow = 0;
    const long places = PyLong_AsLongAndOverflow(rounding, &overflow);
    return overflow > 0 || (overflow == 0 && places > 0);
}

// self.rounding as _filter_arg reads it once member code runs: from the instance dict of the
// stock class, which has nothing of that name, by a lookup (a key's __eq__ may run, as in the
// connector's own lookup). Owned; null, with no error raised, where getattr would do more.
PyRef RoundingLookedUp(const NativeRoad& road, PyObject* self) {
    PyTypeObject* const connectorType = reinterpret_cast<PyTypeObject*>(road.connectorType.get());
    if (Py_TYPE(self) != connectorType || connectorType->tp_getattro != PyObject_GenericGetAttr ||
        pycompat::TypeLookup(connectorType, Name(road, N::kRounding)))
        return PyRef();
    PyRef dict = PyRef::steal(PyObject_GenericGetDict(self, nullptr));
    PyRef value = dict ? PyRef::borrow(PyDict_GetItemWithError(dict.get(), Name(road, N::kRounding))) : PyRef();
    if (!value) PyErr_Clear();  // the connector's filter says what becomes of it
    return value;
}

// The filter natively: a float arg as round(Decimal(arg), self.rounding).normalize() while
// self.rounding is a positive int; anything else that is no float as it is. New reference; null
// with no error raised where only the connector's own filter can tell (also when the native
// rounding failed: it ran no Python code, so the connector's filter may run in its place and
// raise what it raises). `roundingBefore`: self.rounding as the road found it before anything
// ran (no Python code may run yet); null: looked up now. A result that only goes on to the host (`forHost`) may come as
// the float the host would read from that Decimal: nothing in Python sees it.
PyObject* NativeFilter(const NativeRoad& road, PyObject* self, PyObject* arg, PyObject* roundingBefore,
                       bool forHost = false) {
    const Float isFloat = FloatTest(road, arg);
    if (isFloat == Float::No) return Py_NewRef(arg);
    if (isFloat == Float::Unknown || !PyFloat_CheckExact(arg)) return nullptr;
    PyRef rounding = roundingBefore ? PyRef::borrow(roundingBefore) : RoundingLookedUp(road, self);
    if (!rounding || !PyLong_CheckExact(rounding.get())) return nullptr;
    if (!PositiveInt(rounding.get())) return Py_NewRef(arg);
    PyObject* rounded = forHost ? rounding::RoundedForHost(PyFloat_AS_DOUBLE(arg), rounding.get())
                                : rounding::RoundedDecimal(PyFloat_AS_DOUBLE(arg), rounding.get());
    if (!rounded) PyErr_Clear();
    return rounded;
}

// _filter_arg(self, arg) of the connector as the road noted it, once member code runs: natively
// where it can be, the connector's own function otherwise, whose frame a failure then shows.
// New reference.
PyObject* FilterArg(const NativeRoad& road, PyObject* self, PyObject* arg, bool forHost = false) {
    if (PyObject* filtered = NativeFilter(road, self, arg, nullptr, forHost)) return filtered;
    PyObject* argv[] = {self, arg};
    return PyObject_Vectorcall(road.method[N::kFilterArg].get(), argv, 2, nullptr);
}

// self._filter_arg(arg) looked up after the member: the noted filter while the class still has
// it, else whatever the lookup finds. (One set on the connector object during the member is not
// looked for: docs/guide.md.)
PyObject* FilterArgLookedUp(const NativeRoad& road, PyObject* self, PyObject* arg, bool forHost) {
    PyTypeObject* const connectorType = reinterpret_cast<PyTypeObject*>(road.connectorType.get());
    if (Py_TYPE(self) == connectorType &&
        pycompat::TypeLookup(connectorType, Name(road, N::kFilterArg)) == road.method[N::kFilterArg].get())
        return FilterArg(road, self, arg, forHost);
    return PyObject_CallMethodOneArg(self, Name(road, N::kFilterArg), arg);
}

// The filter that map() applies lazily to the arguments of a member call with a float among
// them, bound to the connector as self._filter_arg is.
PyObject* FilterArgPy(PyObject* self, PyObject* arg) {
    BridgeState* bridge = Bridge();
    if (!bridge || !bridge->native.ready) return PyObject_CallMethod(self, "_filter_arg", "O", arg);
    return FilterArg(bridge->native, self, arg);
}

PyMethodDef filterArgDef = {"_filter_arg", FilterArgPy, METH_O, nullptr};

// What eval and exec do with the precompiled call and a locals dict of the call's own holding the
// call-in names. New reference, or null with an error raised.
PyObject* CallInNames(const NativeRoad& road, PyObject* g, PyObject* code, PyObject* fun, PyObject* args) {
    PyRef locals = PyRef::steal(PyDict_New());
    if (!locals || PyDict_SetItem(locals.get(), road.callId.get(), fun) < 0 ||
        PyDict_SetItem(locals.get(), road.argsId.get(), args) < 0)
        return nullptr;
    const int present = PyDict_Contains(g, Name(road, N::kBuiltins));
    if (present < 0 || (present == 0 && PyDict_SetItem(g, Name(road, N::kBuiltins), road.builtins.get()) < 0))
        return nullptr;
    if (PySys_Audit("exec", "O", code) < 0) return nullptr;
    return PyEval_EvalCode(code, g, locals.get());
}

// The connector's steps of a request from the call-in names on: its first site and the next ones
// in the order of ConnectorSite.
ConnectorSite SiteOf(ConnectorSite first, int step) {
    return static_cast<ConnectorSite>(static_cast<int>(first) + step);
}

// _func_in and _proc_in: the call-in names into the scope's globals and into a locals dict of the
// call's own, then what eval and exec do with the precompiled call, which runs fun(*args) in the
// "<string>" frame. New reference, or null with an error raised and the connector's frames of the
// failed step, whose sites follow `first` (the args name, the call name, the call).
PyObject* CallIn(const NativeRoad& road, const Found& f, bool exec, PyObject* fun, PyObject* args,
                 ConnectorSite first) {
    PyObject* const g = f.globals.get();
    PyObject* const callId = road.callId.get();
    PyObject* const argsId = road.argsId.get();
    PyObject* const code = road.code[exec].get();
    PyObject* answer = nullptr;
    int step = 0;  // the step under way, as the sites follow `first`
    if (PyDict_SetItem(g, argsId, args) == 0) {
        step = 1;
        if (PyDict_SetItem(g, callId, fun) == 0) {
            step = 2;
            answer = CallInNames(road, g, code, fun, args);
        }
    }
    if (!answer) AddConnectorFrames(road.frames, SiteOf(first, step));
    return answer;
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

// _filter_args(args): with a positive rounding (a plain int) and a float among them,
// map(self._filter_arg, args); else args. `mayHold`: whether the elements after the first can be
// floats at all. Null, with no error raised, where Python code would have to say whether an
// argument is a float: the connector's methods run instead.
PyRef FilterArgs(const NativeRoad& road, PyObject* self, PyObject* rounding, PyObject* args, bool mayHold) {
    if (!PositiveInt(rounding)) return PyRef::borrow(args);
    const Py_ssize_t scanned = mayHold ? PyList_GET_SIZE(args) : 1;
    for (Py_ssize_t i = 0; i < scanned; ++i) {
        const Float isFloat = FloatTest(road, PyList_GET_ITEM(args, i));
        if (isFloat == Float::Unknown) return PyRef();
        if (isFloat == Float::No) continue;
        PyRef filter = PyRef::steal(PyCFunction_NewEx(&filterArgDef, self, nullptr));
        PyRef mapped = filter ? PyRef::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyMap_Type),
                                                                          filter.get(), args, nullptr))
                              : PyRef();
        if (!mapped) PyErr_Clear();  // nothing has run: the connector's methods say what fails
        return mapped;
    }
    return PyRef::borrow(args);
}

// A failed step after the member has run: the error, with the frames of the connector's methods
// that the step runs in.
NativeOutcome Raised(const NativeRoad& road, ConnectorSite site) {
    AddConnectorFrames(road.frames, site);
    return NativeOutcome::Raised;
}

// CallAsFunc and CallAsProc: [inst] + the parameters, filtered, through the call-in names; a
// float result through the filter, a procedure's answer 1.
NativeOutcome CallMember(const NativeRoad& road, const BridgeState& bridge, const Request& q, PyObject* self,
                         PyObject* params, const HostRequest& r, PyRef* result) {
    if (params != Py_None && !PyList_CheckExact(params)) return NativeOutcome::Declined;
    Found f;
    // The filter compares the rounding natively only when it is a plain int.
    if (!Open(road, q, self, &f) || !PyLong_CheckExact(f.rounding.get())) return NativeOutcome::Declined;
    PyRef record;
    switch (Record(road.methodRecord, f.table.get(), r.member, bridge.objectIndexError.get(), &record)) {
    case Step::Go: break;
    case Step::Decline: return NativeOutcome::Declined;
    case Step::Raise: return NativeOutcome::Raised;
    }
    PyRef inst = PyRef::borrow(PyTuple_GET_ITEM(record.get(), road.methodRecord.at[0]));
    PyRef fun = PyRef::borrow(PyTuple_GET_ITEM(record.get(), road.methodRecord.at[1]));
    const Py_ssize_t n = params == Py_None ? 0 : PyList_GET_SIZE(params);
    PyRef args = PyRef::steal(PyList_New(1 + n));
    if (!args) {
        PyErr_Clear();
        return NativeOutcome::Declined;
    }
    PyList_SET_ITEM(args.get(), 0, PyRef(inst).release());
    for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(args.get(), 1 + i, Py_NewRef(PyList_GET_ITEM(params, i)));
    PyRef handed = FilterArgs(road, self, f.rounding.get(), args.get(), MayHoldFloats(r));
    if (!handed) return NativeOutcome::Declined;
    // From here on the road runs to its end: the member runs once.
    const bool proc = q.call == BridgeCall::CallAsProc;
    PyRef answer = PyRef::steal(CallIn(road, f, proc, fun.get(), handed.get(),
                                       proc ? ConnectorSite::ProcArgsName : ConnectorSite::FuncArgsName));
    if (!answer) return NativeOutcome::Raised;
    if (proc) {
        *result = PyRef::steal(PyLong_FromLong(1));
        return *result ? NativeOutcome::Answered : NativeOutcome::Raised;
    }
    const int isFloat = IsFloatInstance(road, answer.get());
    if (isFloat < 0) return Raised(road, ConnectorSite::FuncResultTest);
    if (!isFloat) {
        *result = std::move(answer);
        return NativeOutcome::Answered;
    }
    *result = PyRef::steal(FilterArgLookedUp(road, self, answer.get(), true));
    return *result ? NativeOutcome::Answered : Raised(road, ConnectorSite::FuncResultFilter);
}

// GetPropVal and SetPropVal: the accessor through the call-in names with (inst,) or
// (inst, filtered value), its answer through the filter (looked up before the accessor ran, as
// the connector's `self._filter_arg(eval(...))` does).
NativeOutcome CallProperty(const NativeRoad& road, const BridgeState& bridge, const Request& q, PyObject* self,
                           PyObject* value, const HostRequest& r, PyRef* result) {
    Found f;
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
        PyRef filtered = PyRef::steal(NativeFilter(road, self, value, f.rounding.get()));
        if (!filtered) return NativeOutcome::Declined;  // nothing has run: the connector's filter says
        args = PyRef::steal(PyTuple_Pack(2, inst.get(), filtered.get()));
    } else {
        args = PyRef::steal(PyTuple_Pack(1, inst.get()));
    }
    if (!args) {
        PyErr_Clear();
        return NativeOutcome::Declined;
    }
    const bool set = value != nullptr;
    PyRef answer = PyRef::steal(CallIn(road, f, false, accessor.get(), args.get(),
                                       set ? ConnectorSite::SetArgsName : ConnectorSite::GetArgsName));
    if (!answer) return NativeOutcome::Raised;
    *result = PyRef::steal(FilterArg(road, self, answer.get(), true));
    if (*result) return NativeOutcome::Answered;
    return Raised(road, set ? ConnectorSite::SetResultFilter : ConnectorSite::GetResultFilter);
}

// --- what the import notes ---------------------------------------------------------------

// dict[key], owned, or null; a lookup that raises counts as a miss (the road stays closed).
PyRef Item(PyObject* dict, PyObject* key) {
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(dict, key));
    if (!value) PyErr_Clear();
    return value;
}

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
    // The globals the connector's methods run with; each value owned as it is found.
    PyObject* const moduleGlobals = PyFunction_GetGlobals(road->method[N::kCallAsFunc].get());  // borrowed
    if (!moduleGlobals) return false;
    PyRef builtins = Item(moduleGlobals, road->name[N::kBuiltins].get());
    if (builtins && PyModule_Check(builtins.get())) builtins = PyRef::borrow(PyModule_GetDict(builtins.get()));
    if (!builtins || !PyDict_Check(builtins.get())) return false;
    road->builtins = builtins;
    // The precompiled call and the call-in names, as the module made them.
    PyRef eval = Item(moduleGlobals, road->name[N::kCoEval].get());
    PyRef exec = Item(moduleGlobals, road->name[N::kCoExec].get());
    PyRef callId = Item(moduleGlobals, road->name[N::kCallId].get());
    PyRef argsId = Item(moduleGlobals, road->name[N::kArgsId].get());
    for (const PyRef& code : {eval, exec})
        if (!code || !PyCode_Check(code.get()) || PyCode_GetNumFree(reinterpret_cast<PyCodeObject*>(code.get())) != 0)
            return false;
    if (!callId || !PyUnicode_CheckExact(callId.get()) || !argsId || !PyUnicode_CheckExact(argsId.get())) return false;
    road->code[0] = eval;
    road->code[1] = exec;
    road->callId = callId;
    road->argsId = argsId;
    road->objectClass = PyRef::borrow(pycompat::TypeLookup(&PyBaseObject_Type, road->name[N::kClass].get()));
    if (!road->objectClass) return false;
    NoteConnectorModule(&road->frames, module);
    return true;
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
