// The host side of the in-process benchmarks: the built library loaded as a host loads it and
// one component connected to a fixture module, with a plain allocator (a host's own keeps no
// books of its blocks, and the test host's tracking would be timed with the library).
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>

#include "TestHost.h"

namespace bench {

class PlainAllocator final : public IMemoryManager {
public:
    bool AllocMemory(void** p, unsigned long bytes) override {
        void* block = std::malloc(bytes ? bytes : 1);
        if (!p || !block) {
            std::free(block);
            return false;
        }
        *p = block;
        return true;
    }
    void FreeMemory(void** p) override {
        if (!p) return;
        std::free(*p);
        *p = nullptr;
    }
};

class BenchHost {
public:
    BenchHost();
    ~BenchHost();  // destroys the component; the library stays loaded
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // Creates the component in this thread and connects `module` from the fixtures folder
    // (made the working directory). False with a message on standard error.
    bool start(const char* module);
    void stop();

    IComponentBase* component() const { return host_ ? host_->raw() : nullptr; }
    PlainAllocator& memory() { return memory_; }
    // FindMethod / FindProp of an ASCII name; -1 when unknown.
    long method(std::string_view name) const;
    long prop(std::string_view name) const;

private:
    AddInLibrary lib_;
    PlainAllocator memory_;
    std::unique_ptr<HostComponent> host_;
};

}  // namespace bench
