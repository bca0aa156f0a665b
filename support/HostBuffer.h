// Owned blocks of the host allocator: freed through IMemoryManager::FreeMemory on every path.
#pragma once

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
