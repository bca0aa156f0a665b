// Placeholder until the conversion functions land: the module imports, with nothing in it.
#include "utilsTarvoNative.h"
#include "Platform.h"

static PyModuleDef utilsModule = {PyModuleDef_HEAD_INIT, "utilsTarvoNative", nullptr, -1, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

extern "C" TARVO_EXPORT PyObject* PyInit_utilsTarvoNative(void) { return PyModule_Create(&utilsModule); }
