// The host's allocator: every buffer that crosses the boundary comes from and returns to it.
#pragma once

class IMemoryManager {
public:
    virtual ~IMemoryManager() {}
    virtual bool AllocMemory(void** pMemory, unsigned long ulCountByte) = 0;
    virtual void FreeMemory(void** pMemory) = 0;
};

// Slots as in ComponentBase.h: the destructor first (two slots on Linux, one on Windows), then
// the operations in the order declared.
static_assert(sizeof(IMemoryManager) == sizeof(void*), "an interface object is its vtable pointer alone");
