// A host started in an environment that tests the library's start-up: its working folder, the
// PYTHON* variables and the home folder are set by the test that runs it. Exit code 0 when every
// check holds; failures on stderr. What the library itself writes to stderr is the test's to judge.
//
//   startup_environment modules       the tour below, then the names of the top-level modules
//                                     loaded from files, one a line on stdout
//   startup_environment planted       the tour in a working folder that holds a planted module
//                                     for each of those names: none may run (each would leave
//                                     its name in ./planted-ran), user modules are still found
//                                     there, and first
//   startup_environment bridge-fails  the bridge cannot be imported: two components in turn,
//                                     each created without a connector
//   startup_environment start-fails   Python cannot start: two tries, both refused
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildChecks.h"
#include "TestHost.h"

namespace {

using child::Check;

CallResult Run(HostComponent& c, const char* method, const std::string& text) {
    return c.callMethod(method, {MakeString(c.memory(), text)});
}

std::string Evaluated(HostComponent& c, const std::string& expr) {
    const CallResult r = Run(c, "PythonEvaluate", expr);
    return r.ok ? r.value.describe() : "<failed: " + r.failure + ">";
}

// What a host does with a component, through every road that makes the library import: a
// value through the float filter, an exception logged with its traceback, output, a module
// connected from the working folder, its members, the scope commands.
void Tour(HostComponent& c) {
    Check(c.findMethod("PythonExecute") >= 0, "the component has its connector");
    Check(Evaluated(c, "1 + 1") == "I4 2", "PythonEvaluate 1 + 1");
    Check(Evaluated(c, "0.25 + 1") == "R8 1.25", "a float through the filter: " + Evaluated(c, "0.25 + 1"));
    c.services().clearMessages();
    Check(Run(c, "PythonExecute", "raise ValueError('toured')").ok, "PythonExecute of a raise answers");
    Check(Run(c, "PythonExecute", "print('out')").ok, "print");
    bool told = false;
    for (const HostMessage& m : c.services().messages()) told = told || m.description == "ValueError: toured";
    Check(told, "the exception reached the host");
    const CallResult connected = Run(c, "ConnectMainModule", "tarvo_beside_host");
    Check(connected.ok && connected.value.i4() == 0, "the module beside the host connects: " +
                                                          connected.value.describe());
    const CallResult answer = c.callMethod("Answer");
    Check(answer.ok && answer.value.i4() == 42, "its member answers: " + answer.value.describe());
    Check(Run(c, "SwitchScope", "second").ok, "SwitchScope");
    Check(c.callMethod("CleanScope").ok, "CleanScope");
}

int Main(const std::string& mode) {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return 2;
    }
    lib.keepLoaded();

    if (mode == "start-fails") {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            HostComponent c(lib);
            Check(!c.create(), "try " + std::to_string(attempt) + " refused");
        }
        return child::ExitCode();
    }

    if (mode == "bridge-fails") {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            HostComponent c(lib);
            Check(c.create(), "component " + std::to_string(attempt) + " created");
            Check(c.findMethod("PythonExecute") == -1, "component " + std::to_string(attempt) + " has no connector");
            Check(c.services().messages().empty(), "nothing reported to the host");
            Check(c.destroy() == 0, "destroyed");
        }
        return child::ExitCode();
    }

    HostComponent c(lib);
    Check(c.create(), "created");
    if (mode == "modules") {
        Tour(c);
        const CallResult names = Run(c, "PythonEvaluate",
                                     "'\\n'.join(sorted({n.partition('.')[0] for n, m in list(__import__('sys').modules.items())"
                                     " if isinstance(getattr(getattr(m, '__spec__', None), 'origin', None), str)"
                                     " and getattr(m, '__spec__').has_location}))");
        Check(names.ok, "module names: " + names.failure);
        std::printf("%s\n", names.value.utf8().c_str());
    } else if (mode == "planted") {
        Tour(c);
        std::ifstream ran("planted-ran");
        std::stringstream which;
        which << ran.rdbuf();
        Check(!ran.is_open(), "no planted module ran; these did: " + which.str());
        const std::string first = Evaluated(c, "repr(__import__('sys').path[0])");
        Check(first == "PWSTR \"''\"", "the working folder is first on the path: " + first);
        const std::string shadow = Evaluated(c, "str(__import__('colorsys').BESIDE_HOST)");
        Check(shadow == "PWSTR \"True\"",
              "a user module beside the host comes before the standard library's of the same name: " + shadow);
        Check(Evaluated(c, "__import__('decimal').__name__") == "PWSTR \"decimal\"", "the real decimal");
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s modules|planted|bridge-fails|start-fails\n", argv[0]);
        return 2;
    }
    return Main(argv[1]);
}
