// The host stand-in: loads the add-in library and drives one component as a host does.
#include "TestHost.h"

#include <dlfcn.h>

#include <cstdint>

// --- AddInLibrary ----------------------------------------------------------------------------

AddInLibrary::AddInLibrary(std::string path) : path_(std::move(path)) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    getClassNames_ = reinterpret_cast<GetClassNamesFn>(dlsym(handle_, "GetClassNames"));
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(dlsym(handle_, "GetClassObject"));
    destroyObject_ = reinterpret_cast<DestroyObjectFn>(dlsym(handle_, "DestroyObject"));
    if (!getClassNames_ || !getClassObject_ || !destroyObject_) error_ = "an export is missing from " + path_;
}

AddInLibrary::AddInLibrary(GetClassNamesFn names, GetClassObjectFn create, DestroyObjectFn destroy)
    : getClassNames_(names), getClassObject_(create), destroyObject_(destroy) {}

AddInLibrary::~AddInLibrary() {
    if (!keep_) close();
}

void* AddInLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

int AddInLibrary::close() {
    if (!handle_) return 0;  // nothing loaded (or in-process functions): nothing to close
    const int rc = dlclose(handle_);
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

long AddInLibrary::DestroyObject(IComponentBase** slot) const {
    return destroyObject_ ? destroyObject_(slot) : -1;
}

// --- HostComponent ---------------------------------------------------------------------------

HostComponent::HostComponent(AddInLibrary& lib) : lib_(lib), services_(&memory_) {}

HostComponent::~HostComponent() {
    if (component_) destroy();
}

bool HostComponent::createBare(std::u16string_view className) {
    const std::u16string name(className);
    classObjectResult_ = lib_.GetClassObject(name.c_str(), &component_);
    return classObjectResult_ != 0;
}

bool HostComponent::create(const HostSetup& setup) {
    if (!createBare(setup.className) || !component_) return false;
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
        if (name) {
            // The block belongs to the host now; read no further than it reaches.
            const std::size_t units = memory_.owns(name) ? memory_.blockSize(name) / sizeof(WCHAR_T) : 0;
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
    return lib_.DestroyObject(&component_);
}

namespace {

// Host text returned by the library: copy it, then hand the block back to the allocator.
std::optional<std::string> TakeName(TrackingMemoryManager& memory, const WCHAR_T* name) {
    if (!name) return std::nullopt;
    std::string text = FromHostText(name);
    void* p = const_cast<WCHAR_T*>(name);
    memory.FreeMemory(&p);
    return text;
}

void FreeAll(IMemoryManager& alloc, std::vector<tVariant>& records) {
    for (auto& r : records) FreeVariant(alloc, r);
}

}  // namespace

long HostComponent::findMethod(std::string_view name) {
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
    CallResult r;
    if (!component_) {
        FreeAll(memory_, args);
        r.failure = "no component";
        return r;
    }
    r.number = findMethod(name);
    r.found = r.number >= 0;
    if (!r.found) {
        FreeAll(memory_, args);
        r.failure = "method not found: " + std::string(name);
        return r;
    }
    const long nparams = component_->GetNParams(r.number);
    if (nparams < 0 || static_cast<std::size_t>(nparams) < args.size()) {
        FreeAll(memory_, args);
        r.failure = "too many arguments: " + std::to_string(args.size()) + " for " + std::to_string(nparams);
        return r;
    }
    for (long i = static_cast<long>(args.size()); i < nparams; ++i) {
        tVariant def = MakeEmpty();
        if (!component_->GetParamDefValue(r.number, i, &def)) {
            FreeVariant(memory_, def);
            FreeAll(memory_, args);
            r.failure = "parameter " + std::to_string(i) + " has no default";
            return r;
        }
        args.push_back(def);
    }
    r.hasRetVal = component_->HasRetVal(r.number);
    tVariant* params = args.empty() ? nullptr : args.data();
    const long count = static_cast<long>(args.size());
    r.called = true;
    if (r.hasRetVal) {
        tVariant ret = MakeEmpty();
        r.ok = component_->CallAsFunc(r.number, &ret, params, count);
        r.value = TakeVariant(memory_, ret);
    } else {
        r.ok = component_->CallAsProc(r.number, params, count);
    }
    for (auto& a : args) r.params.push_back(TakeVariant(memory_, a));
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
    tVariant v = MakeEmpty();
    r.called = true;
    r.ok = component_->GetPropVal(r.number, &v);
    r.value = TakeVariant(memory_, v);
    return r;
}

CallResult HostComponent::setProperty(std::string_view name, tVariant value) {
    CallResult r;
    if (!component_) {
        FreeVariant(memory_, value);
        r.failure = "no component";
        return r;
    }
    r.number = findProp(name);
    r.found = r.number >= 0;
    if (!r.found || !component_->IsPropWritable(r.number)) {
        FreeVariant(memory_, value);
        r.failure = std::string(r.found ? "property not writable: " : "property not found: ") + std::string(name);
        return r;
    }
    r.called = true;
    r.ok = component_->SetPropVal(r.number, &value);
    r.params.push_back(TakeVariant(memory_, value));
    return r;
}
