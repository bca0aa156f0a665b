// The host side of the in-process benchmarks.
#include "BenchHost.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace bench {

BenchHost::BenchHost() : lib_(TARVO_LIBRARY_PATH) {
    // The interpreter is never finalised; its code must stay mapped until the process ends.
    lib_.keepLoaded();
}

BenchHost::~BenchHost() { stop(); }

bool BenchHost::start(const char* module) {
    if (!lib_.loaded()) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", TARVO_LIBRARY_PATH, lib_.error().c_str());
        return false;
    }
    if (chdir(TARVO_FIXTURES_DIR) != 0) {
        std::fprintf(stderr, "bench: cannot enter %s\n", TARVO_FIXTURES_DIR);
        return false;
    }
    // The pointer is stored before the component is brought up, so when a later step returns false
    // the half-started component is still owned and stop() or the destructor takes it down.
    host_ = std::make_unique<HostComponent>(lib_);
    host_->services().setAllocator(&memory_);
    if (!host_->createBare() || !host_->raw()) {
        std::fprintf(stderr, "bench: GetClassObject failed\n");
        return false;
    }
    IComponentBase* c = host_->raw();
    WCHAR_T* extension = nullptr;
    if (!c->setMemManager(&memory_) || !c->Init(&host_->services()) || !c->RegisterExtensionAs(&extension)) {
        std::fprintf(stderr, "bench: the component did not start\n");
        return false;
    }
    // FreeMemory takes a void** and nulls what it points to, so the name goes through a void*
    // local.
    void* block = extension;
    memory_.FreeMemory(&block);
    const long connect = method("ConnectMainModule");
    tVariant name = MakeString(memory_, module);
    tVariant result = MakeEmpty();
    // connect is -1 for an unknown name, and that is tested before the call. A call that returns
    // true can still report failure through its result, so only a 32-bit integer 0 counts as
    // connected.
    const bool connected = connect >= 0 && c->CallAsFunc(connect, &result, &name, 1) && result.vt == VTYPE_I4 &&
                           result.lVal == 0;
    // Both variants are freed before the outcome is tested, so the failure path releases them too.
    FreeVariant(memory_, name);
    FreeVariant(memory_, result);
    if (!connected) {
        std::fprintf(stderr, "bench: ConnectMainModule(\"%s\") failed (see ~/tarvonative.log)\n", module);
        return false;
    }
    return true;
}

void BenchHost::stop() {
    // After the reset host_ is null, so a second stop(), such as the destructor's, does nothing.
    if (host_) host_->destroy();
    host_.reset();
}

long BenchHost::method(std::string_view name) const {
    const std::u16string w = ToHostText(name);
    // With no component the answer is also -1.
    return component() ? component()->FindMethod(w.c_str()) : -1;
}

long BenchHost::prop(std::string_view name) const {
    const std::u16string w = ToHostText(name);
    return component() ? component()->FindProp(w.c_str()) : -1;
}

}  // namespace bench
