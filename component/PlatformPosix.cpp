// POSIX side of the platform specifics: dynamic-loader calls made once at start-up.
#include "Platform.h"

#ifndef _WIN32
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <dlfcn.h>

namespace platform {

namespace {
// dlopen with RTLD_NOLOAD only changes the flags of an object that is already loaded.
void Reopen(const void* address, int flags) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
    // The handle is leaked on purpose: it holds the new flags for the rest of the process.
    (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | flags);
}
}  // namespace

void MakePythonSymbolsGlobal() { Reopen(reinterpret_cast<const void*>(&Py_Initialize), RTLD_GLOBAL); }

void PinThisLibrary() { Reopen(reinterpret_cast<const void*>(&PinThisLibrary), RTLD_NODELETE); }

}  // namespace platform
#endif
