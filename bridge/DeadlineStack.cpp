// A thread's stack through faulthandler's signal-time dump.
#include "bridge/DeadlineStack.h"

#include "support/PyRef.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

std::atomic<int> dumpSignal{0};  // 0: not prepared (or it could not be)
int readEnd = -1;
int writeEnd = -1;
bool tried = false;  // under the interpreter lock
// One dump at a time (faulthandler's dumper is not re-entrant); made with the dumps.
std::mutex* dumpMutex = nullptr;
// Dumps whose end mark has not been read yet (under dumpMutex): what they still write comes
// before the next dump's text.
int unfinishedDumps = 0;

// Ends every dump: faulthandler writes ASCII only, and a NUL never.
constexpr char kEndMark = '\0';
constexpr auto kMostWait = std::chrono::milliseconds(250);

// The handler faulthandler calls after its dump (it chains to the one it found).
void MarkDumpEnd(int) {
    const int saved = errno;
    const ssize_t written = write(writeEnd, &kEndMark, 1);
    (void)written;  // a full pipe loses the mark: the reader then stops at its limit
    errno = saved;
}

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
    if (ms < 0) ms = 0;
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
    // The end mark's handler first, for faulthandler to chain to after each dump.
    writeEnd = ends[1];
    struct sigaction mark {};
    mark.sa_handler = MarkDumpEnd;
    sigemptyset(&mark.sa_mask);
    mark.sa_flags = SA_RESTART;
    PyRef faulthandler = sigaction(signal, &mark, nullptr) == 0 ? PyRef::steal(PyImport_ImportModule("faulthandler"))
                                                                : PyRef();
    PyRef registered = faulthandler ? PyRef::steal(PyObject_CallMethod(faulthandler.get(), "register", "iiii", signal,
                                                                       ends[1], 0, 1))
                                    : PyRef();
    if (hadStack) sigaltstack(&before, nullptr);
    if (!registered) {
        PyErr_Clear();
        struct sigaction none {};
        none.sa_handler = SIG_DFL;
        sigaction(signal, &none, nullptr);
        close(ends[0]);
        close(ends[1]);
        writeEnd = -1;
        return false;
    }
    readEnd = ends[0];  // the write end stays open for faulthandler and the mark for good
    dumpMutex = new std::mutex;
    dumpSignal.store(signal);
    return true;
}

std::string DumpStack(pthread_t thread) {
    const int signal = dumpSignal.load();
    if (!signal) return {};
    std::lock_guard<std::mutex> lock(*dumpMutex);
    std::string text;
    if (pthread_kill(thread, signal) != 0) return {};
    // The dump is written in the signal handler of that thread as soon as it runs, then the mark.
    // Earlier dumps that were not whole by their limit end first.
    ++unfinishedDumps;
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + kMostWait;
    std::size_t from = 0;
    for (;;) {
        for (std::size_t end; unfinishedDumps > 0 && (end = text.find(kEndMark, from)) != std::string::npos;) {
            --unfinishedDumps;
            if (unfinishedDumps == 0) return text.substr(from, end - from);
            from = end + 1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0 || !ReadSome(&text, static_cast<int>(left))) break;
    }
    // Not whole in time: what came of this dump, if its beginning came at all.
    return unfinishedDumps == 1 ? text.substr(from) : std::string();
}

void ForgetStackDumpWaits() {
    if (dumpMutex) dumpMutex = new std::mutex;
    unfinishedDumps = 0;
}
