// The frames of TarvoConnector's methods that a traceback shows when a step of a hot request
// fails on the connector's road, so the native road's tracebacks show them too: which request
// and which step failed, with the line and the carets of the method's own code.
#pragma once

#include "support/PyRef.h"

// The steps of the four requests that the native road runs outside any connector frame.
enum class ConnectorSite {
    FuncCall,          // CallAsFunc: the member, through _func_in
    FuncResultTest,    // CallAsFunc: isinstance(result, float)
    FuncResultFilter,  // CallAsFunc: self._filter_arg(result)
    ProcCall,          // CallAsProc: the member, through _proc_in
    GetCall,           // GetPropVal: the getter
    GetResultFilter,   // GetPropVal: self._filter_arg of its answer
    SetCall,           // SetPropVal: the setter
    SetResultFilter,   // SetPropVal: self._filter_arg of its answer
};
constexpr int kConnectorSiteCount = 8;

// Each site's frames, outermost first, as (code, tb_lasti, tb_lineno) of the connector's own
// functions, and the globals they run with.
struct ConnectorFrames {
    PyRef at[kConnectorSiteCount];
    PyRef globals;
};

// Runs the connector's four methods on a stand-in connector whose members and filter fail at
// each site, and keeps the frames their tracebacks show. False with an error raised when the
// module is of another shape.
bool NoteConnectorFrames(ConnectorFrames* frames, PyObject* connectorModule);

// Puts the site's frames before the traceback of the raised error, as the connector's methods
// would have had them; the error travels without them when they cannot be made.
void AddConnectorFrames(const ConnectorFrames& frames, ConnectorSite site);
