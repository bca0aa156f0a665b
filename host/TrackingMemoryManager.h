// A host allocator that tracks every block and can refuse chosen allocations.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "IMemoryManager.h"

// Thread-safe: a background Python thread may allocate while the test thread checks counts.
//
// A refused AllocMemory answers false and leaves *p as the caller set it, as a host that
// refuses writes nothing. Granted blocks are filled with the byte 0xA5, not zeroed, so code
// that reads a block before writing it shows up. Blocks still live when the manager is
// destroyed are freed then (tests assert liveBlocks() before that).
class TrackingMemoryManager : public IMemoryManager {
public:
    TrackingMemoryManager() = default;
    ~TrackingMemoryManager() override;
    TrackingMemoryManager(const TrackingMemoryManager&) = delete;
    TrackingMemoryManager& operator=(const TrackingMemoryManager&) = delete;

    bool AllocMemory(void** p, unsigned long bytes) override;
    // Sets *p to null. A pointer this manager did not hand out (or already took back) is
    // counted in unknownFrees() and left alone. A null p or *p is ignored.
    void FreeMemory(void** p) override;

    std::size_t liveBlocks() const;
    std::size_t liveBytes() const;
    std::size_t unknownFrees() const;
    // Every AllocMemory call, granted or refused.
    std::size_t allocationCount() const;
    std::size_t refusedCount() const;
    // FreeMemory calls that returned a block.
    std::size_t freeCount() const;

    // Each refusal setter replaces the earlier rule and counts from the moment it is called.
    // The n-th allocation from now (1-based) is refused, once.
    void refuseNth(std::size_t n);
    // Every n-th allocation from now is refused (n, 2n, 3n, ...).
    void refuseEveryNth(std::size_t n);
    // The n-th allocation from now and every later one are refused.
    void refuseFrom(std::size_t n);
    void clearRefusals();

    // Whether p is the start of a live block of this manager.
    bool owns(const void* p) const;
    // Size of the live block starting at p, or 0 when there is none.
    std::size_t blockSize(const void* p) const;

private:
    bool refuseLocked();

    mutable std::mutex mutex_;
    std::unordered_map<const void*, std::size_t> blocks_;
    std::size_t liveBytes_ = 0;
    std::size_t unknownFrees_ = 0;
    std::size_t allocations_ = 0;
    std::size_t refused_ = 0;
    std::size_t frees_ = 0;
    // Refusal rules count allocations from the moment they were set.
    std::size_t base_ = 0;
    std::size_t refuseOnce_ = 0;
    std::size_t refuseEvery_ = 0;
    std::size_t refuseFrom_ = 0;
};

// The allocation-failure sweep: runs `attempt` with the n-th allocation from its start refused,
// for n = 1, 2, ... until a run no longer reaches the refusal; then again with every allocation
// from the n-th on refused. `attempt(n, persistent)` must give back what it took. Returns the
// number of allocations a run makes when nothing is refused (0 when `limit` runs never got there).
std::size_t SweepRefusals(TrackingMemoryManager& mm, const std::function<void(std::size_t n, bool persistent)>& attempt,
                          std::size_t limit = 10000);
