// The frames of TarvoConnector's methods that a traceback shows when a step of a hot request
// fails on the connector's road, so the native road's tracebacks show them too: which request
// and which step failed, with the line and the carets of the method's own code.
#pragma once

#include "support/PyRef.h"

// The steps of the four requests that the native road runs outside any connector frame. The
// call-in names go into the scope's globals one at a time (a key there may refuse them), then the
// member runs.
enum class ConnectorSite {
    FuncArgsName,      // CallAsFunc, in _func_in: g[l_args_id] = args
    FuncCallName,      //   g[l_call_id] = fun
    FuncCall,          //   the member, through eval
    FuncResultTest,    // CallAsFunc: isinstance(result, float)
    FuncResultFilter,  // CallAsFunc: self._filter_arg(result)
    ProcArgsName,      // CallAsProc, in _proc_in: the same three steps
    ProcCallName,
    ProcCall,
    GetArgsName,  // GetPropVal: the same three steps
    GetCallName,
    GetCall,
    GetResultFilter,  // GetPropVal: self._filter_arg of its answer
    SetArgsName,      // SetPropVal: the same three steps
    SetCallName,
    SetCall,
    SetResultFilter,  // SetPropVal: self._filter_arg of its answer
};
constexpr int kConnectorSiteCount = static_cast<int>(ConnectorSite::SetResultFilter) + 1;

// Each site's frames, outermost first, as (code, tb_lasti, tb_lineno) of the connector's own
// functions, and the globals they run with. They are found at the first failure, not at the
// bridge's import: finding them runs the connector's methods, a cost every start-up would pay for
// something only a failing step needs. Found once under the interpreter lock and kept as found.
struct ConnectorFrames {
    PyRef module;  // the connector's module, whose methods are run to find them
    mutable PyRef at[kConnectorSiteCount];
    mutable PyRef globals;
    mutable bool found = false;
};

// Keeps the connector's module, for the frames to be found at the first failure.
void NoteConnectorModule(ConnectorFrames* frames, PyObject* connectorModule);

// Puts the site's frames before the traceback of the raised error, as the connector's methods
// would have had them; the error travels without them when they cannot be found or made. At the
// first failure, finds them first: runs the connector's four methods on a stand-in connector whose
// members and filter fail at each site, and keeps the frames their tracebacks show.
void AddConnectorFrames(const ConnectorFrames& frames, ConnectorSite site);
