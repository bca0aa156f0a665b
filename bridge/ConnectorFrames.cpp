// The connector's frames of the hot requests: found once on a stand-in at the first failure, made
// again per failure.
#include "bridge/ConnectorFrames.h"

#include "support/PyErrors.h"

#include <frameobject.h>  // PyFrame_New

namespace {

// Run with the connector module as `ct`; leaves `sites`, in the order of ConnectorSite. The
// stand-in connector's tables hold one member and one property of the stand-in functions; its
// rounding is 0, so nothing but its own filter looks at a float.
constexpr const char* kStandIn = R"(
class _Stop(Exception):
    pass

_marked = float("1.5")

def _fail(*args):
    raise _Stop

def _marked_answer(*args):
    return _marked

def _classless_answer(*args):
    return _Classless()

class _Classless:
    @property
    def __class__(self):
        raise _Stop

def _picky(arg):
    if arg is _marked:
        raise _Stop
    return arg

class _Refusing:
    """A key of the scope's globals that refuses the call-in name it looks like."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        raise _Stop

def _connector(method=None, getr=None, setr=None, refuse=None):
    scope = object.__new__(ct.ScopeInfo)
    scope.globals = {} if refuse is None else {_Refusing(refuse): None}
    scope.methods = [ct.MethInfoRec(None, 0, (), True, None, method)]
    scope.properties = [ct.PropInfoRec(None, setr, getr, None)]
    conn = object.__new__(ct.TarvoConnector)
    conn.rounding = 0
    conn.current_scope = scope
    conn._filter_arg = _picky
    return conn

_T = ct.TarvoConnector
_outer = {f.__code__ for f in (_T.CallAsFunc, _T.CallAsProc, _T.GetPropVal, _T.SetPropVal, _T._func_in, _T._proc_in)}

def _frames(run):
    try:
        run()
    except _Stop as e:
        tb = e.__traceback__
    else:
        raise RuntimeError("the stand-in request did not fail")
    while tb is not None and tb.tb_frame.f_code not in _outer:
        tb = tb.tb_next
    found = []
    while tb is not None and tb.tb_frame.f_code in _outer:
        found.append((tb.tb_frame.f_code, tb.tb_lasti, tb.tb_lineno))
        tb = tb.tb_next
    return tuple(found)

_names = (ct.l_args_id, ct.l_call_id)

sites = (
    *(_frames(lambda: _connector(method=_fail, refuse=n).CallAsFunc(0, None, [])) for n in _names),
    _frames(lambda: _connector(method=_fail).CallAsFunc(0, None, [])),
    _frames(lambda: _connector(method=_classless_answer).CallAsFunc(0, None, [])),
    _frames(lambda: _connector(method=_marked_answer).CallAsFunc(0, None, [])),
    *(_frames(lambda: _connector(method=_fail, refuse=n).CallAsProc(0, [])) for n in _names),
    _frames(lambda: _connector(method=_fail).CallAsProc(0, [])),
    *(_frames(lambda: _connector(getr=_fail, refuse=n).GetPropVal(0, None)) for n in _names),
    _frames(lambda: _connector(getr=_fail).GetPropVal(0, None)),
    _frames(lambda: _connector(getr=_marked_answer).GetPropVal(0, None)),
    *(_frames(lambda: _connector(setr=_fail, refuse=n).SetPropVal(0, 1)) for n in _names),
    _frames(lambda: _connector(setr=_fail).SetPropVal(0, 1)),
    _frames(lambda: _connector(setr=_marked_answer).SetPropVal(0, 1)),
)
)";

// One site's frames: a tuple of (code, int, int), each code of a function of the connector.
bool SoundSite(PyObject* site) {
    if (!PyTuple_CheckExact(site) || PyTuple_GET_SIZE(site) == 0) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(site); ++i) {
        PyObject* entry = PyTuple_GET_ITEM(site, i);
        if (!PyTuple_CheckExact(entry) || PyTuple_GET_SIZE(entry) != 3 || !PyCode_Check(PyTuple_GET_ITEM(entry, 0)) ||
            !PyLong_CheckExact(PyTuple_GET_ITEM(entry, 1)) || !PyLong_CheckExact(PyTuple_GET_ITEM(entry, 2)))
            return false;
    }
    return true;
}

// The sites' frames of the connector's module; false with an error raised when they are not
// found, as in a module of another shape.
bool FindFrames(const ConnectorFrames& frames) {
    PyObject* const connectorModule = frames.module.get();
    if (!connectorModule) {
        PyErr_SetString(PyExc_RuntimeError, "the connector's module is not known");
        return false;
    }
    PyRef space = PyRef::steal(PyDict_New());
    if (!space || PyDict_SetItemString(space.get(), "__builtins__", PyEval_GetBuiltins()) < 0 ||
        PyDict_SetItemString(space.get(), "ct", connectorModule) < 0)
        return false;
    PyRef code = PyRef::steal(Py_CompileString(kStandIn, "<TarvoNative connector frames>", Py_file_input));
    if (!code) return false;
    PyRef ran = PyRef::steal(PyEval_EvalCode(code.get(), space.get(), space.get()));
    if (!ran) return false;
    PyObject* sites = PyDict_GetItemString(space.get(), "sites");  // borrowed from our own dict
    if (!sites || !PyTuple_CheckExact(sites) || PyTuple_GET_SIZE(sites) != kConnectorSiteCount) {
        PyErr_SetString(PyExc_RuntimeError, "the connector's frames were not found");
        return false;
    }
    for (int i = 0; i < kConnectorSiteCount; ++i) {
        if (!SoundSite(PyTuple_GET_ITEM(sites, i))) {
            PyErr_Format(PyExc_RuntimeError, "the connector's frames of step %d were not found", i);
            return false;
        }
    }
    PyRef globals = PyRef::steal(PyObject_GetAttrString(connectorModule, "__dict__"));
    if (!globals) return false;
    // The stand-in's Python code may have let another thread find them meanwhile: the first
    // found are kept, as a failure under way may be reading them.
    if (frames.found) return true;
    for (int i = 0; i < kConnectorSiteCount; ++i) frames.at[i] = PyRef::borrow(PyTuple_GET_ITEM(sites, i));
    frames.globals = std::move(globals);
    frames.found = true;
    return true;
}

}  // namespace

void NoteConnectorModule(ConnectorFrames* frames, PyObject* connectorModule) {
    frames->module = PyRef::borrow(connectorModule);
}

void AddConnectorFrames(const ConnectorFrames& frames, ConnectorSite site) {
    if (!PyErr_Occurred()) return;
    PyRef raised = TakeRaised();
    // Found with the failure's error put aside, so that the stand-in's own errors leave it as it was.
    if (!frames.found && !FindFrames(frames)) PyErr_Clear();  // the error travels without them
    PyObject* const entries = frames.at[static_cast<int>(site)].get();
    if (!entries) {
        Reraise(std::move(raised));
        return;
    }
    PyRef tb = PyRef::steal(PyException_GetTraceback(raised.get()));
    bool made = true;
    for (Py_ssize_t i = PyTuple_GET_SIZE(entries) - 1; i >= 0 && made; --i) {
        PyObject* entry = PyTuple_GET_ITEM(entries, i);
        PyRef frame = PyRef::steal(reinterpret_cast<PyObject*>(
            PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(PyTuple_GET_ITEM(entry, 0)),
                        frames.globals.get(), nullptr)));
        PyRef outer = frame ? PyRef::steal(PyObject_CallFunction(
                                  reinterpret_cast<PyObject*>(&PyTraceBack_Type), "OOOO", tb ? tb.get() : Py_None,
                                  frame.get(), PyTuple_GET_ITEM(entry, 1), PyTuple_GET_ITEM(entry, 2)))
                            : PyRef();
        made = static_cast<bool>(outer);
        if (made) tb = std::move(outer);
    }
    if (!made) {
        PyErr_Clear();  // the error travels as it was
    } else {
        PyException_SetTraceback(raised.get(), tb.get());
    }
    Reraise(std::move(raised));
}
