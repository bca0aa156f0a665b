// The host stand-in: loads the add-in library and drives one component as a host does.
#include "TestHost.h"

#include <dlfcn.h>

#include <cstdint>

#include "CallByName.h"
#include "HostRecords.h"

// --- AddInLibrary ----------------------------------------------------------------------------

AddInLibrary::AddInLibrary(std::string path) : path_(std::move(path)) {
    // RTLD_NOW resolves the library's undefined symbols here, so a missing dependency fails the
    // load and not some later call. RTLD_LOCAL keeps its symbols from satisfying libraries loaded
    // afterwards.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror may return null, and a std::string must not be built from null, hence the
        // fallback text.
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    getClassNames_ = reinterpret_cast<GetClassNamesFn>(dlsym(handle_, "GetClassNames"));
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(dlsym(handle_, "GetClassObject"));
    destroyObject_ = reinterpret_cast<DestroyObjectFn>(dlsym(handle_, "DestroyObject"));
    // A missing export leaves handle_ open: loaded() is false, but symbol() still works and
    // close() still has a library to unload.
    if (!getClassNames_ || !getClassObject_ || !destroyObject_) error_ = "an export is missing from " + path_;
}

// handle_ stays null, so close() returns 0 early and leaves these function pointers usable.
AddInLibrary::AddInLibrary(GetClassNamesFn names, GetClassObjectFn create, DestroyObjectFn destroy)
    : getClassNames_(names), getClassObject_(create), destroyObject_(destroy) {}

AddInLibrary::~AddInLibrary() {
    if (!keep_) close();
}

void* AddInLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

int AddInLibrary::close() {
    if (!handle_) return 0;  // nothing loaded (or in-process functions): nothing to close
    const int rc = dlclose(handle_);
    // The export pointers lead into the library just closed, so they are cleared with the handle.
    // Components must be destroyed before this point: afterwards DestroyObject answers -1 without
    // reaching the library. A second close() does nothing and returns 0.
    handle_ = nullptr;
    getClassNames_ = nullptr;
    getClassObject_ = nullptr;
    destroyObject_ = nullptr;
    return rc;
}

const WCHAR_T* AddInLibrary::GetClassNames() const { return getClassNames_ ? getClassNames_() : nullptr; }

long AddInLibrary::GetClassObject(const WCHAR_T* name, IComponentBase** slot) const {
    return getClassObject_ ? getClassObject_(name, slot) : 0;
}

long AddInLibrary::DestroyObject(IComponentBase** slot) const { return destroyObject_ ? destroyObject_(slot) : -1; }

// --- HostComponent ---------------------------------------------------------------------------

HostComponent::HostComponent(AddInLibrary& lib) : lib_(lib), services_(&memory_) {}

// lib_ is only a reference, so the library object must outlive this one and still be open here.
HostComponent::~HostComponent() {
    if (component_) destroy();
}

bool HostComponent::createBare(std::u16string_view className) {
    // A string_view need not end in a zero, so the name is copied to get a terminated string.
    const std::u16string name(className);
    classObjectResult_ = lib_.GetClassObject(name.c_str(), &component_);
    return classObjectResult_ != 0;
}

bool HostComponent::create(const HostSetup& setup) {
    // A non-zero answer with an empty slot also fails here; classObjectResult() still holds that
    // answer.
    if (!createBare(setup.className) || !component_) return false;
    // The two steps are lambdas so that memManagerFirst can swap them. A false answer from either
    // is only recorded: create() goes on and can still return true, so callers check
    // memManagerResult() and initResult() themselves. A skipped step leaves its result unchanged.
    auto setMem = [&] {
        IMemoryManager* mem = &memory_;
        if (setup.callSetMemManager) memManagerResult_ = component_->setMemManager(mem);
    };
    auto init = [&] {
        IAddInDefBase* services = setup.services ? setup.services : &services_;
        if (setup.callInit) initResult_ = component_->Init(services);
    };
    if (setup.memManagerFirst) {
        setMem();
        init();
    } else {
        init();
        setMem();
    }
    info_ = component_->GetInfo();
    if (setup.callRegisterExtension) {
        WCHAR_T* name = nullptr;
        registerResult_ = component_->RegisterExtensionAs(&name);
        // The name is taken whatever RegisterExtensionAs answered, so a block handed out along
        // with false is still given back.
        if (name) {
            // The block belongs to the host now; read no further than it reaches.
            const std::size_t units = memory_.owns(name) ? memory_.blockSize(name) / sizeof(WCHAR_T) : 0;
            // The scan stops at a zero or at the block's end: a 10-byte block has 5 units, so n is
            // at most 5 even without a terminator. A pointer memory_ does not own has 0 units and
            // gives an empty name without being read.
            std::size_t n = 0;
            while (n < units && name[n] != 0) ++n;
            extensionName_ = FromHostText(name, n);
            void* p = name;
            memory_.FreeMemory(&p);
        }
    }
    if (setup.locale) component_->SetLocale(setup.locale->c_str());
    return true;
}

