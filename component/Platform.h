// Platform specifics in one place: symbol export and the dynamic-loader tricks of start-up.
#pragma once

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

}  // namespace platform
