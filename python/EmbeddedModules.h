// The Python-natured built-in modules, embedded at build time as source and compiled code.
#pragma once

#include <cstddef>

#include "support/PyRef.h"

// One module as the build embeds it (the generated sources define one each).
struct EmbeddedModule {
    const char* filename;  // its __file__ and the code's co_filename: "<TarvoNative>/name.py"
    const char* source;    // UTF-8, zero-terminated: for tracebacks, and compiled when the code cannot be used
    std::size_t sourceSize;
    const char* code;  // marshal.dumps of the code compiled from source
    std::size_t codeSize;
    long magic;    // the bytecode magic number of the interpreter that compiled it
    int optimize;  // the optimisation level it was compiled at
};

extern "C" PyObject* PyInit_interfacing(void);
extern "C" PyObject* PyInit_connectorTarvoNative(void);
extern "C" PyObject* PyInit_jsonTarvoNative(void);
