// POSIX side of the platform specifics: dynamic-loader calls made once at start-up, signal
// dispositions, the standard library's layout and the log file.
#include "support/Platform.h"

#ifndef _WIN32
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// The C++ runtime's registration of thread_local destructors (Itanium C++ ABI), called directly:
// a thread_local object with a destructor would need a guard variable in dynamic TLS.
extern "C" int __cxa_thread_atexit(void (*fn)(void*), void* arg, void* dso) noexcept;
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace platform {

namespace {
// dlopen with RTLD_NOLOAD only changes the flags of an object that is already loaded.
void Reopen(const void* address, int flags) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
    // The handle is leaked on purpose: it holds the new flags for the rest of the process.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | flags);
}

struct SavedAction {
    bool known = false;
    struct sigaction action {};
};

bool SameDisposition(const struct sigaction& a, const struct sigaction& b) {
    const bool infoA = (a.sa_flags & SA_SIGINFO) != 0, infoB = (b.sa_flags & SA_SIGINFO) != 0;
    if (infoA != infoB) return false;
    return infoA ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

SignalAction ActionOf(const struct sigaction& a) {
    if (a.sa_flags & SA_SIGINFO) return SignalAction::Handler;
    if (a.sa_handler == SIG_DFL) return SignalAction::Default;
    if (a.sa_handler == SIG_IGN) return SignalAction::Ignore;
    return SignalAction::Handler;
}

// The user's home folder as os.path.expanduser("~") finds it; "" when that is not absolute.
std::string HomeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME")) {
        home = env;
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty() || home[0] != '/') return {};
    return home;
}
}  // namespace

void MakePythonSymbolsGlobal() { Reopen(reinterpret_cast<const void*>(&Py_Initialize), RTLD_GLOBAL); }

void PinThisLibrary() { Reopen(reinterpret_cast<const void*>(&PinThisLibrary), RTLD_NODELETE); }

void KeepSignalDispositions(const std::function<void()>& step, const std::function<void(int, SignalAction)>& tell) {
    SavedAction before[NSIG];
    for (int s = 1; s < NSIG; ++s) before[s].known = sigaction(s, nullptr, &before[s].action) == 0;
    step();
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (!before[s].known || sigaction(s, nullptr, &now) != 0 || SameDisposition(now, before[s].action)) continue;
        tell(s, ActionOf(before[s].action));
        sigaction(s, &before[s].action, nullptr);
    }
}

#define TARVO_TEXT(x) #x
#define TARVO_NUMBER(x) TARVO_TEXT(x)

bool HoldsStandardLibrary(const std::string& entry) {
    struct stat info {};
    if (stat(entry.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;  // a zipped library
    return stat((entry + "/encodings").c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool StandardLibraryBelow(const std::string& prefix) {
    // The library folder's name is built into CPython (sys.platlibdir) and cannot be asked for
    // before the start: every name distributions use is tried.
    static const char* const entries[] = {
        "/lib/python" TARVO_NUMBER(PY_MAJOR_VERSION) TARVO_NUMBER(PY_MINOR_VERSION) ".zip",
        "/lib/python" TARVO_NUMBER(PY_MAJOR_VERSION) "." TARVO_NUMBER(PY_MINOR_VERSION),
        "/lib64/python" TARVO_NUMBER(PY_MAJOR_VERSION) TARVO_NUMBER(PY_MINOR_VERSION) ".zip",
        "/lib64/python" TARVO_NUMBER(PY_MAJOR_VERSION) "." TARVO_NUMBER(PY_MINOR_VERSION),
    };
    for (const char* entry : entries)
        if (HoldsStandardLibrary(prefix + entry)) return true;
    return false;
}

bool IsProcessMainThread() {
#if defined(__linux__)
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
#else
    return false;
#endif
}

bool AtThreadExit(void (*fn)(void*), void* arg) { return __cxa_thread_atexit(fn, arg, &__dso_handle) == 0; }

long ThisThreadNumber() {
#if defined(__linux__)
    return static_cast<long>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

bool ThreadEnded(long number) {
#if defined(__linux__)
    // Signal 0 only asks whether the thread is there; its number is free once it has ended.
    if (number <= 0) return true;
    return syscall(SYS_tgkill, static_cast<long>(getpid()), number, 0L) != 0 && errno == ESRCH;
#else
    (void)number;
    return true;
#endif
}

bool AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    return pthread_atfork(prepare, parent, child) == 0;
}

std::string DefaultLogPath() {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + (home.back() == '/' ? "tarvonative.log" : "/tarvonative.log");
}

void AppendErrorToLog(const std::string& path, const std::string& message) {
    if (path.empty()) return;
    // As the log's formatter writes a record: "%(levelname)-8s [%(asctime)s] %(message)s".
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ",%03ld", now.tv_nsec / 1000000L);
    std::string record = "ERROR    [";
    record.append(stamp).append("] ").append(message).append("\n");

    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t w = write(fd, record.data() + done, record.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    close(fd);
}

}  // namespace platform
#endif
