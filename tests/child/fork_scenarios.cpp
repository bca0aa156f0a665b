// A host that forks while a Python thread holds the interpreter lock: each child makes a call and
// exits, within a time limit of its own. The forking thread is the argument: "main" (the thread
// that started the interpreter), "fresh" (a host thread that never called Python), "kept" (a host
// thread that has called before), "python" (Python code calling os.fork in a host call).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace {

using child::Check;
using child::Evaluated;

constexpr int kForks = 20;

// Counts os.register_at_fork's callbacks, so that a fork handled twice (or not at all) shows.
const char kPrepare[] =
    "import os, threading, warnings\n"
    "forks = {'before': 0, 'parent': 0, 'child': 0}\n"
    "def _count(key):\n"
    "    forks[key] += 1\n"
    "os.register_at_fork(before=lambda: _count('before'), after_in_parent=lambda: _count('parent'),\n"
    "                    after_in_child=lambda: _count('child'))\n"
    "busy = True\n"
    "def _spin():\n"
    "    while busy:\n"
    "        sum(range(10 ** 6))  # one call into C: the lock stays held through it\n"
    "spinner = threading.Thread(target=_spin, daemon=True)\n"
    "spinner.start()\n";

std::string Counted(int before, int other) {
    return "PWSTR \"(" + std::to_string(before) + ", " + std::to_string(other) + ")\"";
}

// The child's part: a call, the fork callbacks counted once, and the exit code. Never returns.
[[noreturn]] void InChild(HostComponent& c, int round) {
    alarm(8);  // the child's own time limit: alarms are not inherited
    child::Step("the first call of child " + std::to_string(round));
    int code = 0;
    const std::string answer = Evaluated(c, "6*7");
    if (answer != "I4 42") {
        std::fprintf(stderr, "FAILED: child %d: 6*7 gave %s\n", round, answer.c_str());
        code = 1;
    }
    const std::string counted = Evaluated(c, "repr((forks['before'], forks['child']))");
    if (counted != Counted(round + 1, 1)) {
        std::fprintf(stderr, "FAILED: child %d: the fork callbacks (before, in child) ran %s times\n", round,
                     counted.c_str());
        code = 1;
    }
    std::fflush(stderr);
    _exit(code);
}

// Forks on the calling thread and waits for the child, killed after 15 s; "" when it passed.
std::string ForkAndWait(HostComponent& c, int round) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) InChild(c, round);
    if (pid < 0) return "fork failed";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return "child " + std::to_string(round) + " hung";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "child " + std::to_string(round) +
           (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                              : " ended by signal " + std::to_string(WTERMSIG(status)));
}

// Python's own fork, from a host call: the child only counts the callbacks.
std::string PythonForks(HostComponent& c, int round) {
    const std::string code =
        "with warnings.catch_warnings():\n"
        "    warnings.simplefilter('ignore', DeprecationWarning)  # a fork with threads, on 3.12 and later\n"
        "    pid = os.fork()\n"
        "if pid == 0:\n"
        "    os._exit(0 if (forks['before'], forks['child']) == (" +
        std::to_string(round + 1) +
        ", 1) else 1)\n"
        "status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])\n";
    if (!child::Execute(c, code).ok) return "os.fork() failed";
    const std::string status = Evaluated(c, "status");
    return status == "I4 0" ? "" : "the child of os.fork() counted the callbacks wrong: " + status;
}

}  // namespace

namespace scenario {

int ForkWhileAPythonThreadHoldsTheLock() {
    const std::string forking = child::argument ? child::argument : "";
    if (forking != "main" && forking != "fresh" && forking != "kept" && forking != "python") {
        std::fprintf(stderr, "usage: process-fork main|fresh|kept|python\n");
        return 2;
    }
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    Check(c.create(), "created");
    Check(child::Execute(c, kPrepare).ok, "the spinning Python thread started");
    for (int round = 0; round < kForks && child::failures == 0; ++round) {
        child::Step("fork " + std::to_string(round) + " from " + forking);
        std::string failure;
        if (forking == "main") {
            failure = ForkAndWait(c, round);
        } else if (forking == "python") {
            failure = PythonForks(c, round);
        } else {
            std::thread host([&] {
                if (forking == "kept") Evaluated(c, "1");
                failure = ForkAndWait(c, round);
            });
            host.join();
        }
        Check(failure.empty(), failure);
        const std::string counted = Evaluated(c, "repr((forks['before'], forks['parent']))");
        Check(counted == Counted(round + 1, round + 1),
              "fork " + std::to_string(round) + ": the callbacks (before, in parent) ran " + counted + " times");
    }
    child::Step("the spinning thread's end");
    Check(child::Execute(c, "busy = False\nspinner.join()").ok, "the spinning thread ended");
    for (const HostMessage& m : c.services().messages())
        Check(false, "message " + std::to_string(m.code) + ": " + m.description);
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

}  // namespace scenario
