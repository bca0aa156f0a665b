// The library's three host exports: class list, component creation and destruction.
#include "bridge/intermedTarvoNative.h"
#include "component/CAddInNative.h"
#include "component/InterpreterLifetime.h"
#include "conversion/NameCopy.h"
#include "support/Platform.h"

#include <new>

namespace {
// Made once and kept while the library is mapped (for good once it has pinned itself); a host
// that only lists the class and unloads the library must not lose the copy.
struct ClassNames {
    WCHAR_T* text = nullptr;
    ClassNames() { CopyName(0, &text, u"CAddInNative"); }
    ~ClassNames() { delete[] text; }
    ClassNames(const ClassNames&) = delete;
    ClassNames& operator=(const ClassNames&) = delete;
};
}  // namespace

extern "C" TARVO_EXPORT const WCHAR_T* GetClassNames() {
    // Host threads may ask at the same moment: a local static is made exactly once, and the
    // others wait until it is whole.
    static const ClassNames names;
    return names.text;
}

extern "C" TARVO_EXPORT long GetClassObject(const WCHAR_T* /*wsName: one class only*/, IComponentBase** pIntf) {
    try {
        if (!interpreter::Acquire()) return 0;
        if (!pIntf || *pIntf) {
            interpreter::Release();  // the slot is taken: nothing is created, nothing stays counted
            return 0;
        }
        CAddInNative* component = new (std::nothrow) CAddInNative();
        if (!component) {
            interpreter::Release();
            return 0;
        }
        *pIntf = component;
        bool bridged = false;
        {
            // Kept under the interpreter lock: another host thread's acquisition may set it.
            GilGuard gil;
            bridged = interpreter::BridgeModule() != nullptr;
        }
        if (bridged) component->SetConnector(ImInit());
        return reinterpret_cast<long>(*pIntf);
    } catch (...) {
        return 0;
    }
}

extern "C" TARVO_EXPORT long DestroyObject(IComponentBase** pIntf) {
    if (!pIntf || !*pIntf) return -1;
    try {
        // Only this library makes the objects it is given back.
        auto* component = static_cast<CAddInNative*>(*pIntf);
        *pIntf = nullptr;
        // A component whose call passed its deadline and still runs goes when that call ends.
        if (component->DestroyLater([] { interpreter::Release(); })) return 0;
        delete component;
    } catch (...) {
    }
    interpreter::Release();
    return 0;
}
