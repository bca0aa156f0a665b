// A host whose home folder has no room for the log file (run with HOME naming a file): the
// components must still serve and tell the host of exceptions. Exit code 0 when they do.
#include <cstdio>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "TestHost.h"

using child::Check;

int main() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return 2;
    }
    lib.keepLoaded();
    HostComponent c(lib);
    Check(c.create(), "created");
    const CallResult sum = c.callMethod("PythonEvaluate", {MakeString(c.memory(), "1+1")});
    Check(sum.ok && sum.value.i4() == 2, "PythonEvaluate 1+1 gave " + sum.value.describe() + " " + sum.failure);
    c.services().clearMessages();
    const CallResult raised = c.callMethod("PythonExecute", {MakeString(c.memory(), "raise ValueError('told')")});
    Check(raised.ok, "PythonExecute answered: " + raised.failure);
    std::vector<std::string> relayed;
    for (const HostMessage& m : c.services().messages())
        if (m.code == 1006 && m.source == "TarvoNative") relayed.push_back(m.description);
    Check(relayed == std::vector<std::string>{"ValueError: told"}, "the exception reached the host");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}