long HostComponent::destroy() {
    if (!component_) return -1;
    // The slot goes by address and is not cleared here, so alive() afterwards reflects what the
    // library left in it.
    return lib_.DestroyObject(&component_);
}

namespace {

// Host text returned by the library: copy it, then hand the block back to the allocator.
std::optional<std::string> TakeName(TrackingMemoryManager& memory, const WCHAR_T* name) {
    // Null becomes nullopt, while an empty name becomes an empty string. The text is copied before
    // the free, since the block is gone after it.
    if (!name) return std::nullopt;
    std::string text = FromHostText(name);
    void* p = const_cast<WCHAR_T*>(name);
    memory.FreeMemory(&p);
    return text;
}

}  // namespace

long HostComponent::findMethod(std::string_view name) {
    // -1 reads as not found to callers, which test for a number >= 0.
    if (!component_) return -1;
    const std::u16string w = ToHostText(name);
    return component_->FindMethod(w.c_str());
}

long HostComponent::findProp(std::string_view name) {
    if (!component_) return -1;
    const std::u16string w = ToHostText(name);
    return component_->FindProp(w.c_str());
}

std::optional<std::string> HostComponent::methodName(long number, long alias) {
    if (!component_) return std::nullopt;
    return TakeName(memory_, component_->GetMethodName(number, alias));
}

std::optional<std::string> HostComponent::propName(long number, long alias) {
    if (!component_) return std::nullopt;
    return TakeName(memory_, component_->GetPropName(number, alias));
}

CallResult HostComponent::callMethod(std::string_view name, std::vector<tVariant> args) {
    // Counted before args is moved from, because the failure text below needs the original number.
    const std::size_t given = args.size();
    // The records take over the arguments before the component check, so the early return also
    // leaves them with this owner.
    HostRecords records(memory_, std::move(args));
    CallResult r;
    if (!component_) {
        r.failure = "no component";
        return r;
    }
    MethodRequests requests(*component_, memory_);
    MethodCall call = CallMethodByName(requests, name, std::move(records));
    r.number = call.method;
    // found and called can differ: with too many arguments the method has a number but is never
    // run.
    r.found = call.method >= 0;
    r.called = call.called();
    r.ok = call.ok;
    r.hasRetVal = call.function;
    r.value = std::move(call.value);
    r.params = std::move(call.params);
    // None and NoValue leave failure empty. Three arguments for a method with two parameters give
    // "too many arguments: 3 for 2".
    switch (call.stop) {
    case MethodCall::Stop::None:
    case MethodCall::Stop::NoValue: break;
    case MethodCall::Stop::NotFound: r.failure = "method not found: " + std::string(name); break;
    case MethodCall::Stop::TooManyArguments:
        r.failure = "too many arguments: " + std::to_string(given) + " for " + std::to_string(call.paramCount);
        break;
    case MethodCall::Stop::NoDefault: r.failure = "parameter " + std::to_string(call.param) + " has no default"; break;
    }
    return r;
}

CallResult HostComponent::getProperty(std::string_view name) {
    CallResult r;
    if (!component_) {
        r.failure = "no component";
        return r;
    }
    r.number = findProp(name);
    r.found = r.number >= 0;
    if (!r.found) {
        r.failure = "property not found: " + std::string(name);
        return r;
    }
    if (!component_->IsPropReadable(r.number)) {
        r.failure = "property not readable: " + std::string(name);
        return r;
    }
    // Starting from an empty record gives TakeVariant a defined value even if GetPropVal writes
    // nothing.
    tVariant v = MakeEmpty();
    r.called = true;
    r.ok = component_->GetPropVal(r.number, &v);
    // Taken whether or not the call succeeded, so a value left beside a false answer is handled
    // too.
    r.value = TakeVariant(memory_, v);
    return r;
}

CallResult HostComponent::setProperty(std::string_view name, tVariant value) {
    HostRecords record(memory_, {value});
    CallResult r;
    if (!component_) {
        r.failure = "no component";
        return r;
    }
    r.number = findProp(name);
    r.found = r.number >= 0;
    // The short circuit keeps IsPropWritable from being asked about a negative number; r.found
    // then picks the matching text.
    if (!r.found || !component_->IsPropWritable(r.number)) {
        r.failure = std::string(r.found ? "property not writable: " : "property not found: ") + std::string(name);
        return r;
    }
    r.called = true;
    r.ok = component_->SetPropVal(r.number, &record[0]);
    // Taken after the call, so params holds one value: the record as the component left it.
    r.params = record.take();
    return r;
}
