// A host whose whole life is its first component: it loads the library, creates one component
// and ends. As a whole process it is the start-up cost a host pays before it can make a call.
//
//   first_component          create the component, check it has its connector, destroy it
//   first_component EXPR     the same, and print PythonEvaluate(EXPR) on stdout (a text as
//                            it is, any other value described)
//
// Exit code 0 when every check holds; failures on stderr.
#include <cstdio>
#include <string>

#include "ChildChecks.h"
#include "TestHost.h"

namespace {

using child::Check;

int Main(const char* expr) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [EXPR]\n", argv[0]);
        return 2;
    }
    return Main(argc == 2 ? argv[1] : nullptr);
}
