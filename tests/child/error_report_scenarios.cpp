// Where exceptions are reported when the home folder has no room for the log file.
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace scenario {

using child::Check;

// Run with HOME naming a file: the components must still serve and tell the host of
// exceptions (the log's records go to standard error instead).
int UnwritableLog() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    Check(c.create(), "created");
    const CallResult sum = child::Evaluate(c, "1+1");
    Check(sum.ok && sum.value.i4() == 2, "PythonEvaluate 1+1 gave " + sum.value.describe() + " " + sum.failure);
    c.services().clearMessages();
    const CallResult raised = child::Execute(c, "raise ValueError('told')");
    Check(raised.ok, "PythonExecute answered: " + raised.failure);
    std::vector<std::string> relayed;
    for (const HostMessage& m : c.services().messages())
        if (m.code == 1006 && m.source == "TarvoNative") relayed.push_back(m.description);
    Check(relayed == std::vector<std::string>{"ValueError: told"}, "the exception reached the host");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

}  // namespace scenario
