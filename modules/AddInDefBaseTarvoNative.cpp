// Placeholder until the host services object lands: the module imports, with nothing in it.
#include "AddInDefBaseTarvoNative.h"
#include "Platform.h"

static PyModuleDef addInModule = {PyModuleDef_HEAD_INIT, "AddInDefBaseTarvoNative", nullptr, -1, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

void DetachAddInDefBase(WCHAR_T*) {}

extern "C" TARVO_EXPORT PyObject* PyInit_AddInDefBaseTarvoNative(void) { return PyModule_Create(&addInModule); }
