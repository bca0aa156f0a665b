// Owned blocks of the host allocator, freed through IMemoryManager::FreeMemory on every path, and
// the allocator with its refusals noted.
#pragma once

#include <climits>
#include <cstddef>
#include <utility>

#include "IMemoryManager.h"

template <typename T>
class HostBuffer {
public:
    explicit HostBuffer(IMemoryManager* alloc) : alloc_(alloc) {}
    HostBuffer(IMemoryManager* alloc, T* adopted) : alloc_(alloc), ptr_(adopted) {}
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    HostBuffer(HostBuffer&& o) noexcept : alloc_(o.alloc_), ptr_(std::exchange(o.ptr_, nullptr)) {}
    ~HostBuffer() { reset(); }

    // Asks the host for count elements; false (and empty) when it refuses.
    bool allocate(std::size_t count) {
        reset();
        if (!alloc_) return false;
        void* p = nullptr;
        if (!alloc_->AllocMemory(&p, static_cast<unsigned long>(count * sizeof(T))) || !p) return false;
        ptr_ = static_cast<T*>(p);
        return true;
    }
    void reset() {
        if (ptr_ && alloc_) {
            void* p = ptr_;
            alloc_->FreeMemory(&p);
        }
        ptr_ = nullptr;
    }
    T* get() const { return ptr_; }
    T** out() { return &ptr_; }  // for functions that allocate through a destination pointer
    // Gives the block away (to the host, or to a record the host will free).
    T* release() { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    IMemoryManager* alloc_;
    T* ptr_ = nullptr;
};

// Whether count elements of elementSize bytes can be asked of the host in one block: its sizes
// are unsigned long, and the conversions answer counts as int.
inline bool FitsHostBlock(std::size_t count, std::size_t elementSize) {
    return count <= static_cast<std::size_t>(INT_MAX) && count <= ULONG_MAX / elementSize;
}

// The buffer a conversion writes through *dest: the caller's, or a new one of count elements
// that block holds until it is released; null when it cannot fit or the host refuses.
template <typename T>
T* WriteTarget(T** dest, HostBuffer<T>& block, std::size_t count) {
    if (*dest) return *dest;
    if (!FitsHostBlock(count, sizeof(T))) return nullptr;
    return block.allocate(count) ? block.get() : nullptr;
}

// The host allocator as it is at each request, with its refusals noted: a text or bytes value
// that got no block would otherwise reach the host as an empty value while the request answers
// success. The allocator is read from *source at every request, so one that has gone meanwhile
// (Python code run by a conversion may let another thread destroy the component) refuses.
class NotingAllocator final : public IMemoryManager {
public:
    explicit NotingAllocator(IMemoryManager* const* source) : source_(source) {}
    bool AllocMemory(void** p, unsigned long bytes) override {
        IMemoryManager* alloc = *source_;
        if (alloc && alloc->AllocMemory(p, bytes)) return true;
        refused_ = true;
        return false;
    }
    void FreeMemory(void** p) override {
        if (IMemoryManager* alloc = *source_) alloc->FreeMemory(p);
    }
    bool refused() const { return refused_; }

private:
    IMemoryManager* const* source_;
    bool refused_ = false;
};
