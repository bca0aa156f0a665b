// A host that handles the services calls of other threads on its own main thread, as a host
// with a message loop does: a Python thread's call waits in the host until the main thread
// serves it, and the main thread may be inside a call into the component meanwhile. Nothing
// may hang (a hang ends the program at its deadline, naming the step), and a component
// destroyed while such a call is in the host is never reached afterwards.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ChildChecks.h"
#include "Scenarios.h"

using child::Check;
using child::Step;

namespace {

// Statements that must run without raising.
void Run(HostComponent& c, const std::string& what, const std::string& code) {
    Step(what);
    const CallResult r = child::Execute(c, code);
    std::string raised;
    for (const HostMessage& m : c.services().messages())
        if (m.code == 1006) raised += "\n  " + m.source + ": " + m.description;
    c.services().clearMessages();
    Check(r.ok && raised.empty(), what + ": " + r.failure + raised);
}

// Starts a Python thread that keeps repr() of what each function answers, in order.
void StartThread(HostComponent& c, const std::string& what, const std::string& expressions) {
    Run(c, what + ": start the thread",
        "import threading, builtins\n"
        "def forward_run():\n"
        "    builtins.forward_answers = [repr(e()) for e in (" +
            expressions +
            ")]\n"
            "builtins.forward_thread = threading.Thread(target=forward_run)\n"
            "builtins.forward_thread.start()");
}

std::string Answers(HostComponent& c, const std::string& what) {
    Run(c, what + ": join the thread", "import builtins\nbuiltins.forward_thread.join()");
    Step(what + ": read the answers");
    const std::string answers = child::Evaluate(c, "' | '.join(builtins.forward_answers)").value.utf8();
    Check(!answers.empty(), what + ": the thread left its answers");
    return answers;
}

struct Callback {
    const char* name;
    const char* call;    // on Enterprise, from the Python thread; calls the host once
    const char* answer;  // repr() of what it answers
};

// Every services method, and a write to Python's standard output, which is one AddError.
const Callback kCallbacks[] = {
    {"AddError", "Enterprise.AddError(1001, 'thread', 'message', 0)", "True"},
    {"Read", "Enterprise.Read('stored')", "('kept',)"},
    {"Write", "Enterprise.Write('written', 'value')", "True"},
    {"RegisterProfileAs", "Enterprise.RegisterProfileAs('profile')", "True"},
    {"SetEventBufferDepth", "Enterprise.SetEventBufferDepth(5)", "True"},
    {"GetEventBufferDepth", "Enterprise.GetEventBufferDepth()", "5"},
    {"ExternalEvent", "Enterprise.ExternalEvent('thread', 'event', 'data')", "True"},
    {"CleanEventBuffer", "Enterprise.CleanEventBuffer()", "None"},
    {"SetStatusLine", "Enterprise.SetStatusLine('status')", "True"},
    {"ResetStatusLine", "Enterprise.ResetStatusLine()", "None"},
    {"a write to sys.stdout", "__import__('sys').stdout.write('from the thread')", "None"},
};

// While a Python thread's call waits in the host for the main thread, the main thread calls
// the component (which needs the interpreter lock), and only then serves the call.
void Callbacks(AddInLibrary& lib) {
    HostComponent c(lib);
    ForwardingAddInDefBase forwarding(c.services());
    child::CreateForwarded(c, forwarding);
    Run(c, "a scope with Enterprise", "pass");
    Check(c.callMethod("SwitchScope", {MakeString(c.memory(), "Forwarding")}).ok, "SwitchScope");
    for (const Callback& k : kCallbacks) {
        const std::string what = k.name;
        StartThread(c, what, std::string("lambda: ") + k.call + ",");
        Step(what + ": wait for the call to reach the host");
        forwarding.waitForCall();
        Step(what + ": a call into the component while the thread's call is in the host");
        const CallResult during = child::Evaluate(c, "6*7");
        Check(during.ok && during.value.i4() == 42, what + ": the component answered " + during.value.describe());
        Step(what + ": serve the call");
        Check(forwarding.serve() == 1, what + ": one call waited");
        const std::string answers = Answers(c, what);
        Check(answers == k.answer, what + ": the thread's call answered " + answers);
    }
    Check(c.services().statusLine() == std::nullopt, "the status line was set and reset");
    Check(c.services().externalEvents().size() == 1, "one external event");
    Check(c.services().setting("written").has_value(), "the value was written");
    Step("destroy");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
}

// A Python thread's call is in the host, waiting for the main thread, when another host thread
// destroys the component. The destruction waits until that call has returned, and the thread's
// next call never reaches the host.
void Destruction(AddInLibrary& lib) {
    HostComponent keeper(lib);  // stays, and lets the thread be joined afterwards
    Step("create the keeper");
    Check(keeper.create(), "keeper created");
    HostComponent doomed(lib);
    ForwardingAddInDefBase forwarding(doomed.services());
    HostSetup setup;
    setup.services = &forwarding;
    Step("create the doomed component");
    Check(doomed.create(setup), "created");
    Check(doomed.callMethod("SwitchScope", {MakeString(doomed.memory(), "Forwarding")}).ok, "SwitchScope");
    StartThread(doomed, "destruction",
                "lambda: Enterprise.SetStatusLine('held'), lambda: Enterprise.SetStatusLine('after')");
    Step("wait for the call to reach the host");
    forwarding.waitForCall();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        Check(doomed.destroy() == 0, "destroyed");
        destroyed = true;
    });
    // Only a library that does not wait needs this pause, to show that it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Step("serve the call while the component is being destroyed");
    Check(!destroyed.load(), "DestroyObject returned while a call of the component was in the host");
    Check(forwarding.serve() == 1, "one call waited");
    Step("join the destroyer");
    destroyer.join();
    const std::string answers = Answers(keeper, "destruction");
    Check(answers == "True | False", "the held call answered True and the one after the destruction False: " + answers);
    Check(forwarding.forwardedCount() == 1, "only the held call reached the host");
    Check(doomed.services().callCount(HostOp::SetStatusLine) == 1, "only the held call reached the host");
    Check(doomed.memory().liveBlocks() == 0, "no host blocks left");
    Step("destroy the keeper");
    Check(keeper.destroy() == 0, "keeper destroyed");
}

}  // namespace

namespace scenario {

int ForwardingCallbacks() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    Callbacks(lib);
    return child::ExitCode();
}

int ForwardingDestruction() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    Destruction(lib);
    return child::ExitCode();
}

}  // namespace scenario
