// A whole host process that makes its first component and ends: the library loaded, the
// component created, given its allocator and services, registered, asked for a method number
// (it answers: it is ready), then destroyed. Exit code 0 when every step answered as it should.
#include "TestHost.h"

int main() {
    AddInLibrary lib(TARVO_LIBRARY_PATH);
    lib.keepLoaded();  // the interpreter is never finalised
    if (!lib.loaded()) return 1;
    HostComponent component(lib);
    if (!component.create() || !component.initResult() || !component.registerResult()) return 2;
    if (component.findMethod("PythonEvaluate") < 0) return 3;
    return component.destroy() == 0 ? 0 : 4;
}
