// Platform specifics in one place: symbol export, the dynamic-loader tricks of start-up and
// the log file's place.
#pragma once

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

// Appends one ERROR record, in the log's own record format, to the log file in the user's home
// folder; nothing when the home is not an absolute folder or the file cannot be written.
// One write, so records of concurrent writers stay whole.
void AppendErrorToLog(const std::string& message);

}  // namespace platform
