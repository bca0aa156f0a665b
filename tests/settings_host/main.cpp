// A host that loads the library from a path of the test's choosing (a folder that holds the
// test's TarvoNative.cfg) and runs steps given as arguments, printing one line per step:
//
//   settings_host LIBRARY STEP...
//
//   create               GetClassObject and the rest: "create: ok" or "create: refused"
//                        (a refused component ends the steps that need one)
//   eval=TEXT            PythonEvaluate: "eval: <text of a str result, else the record>"
//   exec=TEXT            PythonExecute: "exec: ok" or "exec: failed"
//   connect=MODULE       ConnectMainModule: "connect: <the record>"
//   call=NAME            a member without arguments: "call: <the record>"
//   thread-call=NAME     the same from a host thread of its own
//   wait                 reads a line from standard input first ("wait: go")
//   destroy              DestroyObject: "destroy: <answer>"
//
// Exit code 0 when every step ran (whatever it answered), 1 otherwise; the host's messages
// from the component are printed as "message: <code> <text>" after the step that caused them.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "../child/ChildChecks.h"
#include "TestHost.h"

namespace {

using child::Check;

std::string Shown(const CallResult& r) {
    if (!r.found) return "no such member";
    if (!r.called) return "not called: " + r.failure;
    if (!r.ok) return "failed";
    return r.value.vt == VTYPE_PWSTR ? r.value.utf8() : r.value.describe();
}

void PrintMessages(HostComponent& c) {
    for (const HostMessage& m : c.services().messages())
        std::printf("message: %u %s\n", static_cast<unsigned>(m.code), m.description.c_str());
    c.services().clearMessages();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_host LIBRARY STEP...\n");
        return 2;
    }
    child::Deadline(50);
    AddInLibrary lib(argv[1]);
    if (!lib.loaded()) {
        std::fprintf(stderr, "FAILED: %s\n", lib.error().c_str());
        return 2;
    }
    lib.keepLoaded();
    std::unique_ptr<HostComponent> c;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const std::size_t equals = step.find('=');
        const std::string name = step.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : step.substr(equals + 1);
        child::Step(step);
        std::string answer;
        if (name == "wait") {
            std::string line;
            std::getline(std::cin, line);
            answer = line;
        } else if (name == "create") {
            c = std::make_unique<HostComponent>(lib);
            answer = c->create() ? "ok" : "refused";
            if (answer != "ok") c.reset();
        } else if (!c) {
            Check(false, step + ": no component");
            continue;
        } else if (name == "destroy") {
            answer = std::to_string(c->destroy());
            Check(c->memory().liveBlocks() == 0, "no host blocks left");
            c.reset();
        } else if (name == "eval" || name == "exec" || name == "connect") {
            const char* method = name == "eval"   ? "PythonEvaluate"
                                 : name == "exec" ? "PythonExecute"
                                                  : "ConnectMainModule";
            const CallResult r = c->callMethod(method, {MakeString(c->memory(), value)});
            answer = name == "exec" ? (r.ok ? "ok" : "failed") : Shown(r);
        } else if (name == "call") {
            answer = Shown(c->callMethod(value));
        } else if (name == "thread-call") {
            std::thread host([&] { answer = Shown(c->callMethod(value)); });
            host.join();
        } else {
            Check(false, "unknown step " + step);
            continue;
        }
        std::printf("%s: %s\n", name.c_str(), answer.c_str());
        if (c) PrintMessages(*c);
        std::fflush(stdout);
    }
    return child::ExitCode();
}
