// A thread's stack through faulthandler's signal-time dump.
#include "bridge/DeadlineStack.h"

#include "support/PyRef.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

std::atomic<int> dumpSignal{0};  // 0: not prepared (or it could not be)
int readEnd = -1;
bool tried = false;  // under the interpreter lock
// One dump at a time (faulthandler's dumper is not re-entrant); made with the dumps.
std::mutex* dumpMutex = nullptr;

int FreeRealtimeSignal() {
    for (int s = SIGRTMAX; s > SIGRTMIN + 2; --s) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) != 0) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) return s;
    }
    return 0;
}

// Reads what is in the pipe now; waits up to `ms` for the first byte.
bool ReadSome(std::string* into, int ms) {
    struct pollfd p {
        readEnd, POLLIN, 0
    };
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = read(readEnd, buffer, sizeof buffer);
        if (n <= 0) break;
        into->append(buffer, static_cast<std::size_t>(n));
        any = true;
    }
    return any;
}

}  // namespace

bool PrepareStackDumps() {
    if (tried) return dumpSignal.load() != 0;
    tried = true;
    const int signal = FreeRealtimeSignal();
    int ends[2];
    if (!signal || pipe(ends) != 0) return false;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // faulthandler gives the registering thread an alternate signal stack of its own; this thread
    // keeps the one it had (a sanitizer's, say, which it frees at the thread's end).
    stack_t before{};
    const bool hadStack = sigaltstack(nullptr, &before) == 0;
    PyRef faulthandler = PyRef::steal(PyImport_ImportModule("faulthandler"));
    PyRef registered = faulthandler ? PyRef::steal(PyObject_CallMethod(faulthandler.get(), "register", "iiii", signal,
                                                                       ends[1], 0, 0))
                                    : PyRef();
    if (hadStack) sigaltstack(&before, nullptr);
    if (!registered) {
        PyErr_Clear();
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    readEnd = ends[0];  // the write end stays open for faulthandler for good
    dumpMutex = new std::mutex;
    dumpSignal.store(signal);
    return true;
}

std::string DumpStack(pthread_t thread) {
    const int signal = dumpSignal.load();
    if (!signal) return {};
    std::lock_guard<std::mutex> lock(*dumpMutex);
    std::string text;
    ReadSome(&text, 0);  // what an earlier dump left after its reader stopped
    text.clear();
    if (pthread_kill(thread, signal) != 0) return {};
    // The dump is written in the signal handler of that thread as soon as it runs; it has no
    // end mark, so it is taken as whole when it ends a line and the pipe has stayed quiet for
    // 20 ms. A loaded machine may keep the thread from running for several milliseconds between
    // two of the dump's writes: with 5 ms, stacks came cut short under load.
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::milliseconds(250);
    auto left = [&] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
    };
    if (!ReadSome(&text, 200)) return {};
    while (left() > 0 && (ReadSome(&text, 20) || text.back() != '\n')) {
        if (text.back() != '\n') ReadSome(&text, left());
    }
    return text;
}

void ForgetStackDumpWaits() {
    if (dumpMutex) dumpMutex = new std::mutex;
}
