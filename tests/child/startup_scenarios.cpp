// The interpreter's start-up as a host sees it from the first component on: what loading the
// library starts, what the started interpreter finds, the lock, a start in a working folder
// that holds planted modules, a bridge that cannot be imported, a Python that cannot start,
// and host threads that start it among themselves.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace {

using child::Check;
using child::Evaluated;
using child::Step;

// libpython's own answers, found through the library's dependencies (-1: symbol missing).
int PythonInitialized(const AddInLibrary& lib) {
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("Py_IsInitialized"));
    return fn ? fn() : -1;
}

int HoldsInterpreterLock(const AddInLibrary& lib) {
    auto fn = reinterpret_cast<int (*)()>(lib.symbol("PyGILState_Check"));
    return fn ? fn() : -1;
}

CallResult Run(HostComponent& c, const char* method, const std::string& text) {
    return c.callMethod(method, {MakeString(c.memory(), text)});
}

void CheckQuiet(HostComponent& c, const std::string& what) {
    for (const HostMessage& m : c.services().messages())
        Check(false, what + ": message " + std::to_string(m.code) + " " + m.source + ": " + m.description);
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
    Check(connected.ok && connected.value.i4() == 0,
          "the module beside the host connects: " + connected.value.describe());
    const CallResult answer = c.callMethod("Answer");
    Check(answer.ok && answer.value.i4() == 42, "its member answers: " + answer.value.describe());
    Check(Run(c, "SwitchScope", "second").ok, "SwitchScope");
    Check(c.callMethod("CleanScope").ok, "CleanScope");
}

// Creates a component, runs `body` with it, destroys it and checks that no host block is left.
template <typename Body>
int WithComponent(Body body) {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    if (!c.create()) {
        Check(false, "not created");
        return child::ExitCode();
    }
    body(lib, c);
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

}  // namespace

namespace scenario {

int LoadingStartsNothing() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    Check(PythonInitialized(lib) == 0, "no interpreter after loading the library");
    Check(lib.GetClassNames() != nullptr, "GetClassNames answers");
    Check(PythonInitialized(lib) == 0, "no interpreter after GetClassNames");
    return child::ExitCode();
}

// Started by the library: arguments [""], the working folder on the module path, and
// libpython's symbols open to extension modules although the host loaded the library
// RTLD_LOCAL. The test puts beside_host.py in the working folder.
int StartedInterpreterFindsModules() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    Check(dlsym(RTLD_DEFAULT, "PyLong_FromLong") == nullptr, "libpython's symbols are not global before the start");
    HostComponent c(lib);
    Check(c.create(), "created");
    Check(dlsym(RTLD_DEFAULT, "PyLong_FromLong") != nullptr, "libpython's symbols were made global");
    Check(Evaluated(c, "repr(__import__('sys').argv)") == "PWSTR \"['']\"", "sys.argv is ['']");
    Check(Evaluated(c, "__import__('beside_host').VALUE") == "PWSTR \"found beside the host\"",
          "the module in the working folder is found: " + Evaluated(c, "__import__('beside_host').VALUE"));
    Check(Evaluated(c, "str(__import__('_decimal').Decimal('1.10') * 3)") == "PWSTR \"3.30\"",
          "the _decimal extension module loads");
    Check(Evaluated(c, "__import__('_ctypes').__name__") == "PWSTR \"_ctypes\"", "the _ctypes extension module loads");
    CheckQuiet(c, "the host was told nothing");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

// The thread that started the interpreter keeps no lock between host calls: another host
// thread creates, uses and destroys a component while it is idle (a kept lock hangs that
// thread, and the deadline names the step).
int StartReleasesTheLock() {
    return WithComponent([](AddInLibrary& lib, HostComponent& c) {
        Check(HoldsInterpreterLock(lib) == 0, "the host thread does not hold the interpreter lock after the start");
        std::string answer;
        Step("another host thread creates and uses a component while the first one is idle");
        std::thread other([&] {
            HostComponent t(lib);
            if (!t.create()) {
                answer = "not created";
                return;
            }
            answer = t.extensionName() + " " + std::to_string(child::Evaluate(t, "3*3").value.i4());
            if (t.destroy() != 0) answer = "not destroyed";
            if (t.memory().liveBlocks() != 0) answer = "blocks left";
        });
        other.join();
        Check(answer == "TarvoNative 9", "the other thread's component answered: " + answer);
        Check(child::Evaluate(c, "2+2").value.i4() == 4, "the first component still answers");
        Check(HoldsInterpreterLock(lib) == 0, "the host thread holds no lock after its calls");
    });
}

