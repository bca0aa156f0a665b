// Calls with a deadline (TARVO_CALL_TIMEOUT, given by the test): the host's call returns by the
// deadline whatever the member does, from the host's first thread or another one; the member
// gets CallTimeout, never in a later call; the component is busy until the member ends; its
// services calls are made on the waiting host thread, and none after the deadline.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "ChildChecks.h"
#include "Scenarios.h"

using child::Check;
using child::Step;

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsHeldBack = true;
#else
constexpr bool kSignalsHeldBack = false;
#endif

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Deadline() {
    const char* text = std::getenv("TARVO_CALL_TIMEOUT");
    return text ? std::atof(text) : 0;
}

std::string Errors(HostComponent& c) {
    std::string text;
    for (const HostMessage& m : c.services().messages())
        if (m.code == 1006) text += m.source + ": " + m.description + "\n";
    return text;
}

std::string LogText() {
    std::ifstream in(std::string(std::getenv("HOME")) + "/tarvonative.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The workloads, each as Python text that takes `D` seconds by itself.
struct Workload {
    const char* name;
    const char* code;
    bool stopsAtOnce;  // CallTimeout ends it at the deadline (else the component is busy a while)
};

const Workload kWorkloads[] = {
    {"loop", "import time\nend = time.monotonic() + D\nwhile time.monotonic() < end:\n    pass\n", true},
    {"sleep", "import time\ntime.sleep(D)\n", false},
    {"recv",
     "import socket\na, b = socket.socketpair()\na.settimeout(D)\ntry:\n    a.recv(1)\nexcept socket.timeout:\n"
     "    pass\n",
     false},
    {"lock", "import threading\nheld = threading.Lock()\nheld.acquire()\nheld.acquire(timeout=D)\n", false},
    // C code that keeps the interpreter lock: about 80 million additions a second.
    {"csum", "sum(range(int(D * 8e7)))\n", false},
    {"matmul",
     "import numpy, time\nm = numpy.ones((600, 600))\nend = time.monotonic() + D\nwhile time.monotonic() < end:\n"
     "    m @ m\n",
     true},
    // C code that never returns (ctypes gives up the lock around it).
    {"forever", "import os\nr, w = os.pipe()\nif D > 1:\n    os.read(r, 1)\n", false},
};

const Workload* Find(const std::string& name) {
    for (const Workload& w : kWorkloads)
        if (name == w.name) return &w;
    return nullptr;
}

// Waits until the component answers again (its abandoned member ended); false after `seconds`.
bool WaitUntilFree(HostComponent& c, double seconds) {
    const auto t0 = Clock::now();
    while (Since(t0) < seconds) {
        c.services().clearMessages();
        if (child::Evaluate(c, "1").ok && Errors(c).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

namespace scenario {

// argument: "<workload>:<first|other>:<hit|free>". Prints "returned after <seconds>".
int DeadlineWorkload() {
    const std::string arg = child::argument ? child::argument : "";
    const std::size_t a = arg.find(':'), b = arg.rfind(':');
    const Workload* w = Find(arg.substr(0, a));
    if (!w || a == b) return 2;
    const bool other = arg.substr(a + 1, b - a - 1) == "other";
    const bool hit = arg.substr(b + 1) == "hit";
    const double deadline = Deadline();
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    Step("create");
    Check(c.create(), "created");
    if (std::strcmp(w->name, "matmul") == 0) {
        c.services().clearMessages();
        if (!child::Execute(c, "import numpy").ok || !Errors(c).empty()) return 4;  // no numpy here
    }
    // Long enough for any deadline, or well inside it.
    HostComponent second(lib);  // made now: making a component needs the interpreter lock
    Check(second.create(), "second created");
    const double duration = hit ? 3 : deadline / 10;
    Check(child::Execute(c, "D = " + std::to_string(duration)).ok, "D set");
    c.services().clearMessages();
    Step(std::string("the call: ") + arg);
    CallResult r;
    double took = 0;
    auto call = [&] {
        const auto t0 = Clock::now();
        r = child::Execute(c, w->code);
        took = Since(t0);
    };
    if (other) {
        std::thread t(call);
        t.join();
    } else {
        call();
    }
    std::printf("returned after %.3f\n", took);
    const std::string errors = Errors(c);
    if (!hit) {
        Check(r.ok && errors.empty(), "a call inside its deadline answers as usual: " + errors);
        return child::ExitCode();
    }
    Check(r.called && !r.ok, "the call answered false");
    Check(took < deadline + 1.0, "it returned by its deadline: after " + std::to_string(took) + " s");
    const std::string head = "TarvoNative: CallTimeout: PythonExecute passed its deadline of " +
                             std::to_string(deadline).substr(0, 3) + " s";
    Check(errors.rfind(head, 0) == 0, "the message names the member and the deadline: " + errors);
    // ThreadSanitizer holds a signal back until the thread calls into the C library, so the stack
    // of a thread busy in C code may come too late there.
    if (!kSignalsHeldBack || errors.find("could not be read in time") == std::string::npos) {
        Check(errors.find("Stack (most recent call first):") != std::string::npos, "it holds the stack: " + errors);
        Check(errors.find("File \"<string>\", line") != std::string::npos, "with the member's frame: " + errors);
    }
    c.services().clearMessages();
    if (!w->stopsAtOnce) {
        Step("a call while the member runs");
        const CallResult busy = child::Evaluate(c, "1");
        Check(!busy.ok, "a call of the busy component answers false");
        Check(Errors(c) == "TarvoNative: busy: PythonExecute passed its deadline of " +
                               std::to_string(deadline).substr(0, 3) + " s and has not stopped yet\n",
              "and says it is busy: " + Errors(c));
    }
    // Python runs on while the member does, as far as the lock allows; another component answers.
    if (std::strcmp(w->name, "csum") == 0) {
        // The member holds the interpreter lock: a call with a deadline on another component
        // cannot begin, and still returns by its deadline.
        Step("another component while the lock is held");
        const auto t0 = Clock::now();
        const CallResult blocked = child::Evaluate(second, "6*7");
        const double waited = Since(t0);
        std::printf("another component returned after %.3f\n", waited);
        Check(!blocked.ok && waited < deadline + 1.0, "another component's call returned by its deadline");
        Check(Errors(second).find("it had not begun: it waited for the interpreter lock") != std::string::npos,
              "saying it could not begin: " + Errors(second));
        Check(WaitUntilFree(second, 15), "the other component answers again");
    }
    Step("another component");
    if (std::strcmp(w->name, "forever") == 0) {
        Check(child::Evaluate(second, "6*7").value.i4() == 42, "another component answers");
        const auto t0 = Clock::now();
        while (LogText().find("WARNING  [") == std::string::npos && Since(t0) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        Step("wait for the member to end");
        Check(WaitUntilFree(c, 15), "the component answers again once the member has ended");
        const CallResult after = child::Evaluate(c, "6*7");
        Check(after.ok && after.value.i4() == 42 && Errors(c).empty(), "and is usable: " + Errors(c));
    }
    const std::string log = LogText();
    Check(log.find("WARNING  [") != std::string::npos &&
              log.find("CallTimeout: PythonExecute passed its deadline") != std::string::npos &&
              (kSignalsHeldBack || log.find("Stack (most recent call first):") != std::string::npos),
          "the log has the warning with the stack: " + log);
    return child::ExitCode();
}

// A member that catches CallTimeout and goes on meets it again; once it has ended, no cancel is
// left for the calls that follow on the same host thread (and the same worker thread), also
// when the member ends at about its deadline.
int DeadlineNextCallIsClean() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    Step("create");
    Check(c.create(), "created");
    Check(child::Execute(c,
                         "import builtins, time, threading\n"
                         "from interfacing import CallTimeout\n"
                         "builtins.caught = 0\n"
                         // The loop in a function of its own: CPython 3.13 may raise an asynchronous
                         // exception at a loop's jump past the handlers of the loop's own function.
                         "def spin(end):\n"
                         "    while time.monotonic() < end:\n"
                         "        pass\n"
                         "def stubborn(seconds):\n"
                         "    end = time.monotonic() + seconds\n"
                         "    while time.monotonic() < end:\n"
                         "        try:\n"
                         "            spin(end)\n"
                         "        except CallTimeout:\n"
                         "            builtins.caught += 1\n"
                         "def innocent():\n"
                         "    end = time.monotonic() + 0.003\n"
                         "    while time.monotonic() < end:\n"
                         "        pass\n"
                         "    return str(threading.get_ident())\n")
              .ok,
          "prepared");
    const std::string worker = child::Evaluated(c, "str(threading.get_ident())");
    Step("a member that goes on after CallTimeout");
    Check(!child::Execute(c, "stubborn(1.2)").ok, "the call passed its deadline");
    c.services().clearMessages();
    Check(WaitUntilFree(c, 10), "the member ended");
    const std::string caught = child::Evaluated(c, "builtins.caught");
    Check(caught.size() > 3 && std::atoi(caught.substr(3).c_str()) >= 2,
          "CallTimeout was raised again while it ran: " + caught);
    for (int i = 0; i < 40; ++i) {
        c.services().clearMessages();
        const std::string ident = child::Evaluated(c, "innocent()");
        Check(ident == worker && Errors(c).empty(),
              "innocent call " + std::to_string(i) + " on the worker " + ident + " untouched: " + Errors(c));
    }
    // Members that end at about their deadline, each followed by innocent calls.
    const double deadline = Deadline();
    for (int i = 0; i < 30; ++i) {
        Step("round " + std::to_string(i));
        c.services().clearMessages();
        const double seconds = deadline * (0.9 + 0.01 * (i % 20));
        child::Execute(c, "stubborn(" + std::to_string(seconds) + ")");
        Check(WaitUntilFree(c, 10), "the member ended");
        for (int k = 0; k < 5; ++k) {
            c.services().clearMessages();
            const CallResult r = child::Evaluate(c, "innocent()");
            Check(r.ok && Errors(c).empty(),
                  "round " + std::to_string(i) + ": an innocent call untouched: " + Errors(c));
        }
    }
    Check(c.destroy() == 0, "destroyed");
    return child::ExitCode();
}

// With a host that serves services calls only on its own thread: the member's calls are made by
// the waiting host thread, and after its deadline none reaches the host.
int DeadlineServices() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    ForwardingAddInDefBase forwarding(c.services());
    child::CreateForwarded(c, forwarding);
    Check(c.callMethod("SwitchScope", {MakeString(c.memory(), "Services")}).ok, "SwitchScope");
    Check(child::Execute(c, "Deadline = " + std::to_string(Deadline())).ok, "prepared");
    c.services().clearMessages();
    Step("services from a member");
    const CallResult r = child::Execute(c,
                                        "print('from the member')\n"
                                        "assert Enterprise.Read('stored') == ('kept',)\n"
                                        "assert Enterprise.Write('written', 'value')\n"
                                        "assert Enterprise.SetStatusLine('status')\n"
                                        "assert Enterprise.ExternalEvent('member', 'event', 'data')\n");
    Check(r.ok && Errors(c).empty(), "the member's services calls answered: " + Errors(c));
    Check(forwarding.forwardedCount() == 0, "each was made on the host's own thread");
    bool printed = false;
    for (const HostMessage& m : c.services().messages()) printed = printed || m.description == "from the member";
    Check(printed, "its output reached the host");
    Check(c.services().setting("written").has_value() && c.services().statusLine() == std::string("status") &&
              c.services().externalEvents().size() == 1,
          "and what it wrote");
    Step("services after the deadline");
    c.services().clearMessages();
    const std::size_t statusCalls = c.services().callCount(HostOp::SetStatusLine);
    const CallResult late = child::Execute(c,
                                           "import builtins, time\n"
                                           "builtins.late = None\n"
                                           "try:\n"
                                           "    time.sleep(Deadline * 2)\n"
                                           "except BaseException:\n"
                                           "    pass\n"
                                           "try:\n"
                                           "    Enterprise.SetStatusLine('late')\n"
                                           "    builtins.late = 'reached the host'\n"
                                           "except BaseException as e:\n"
                                           "    builtins.late = type(e).__name__\n");
    Check(!late.ok, "the call passed its deadline");
    Check(WaitUntilFree(c, 10), "the member ended");
    const std::string raised = child::Evaluated(c, "builtins.late");
    Check(raised == "PWSTR \"CallTimeout\"", "its services call raised CallTimeout: " + raised);
    Check(c.services().callCount(HostOp::SetStatusLine) == statusCalls, "and never reached the host");
    Check(forwarding.forwardedCount() == 0, "nothing waited for the host's thread");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

// DestroyObject of a component whose member passed its deadline and still runs returns at once;
// the member finishes later without reaching the host, and the component's blocks go back.
int DeadlineDestruction() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent keeper(lib);
    Step("create");
    Check(keeper.create(), "keeper created");
    HostComponent doomed(lib);
    Check(doomed.create(), "created");
    Check(doomed.callMethod("SwitchScope", {MakeString(doomed.memory(), "Doomed")}).ok, "SwitchScope");
    // A thread of the component that keeps calling the services, before and after the destruction.
    const std::string prepare =
        "import builtins, threading, time\n"
        "builtins.ended = False\n"
        "builtins.answers = []\n"
        "builtins.stop_calling = False\n"
        "def keep_calling():\n"
        "    while not builtins.stop_calling:\n"
        "        builtins.answers.append(Enterprise.SetStatusLine('thread'))\n"
        "        time.sleep(0.005)\n"
        "threading.Thread(target=keep_calling, daemon=True).start()\n"
        "Deadline = " +
        std::to_string(Deadline());
    Check(child::Execute(doomed, prepare).ok, "prepared");
    doomed.services().clearMessages();
    Step("a call that passes its deadline");
    const CallResult r = child::Execute(doomed,
                                        "import time, builtins\n"
                                        "try:\n"
                                        "    time.sleep(Deadline * 3)\n"
                                        "finally:\n"
                                        "    try:\n"
                                        "        print('after the destruction')\n"
                                        "    finally:\n"
                                        "        builtins.ended = True\n");
    Check(!r.ok, "the call passed its deadline");
    const std::size_t messages = doomed.services().messages().size();
    Step("destroy");
    const auto t0 = Clock::now();
    Check(doomed.destroy() == 0, "destroyed");
    const double took = Since(t0);
    std::printf("destroyed after %.3f\n", took);
    Check(took < Deadline(), "DestroyObject returned without waiting for the member: " + std::to_string(took));
    // Read once: the member may end between two readings, and the message must show what was checked.
    const std::string ended = child::Evaluated(keeper, "str(__import__('builtins').ended)");
    Check(ended == "PWSTR \"False\"", "the member still ran then: " + ended);
    Step("the component's thread after the destruction");
    const std::size_t reached = doomed.services().callCount(HostOp::SetStatusLine);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Check(doomed.services().callCount(HostOp::SetStatusLine) == reached,
          "its services calls no longer reached the host");
    Check(child::Evaluated(keeper, "str(__import__('builtins').answers[-1])") == "PWSTR \"False\"",
          "they answered False");
    Check(reached > 0, "they reached it before");
    Step("wait for the member");
    const auto t1 = Clock::now();
    while (child::Evaluated(keeper, "str(__import__('builtins').ended)") != "PWSTR \"True\"" && Since(t1) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Check(child::Evaluated(keeper, "str(__import__('builtins').ended)") == "PWSTR \"True\"", "the member ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Check(doomed.services().messages().size() == messages, "nothing of it reached the destroyed component's host");
    Check(doomed.memory().liveBlocks() == 0, "the component's blocks went back");
    keeper.services().clearMessages();
    Check(child::Execute(keeper, "__import__('builtins').stop_calling = True").ok, "the thread stops");
    Check(child::Evaluated(keeper, "6*7") == "I4 42" && Errors(keeper).empty(), "the keeper works: " + Errors(keeper));
    Check(keeper.destroy() == 0, "keeper destroyed");
    return child::ExitCode();
}

}  // namespace scenario

namespace scenario {

// A process forked by a component's Python code: its calls with a deadline run on workers of
// its own, the parent's having stayed behind.
int DeadlineAfterFork() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    HostComponent c(lib);
    Step("create");
    Check(c.create(), "created");
    Check(child::Evaluated(c, "6*7") == "I4 42", "a call with a deadline before the fork");
    Check(child::Execute(c, "import interfacing\ninterfacing.set_call_timeout(0)").ok, "no deadline for the fork");
    const pid_t parent = getpid();
    Step("fork");
    const CallResult forked = child::Execute(c,
                                             "import os, builtins, warnings\n"
                                             "warnings.simplefilter('ignore')\n"
                                             "builtins.forked = os.fork()\n");
    if (getpid() != parent) {
        // The child: a call with a deadline answers as usual.
        const bool set = child::Execute(c, "interfacing.set_call_timeout(5)").ok;
        const std::string answer = child::Evaluated(c, "6*7");
        std::_Exit(forked.ok && set && answer == "I4 42" ? 0 : 1);
    }
    Check(forked.ok, "forked: " + forked.failure);
    const std::string pid = child::Evaluated(c, "str(builtins.forked)").substr(7);
    int status = -1;
    Step("wait for the forked process");
    const pid_t waited = waitpid(static_cast<pid_t>(std::atoi(pid.c_str())), &status, 0);
    Check(waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the forked process's call with a deadline answered: status " + std::to_string(status));
    Check(child::Execute(c, "interfacing.set_call_timeout(5)").ok, "the parent's deadline again");
    Check(child::Evaluated(c, "6*7") == "I4 42", "and its calls with a deadline still answer");
    Check(c.destroy() == 0, "destroyed");
    return child::ExitCode();
}

}  // namespace scenario
