// A host whose whole life is its first component: it loads the library, creates one component
// and ends.
//
//   child_host first-component          create it, check it has its connector, destroy it
//   child_host first-component EXPR     the same, and print PythonEvaluate(EXPR) on stdout (a
//                                       text as it is, any other value described)
#include <cstdio>
#include <string>

#include "ChildChecks.h"
#include "Scenarios.h"
#include "TestHost.h"

namespace scenario {

int FirstComponent() {
    using child::Check;
    const char* expr = child::argument;
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return 2;
    }
    lib.keepLoaded();
    HostComponent c(lib);
    Check(c.create(), "created");
    Check(c.findMethod("PythonEvaluate") >= 0, "the component has its connector");
    if (expr) {
        const CallResult r = c.callMethod("PythonEvaluate", {MakeString(c.memory(), expr)});
        Check(r.ok, std::string("PythonEvaluate: ") + r.failure);
        std::printf("%s\n", (r.value.vt == VTYPE_PWSTR ? r.value.utf8() : r.value.describe()).c_str());
    }
    for (const HostMessage& m : c.services().messages()) Check(false, "reported to the host: " + m.description);
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

}  // namespace scenario