// The tour, then the names of the top-level modules loaded from files, one a line on stdout.
int ModuleNames() {
    return WithComponent([](AddInLibrary&, HostComponent& c) {
        Tour(c);
        const CallResult names = Run(
            c, "PythonEvaluate",
            "'\\n'.join(sorted({n.partition('.')[0] for n, m in list(__import__('sys').modules.items())"
            " if isinstance(getattr(getattr(m, '__spec__', None), 'origin', None), str)"
            " and getattr(m, '__spec__').has_location} | set(__import__('sys').stdlib_module_names)))");
        Check(names.ok, "module names: " + names.failure);
        std::printf("%s\n", names.value.utf8().c_str());
    });
}

// The tour in a working folder that holds a planted module for each of those names: none may
// run (each would leave its name in ./planted-ran); user modules are still found there.
int PlantedModules() {
    return WithComponent([](AddInLibrary&, HostComponent& c) {
        Tour(c);
        std::ifstream ran("planted-ran");
        std::stringstream which;
        which << ran.rdbuf();
        Check(!ran.is_open(), "no planted module ran; these did: " + which.str());
        const std::string first = Evaluated(c, "repr(__import__('sys').path[0])");
        Check(first == "PWSTR \"''\"", "the working folder is first on the path: " + first);
        const std::string beside = Evaluated(c, "str(__import__('tarvo_beside_user').BESIDE_HOST)");
        Check(beside == "PWSTR \"True\"", "a user module beside the host is found there: " + beside);
        const std::string shadow = Evaluated(c, "str(hasattr(__import__('colorsys'), 'BESIDE_HOST'))");
        Check(shadow == "PWSTR \"False\"", "a standard module's name beside the host is the standard one: " + shadow);
        Check(Evaluated(c, "__import__('decimal').__name__") == "PWSTR \"decimal\"", "the real decimal");
    });
}

// The bridge cannot be imported (the test plants a broken module it needs): two components in
// turn, each created without a connector. What the library writes to stderr is the test's to judge.
int BridgeFails() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        HostComponent c(lib);
        Check(c.create(), "component " + std::to_string(attempt) + " created");
        Check(c.findMethod("PythonExecute") == -1, "component " + std::to_string(attempt) + " has no connector");
        Check(c.services().messages().empty(), "nothing reported to the host");
        Check(c.destroy() == 0, "destroyed");
    }
    return child::ExitCode();
}

// Python cannot start (the test gives it a home without a usable library): two tries, both refused.
int StartFails() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        HostComponent c(lib);
        Check(!c.create(), "try " + std::to_string(attempt) + " refused");
    }
    return child::ExitCode();
}

// Host threads that create, use and destroy components at the same moment, from the very first
// creation on: the interpreter starts under them.
int ManyThreadsStartIt() {
    const int threads = 8, rounds = 20;
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    std::atomic<int> ready{0};
    std::vector<std::string> failed(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
            }
            std::string& mine = failed[static_cast<std::size_t>(t)];
            for (int r = 0; r < rounds; ++r) {
                const std::string at = "thread " + std::to_string(t) + " round " + std::to_string(r) + ": ";
                HostComponent c(lib);
                if (!c.create()) {
                    mine += at + "not created\n";
                    continue;
                }
                const std::string expr = std::to_string(t) + "*1000+" + std::to_string(r);
                const CallResult got = child::Evaluate(c, expr);
                if (!got.ok || got.value.i4() != t * 1000 + r)
                    mine += at + expr + " gave " + got.value.describe() + " (" + got.failure + ")\n";
                if (c.destroy() != 0) mine += at + "not destroyed\n";
                if (c.memory().liveBlocks() != 0) mine += at + "host blocks left\n";
            }
        });
    }
    for (auto& th : pool) th.join();
    for (const std::string& f : failed) Check(f.empty(), f);
    return child::ExitCode();
}

}  // namespace scenario
