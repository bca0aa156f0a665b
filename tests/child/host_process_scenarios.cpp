// The process state a host owns, after the library has started Python in it and run Python
// code: its signal handlers and dispositions, its C locale.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ChildChecks.h"
#include "Scenarios.h"

namespace {

using child::Check;
using child::Evaluated;

volatile std::sig_atomic_t hostCaught = 0;
void HostHandler(int) { hostCaught = hostCaught + 1; }
void OtherHostHandler(int) {}

void* Handler(int s) {
    struct sigaction now {};
    sigaction(s, nullptr, &now);
    return reinterpret_cast<void*>(now.sa_handler);
}

std::string Formatted() {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return text;
}

}  // namespace

namespace scenario {

// The host's handlers, set before the first component, are still there once the interpreter
// has started: the library starts Python without installing its own.
int StartKeepsSignalHandlers() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    const int signals[] = {SIGINT, SIGPIPE, SIGXFSZ, SIGTERM};
    struct sigaction mine {};
    mine.sa_handler = OtherHostHandler;
    sigemptyset(&mine.sa_mask);
    for (int sig : signals) Check(sigaction(sig, &mine, nullptr) == 0, "the host's handler set");

    HostComponent c(lib);
    Check(c.create(), "created");
    Check(Evaluated(c, "1+1") == "I4 2", "the interpreter started");
    for (int sig : signals)
        Check(Handler(sig) == reinterpret_cast<void*>(&OtherHostHandler),
              "signal " + std::to_string(sig) + " was not taken over");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");
    return child::ExitCode();
}

// SIGINT left at its default, SIGQUIT ignored, SIGUSR2 caught by the host: all stay so after
// Python code imports signal and subprocess; Python code that sets a handler itself gets it.
// Then the host raises SIGINT, which must end it (the test expects that).
int Signals() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGUSR2, HostHandler);
    void* before[NSIG];
    for (int s = 1; s < NSIG; ++s) before[s] = Handler(s);

    HostComponent c(lib);
    Check(c.create(), "created");
    const CallResult imported = child::Execute(c, "import signal, subprocess");
    Check(imported.ok && c.services().messages().empty(), "Python imports signal and subprocess");
    for (int s = 1; s < NSIG; ++s)
        Check(Handler(s) == before[s], "disposition of signal " + std::to_string(s) + " kept");
    Check(Evaluated(c, "signal.getsignal(signal.SIGINT) == signal.SIG_DFL") == "I4 1",
          "Python's table says SIGINT is at its default");
    Check(Evaluated(c, "signal.getsignal(signal.SIGQUIT) == signal.SIG_IGN") == "I4 1",
          "Python's table says SIGQUIT is ignored");

    // Python code that asks for a handler gets it, and can give the signal back.
    Check(child::Execute(c,
                         "caught = []\n"
                         "signal.signal(signal.SIGUSR1, lambda n, f: caught.append(n))\n"
                         "signal.raise_signal(signal.SIGUSR1)\n"
                         "signal.signal(signal.SIGUSR1, signal.SIG_DFL)\n")
              .ok,
          "Python sets and resets its own handler");
    Check(Evaluated(c, "caught == [signal.SIGUSR1]") == "I4 1",
          "Python's own handler ran: " + Evaluated(c, "repr(caught)"));
    Check(Handler(SIGUSR1) == reinterpret_cast<void*>(SIG_DFL), "SIGUSR1 back at its default");
    for (const HostMessage& m : c.services().messages())
        Check(false, "message " + std::to_string(m.code) + ": " + m.description);

    std::raise(SIGUSR2);
    Check(hostCaught == 1, "the host's own handler still catches SIGUSR2");
    Check(c.destroy() == 0, "destroyed");
    if (child::failures) return child::ExitCode();
    std::fflush(stderr);
    std::raise(SIGINT);  // ends the process: the default
    Check(false, "SIGINT did not end the host");
    return child::ExitCode();
}

// SetLocale("ru_RU.UTF-8") (LOCPATH names a folder holding it) leaves the host's own number
// formatting and parsing alone.
int Locale() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    if (!child::Ready(lib)) return 2;
    const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
    HostSetup setup;
    setup.locale = u"ru_RU.UTF-8";
    HostComponent c(lib);
    Check(c.create(setup), "created with SetLocale");
    Check(std::setlocale(LC_ALL, nullptr) == hostLocale,
          "the process locale stays " + hostLocale + ": " + std::setlocale(LC_ALL, nullptr));
    Check(Formatted() == "1.5", "the host's printf(\"%.1f\", 1.5) still gives 1.5: " + Formatted());
    Check(std::strtod("1.5", nullptr) == 1.5, "the host's strtod(\"1.5\") still gives 1.5");
    Check(Evaluated(c, "'%.1f' % 1.5") == "PWSTR \"1.5\"", "Python formats as before");
    Check(Evaluated(c, "'Привет'") == "PWSTR \"Привет\"", "text still crosses whole");
    Check(c.destroy() == 0, "destroyed");
    Check(c.memory().liveBlocks() == 0, "no host blocks left");

    // The locale is there and formats otherwise, so the checks above mean something.
    const bool russian = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    Check(russian, std::string("the ru_RU.UTF-8 locale exists (LOCPATH=") +
                       (std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "") + ")");
    if (russian) Check(Formatted() == "1,5", "ru_RU.UTF-8 formats 1.5 as 1,5: " + Formatted());
    std::setlocale(LC_ALL, hostLocale.c_str());
    return child::ExitCode();
}

}  // namespace scenario
