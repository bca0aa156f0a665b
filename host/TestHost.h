// The host stand-in: loads the add-in library and drives one component as a host does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComponentBase.h"
#include "HostText.h"
#include "RecordingAddInDefBase.h"
#include "TrackingMemoryManager.h"
#include "Variants.h"

// dlopen(RTLD_NOW | RTLD_LOCAL) of a path and its three exports. Never throws.
class AddInLibrary {
public:
    explicit AddInLibrary(std::string path);
    // A "library" of in-process functions (fakes in tests of the host itself); nothing is loaded.
    AddInLibrary(GetClassNamesFn names, GetClassObjectFn create, DestroyObjectFn destroy);
    ~AddInLibrary();  // dlclose unless keepLoaded()
    AddInLibrary(const AddInLibrary&) = delete;
    AddInLibrary& operator=(const AddInLibrary&) = delete;

    bool loaded() const { return getClassNames_ && getClassObject_ && destroyObject_; }
    const std::string& error() const { return error_; }  // dlopen/dlsym text when not loaded
    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    // dlsym on the library handle (finds the library's dependencies' symbols too).
    void* symbol(const char* name) const;

    void keepLoaded(bool keep = true) { keep_ = keep; }
    // dlclose now; the handle and exports become null. Returns dlclose's result (0 = ok).
    int close();

    // The exports; failure values (null, 0, -1) when not loaded.
    const WCHAR_T* GetClassNames() const;
    long GetClassObject(const WCHAR_T* name, IComponentBase** slot) const;
    long DestroyObject(IComponentBase** slot) const;

private:
    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
    GetClassNamesFn getClassNames_ = nullptr;
    GetClassObjectFn getClassObject_ = nullptr;
    DestroyObjectFn destroyObject_ = nullptr;
    bool keep_ = false;
};

// The answer of a call by name. Copies live on the host side; the library's blocks are freed.
struct CallResult {
    bool found = false;             // FindMethod / FindProp gave a number >= 0
    long number = -1;               // that number
    bool called = false;            // the call itself was made
    bool ok = false;                // what the call answered (false when not called)
    bool hasRetVal = false;         // methods: HasRetVal chose CallAsFunc
    HostValue value;                // CallAsFunc's result, or the property value
    std::vector<HostValue> params;  // the parameter records after the call
    std::string failure;            // why it was not called, for messages; "" otherwise
};

// How create() drives a new component, step by step.
struct HostSetup {
    std::u16string className = u"CAddInNative";
    bool memManagerFirst = true;  // setMemManager before Init (else Init first)
    bool callSetMemManager = true;
    bool callInit = true;
    bool callRegisterExtension = true;
    std::optional<std::u16string> locale;  // SetLocale after RegisterExtensionAs when given
    IAddInDefBase* services = nullptr;     // given to Init instead of services() when set
};

// One component as a host holds it, with its own allocator and services object, which outlive
// the component (they are destroyed after it).
class HostComponent {
public:
    explicit HostComponent(AddInLibrary& lib);
    ~HostComponent();  // destroy() if still alive
    HostComponent(const HostComponent&) = delete;
    HostComponent& operator=(const HostComponent&) = delete;

    // GetClassObject, then setMemManager, Init, GetInfo, RegisterExtensionAs as `setup` says.
    // True when GetClassObject answered non-zero.
    bool create(const HostSetup& setup = HostSetup());
    // GetClassObject only; the test makes the other calls through raw().
    bool createBare(std::u16string_view className = u"CAddInNative");
    // DestroyObject's answer; -1 when there is no component (DestroyObject is not called).
    long destroy();
    bool alive() const { return component_ != nullptr; }

    IComponentBase* raw() const { return component_; }
    IComponentBase** slot() { return &component_; }
    TrackingMemoryManager& memory() { return memory_; }
    RecordingAddInDefBase& services() { return services_; }
    AddInLibrary& library() { return lib_; }

    long classObjectResult() const { return classObjectResult_; }
    bool memManagerResult() const { return memManagerResult_; }
    bool initResult() const { return initResult_; }
    long info() const { return info_; }
    bool registerResult() const { return registerResult_; }
    const std::string& extensionName() const { return extensionName_; }  // "" when none

    // By name, as a host does: FindMethod, GetNParams (more arguments than parameters: not
    // called), missing trailing parameters from GetParamDefValue (no default: not called),
    // HasRetVal choosing CallAsFunc or CallAsProc. Takes the argument records: their buffers
    // must come from memory(); they are freed after the call, as are the defaults and result.
    CallResult callMethod(std::string_view name, std::vector<tVariant> args = {});
    // FindProp, IsPropReadable, GetPropVal.
    CallResult getProperty(std::string_view name);
    // FindProp, IsPropWritable, SetPropVal; takes the record and frees its buffer afterwards.
    CallResult setProperty(std::string_view name, tVariant value);

    // Name lookups through the allocator-owned answers; nullopt for a null answer.
    long findMethod(std::string_view name);
    long findProp(std::string_view name);
    std::optional<std::string> methodName(long number, long alias);
    std::optional<std::string> propName(long number, long alias);

private:
    AddInLibrary& lib_;
    TrackingMemoryManager memory_;
    RecordingAddInDefBase services_;
    IComponentBase* component_ = nullptr;
    long classObjectResult_ = 0;
    bool memManagerResult_ = false;
    bool initResult_ = false;
    long info_ = 0;
    bool registerResult_ = false;
    std::string extensionName_;
};
