// Platform specifics in one place: symbol export, the dynamic-loader tricks of start-up, the
// signal dispositions start-up must leave as the host had them, the standard library's layout
// and the default log file's place.
#pragma once

#include <functional>
#include <string>

#if defined(_WIN32)
#define TARVO_EXPORT __declspec(dllexport)
#else
#define TARVO_EXPORT __attribute__((visibility("default")))
#endif

namespace platform {

// Makes libpython's symbols global, so extension modules (_decimal, numpy) resolve them
// although the host loaded this library with RTLD_LOCAL.
void MakePythonSymbolsGlobal();

// Keeps this library mapped until the process ends: Python objects keep pointers into it.
void PinThisLibrary();

// What a signal was set to do, as far as Python's signal table can say it.
enum class SignalAction { Default, Ignore, Handler };

// Runs `step`; then, for every signal whose disposition `step` changed, calls `tell` with the
// signal and what it was set to before, and puts that disposition back exactly as it was
// (handler, mask and flags).
void KeepSignalDispositions(const std::function<void()>& step, const std::function<void(int, SignalAction)>& tell);

// Whether a folder given as Python's home holds a standard library of this Python version where
// CPython's path calculation looks for it; and whether one module path entry holds one (its
// encodings package, or a zipped library).
bool StandardLibraryBelow(const std::string& prefix);
bool HoldsStandardLibrary(const std::string& entry);
// Separates the entries of PYTHONHOME and PYTHONPATH.
constexpr char kPathListSeparator =
#if defined(_WIN32)
    ';';
#else
    ':';
#endif

// Whether the calling thread is the process's initial thread, which ends only with the process.
bool IsProcessMainThread();

// Calls fn(arg) when the calling thread ends, before the thread's pthread keys are destroyed
// (as the destructors of thread_local objects run). False when it cannot be arranged.
bool AtThreadExit(void (*fn)(void*), void* arg);

// The system's number of the calling thread, and whether the thread of this process that had it
// has ended, its last code run: its exit destructors may still run after AtThreadExit's call. A
// number a new thread has taken again reads as not ended. Where the system cannot say, 0 and true.
long ThisThreadNumber();
bool ThreadEnded(long number);

// Has prepare run before every fork() of the process, and parent and child after it in each
// process (pthread_atfork). False when it cannot be arranged.
bool AtFork(void (*prepare)(), void (*parent)(), void (*child)());

// The log file when the settings leave it at its default: tarvonative.log in the user's home
// folder as os.path.expanduser("~") finds it; "" when that is not an absolute folder (the
// records then go to standard error).
std::string DefaultLogPath();

// Appends one ERROR record, in the log's own record format, to the log file at `path`; nothing
// when the path is empty or the file cannot be written. One write, so records of concurrent
// writers stay whole.
void AppendErrorToLog(const std::string& path, const std::string& message);

}  // namespace platform
