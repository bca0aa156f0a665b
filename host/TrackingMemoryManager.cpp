// A host allocator that tracks every block and can refuse chosen allocations.
#include "TrackingMemoryManager.h"

#include <cstdlib>
#include <cstring>

// Wraps malloc and free with a table of live blocks, so leaks, foreign frees and failed
// allocations can be observed. AllocMemory numbers its calls and lets refuseLocked() apply the
// current rule; FreeMemory releases only what the table holds. One mutex guards the table,
// counters and rules. SweepRefusals builds on the public methods, moving the refusal one
// allocation further on each run.
TrackingMemoryManager::~TrackingMemoryManager() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [p, size] : blocks_) std::free(const_cast<void*>(p));
    blocks_.clear();
}

// The caller holds mutex_, which is not recursive, so this must not lock it. Call it once per
// allocation, since a match uses up the one-time rule. A rule of 0 is off.
bool TrackingMemoryManager::refuseLocked() {
    // AllocMemory has already counted the current call: with base_ 10 and allocations_ 13, k is 3,
    // which refuseNth(3) refuses.
    const std::size_t k = allocations_ - base_;  // 1-based position since the rules were set
    bool refuse = false;
    if (refuseOnce_ != 0 && k == refuseOnce_) {
        refuse = true;
        refuseOnce_ = 0;
    }
    // The zero test also prevents a division by zero.
    if (refuseEvery_ != 0 && k % refuseEvery_ == 0) refuse = true;
    if (refuseFrom_ != 0 && k >= refuseFrom_) refuse = true;
    return refuse;
}

bool TrackingMemoryManager::AllocMemory(void** p, unsigned long bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++allocations_;
    // A null p uses up a position without consulting the rules, so a one-time refusal due at that
    // position does not fire later.
    if (!p || refuseLocked()) {
        ++refused_;
        return false;
    }
    // malloc(0) may give null; a host still hands out a distinct block.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) {
        ++refused_;
        return false;
    }
    std::memset(block, 0xA5, bytes == 0 ? 1 : bytes);
    // The requested size is stored, so a zero-byte block adds 1 to liveBlocks() and 0 to
    // liveBytes().
    blocks_.emplace(block, bytes);
    liveBytes_ += bytes;
    *p = block;
    return true;
}

void TrackingMemoryManager::FreeMemory(void** p) {
    if (!p || !*p) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(*p);
    if (it == blocks_.end()) {
        ++unknownFrees_;
    } else {
        // The size is read before erase invalidates the iterator.
        liveBytes_ -= it->second;
        std::free(*p);
        blocks_.erase(it);
        ++frees_;
    }
    *p = nullptr;
}

std::size_t TrackingMemoryManager::liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
}

std::size_t TrackingMemoryManager::liveBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveBytes_;
}

std::size_t TrackingMemoryManager::unknownFrees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknownFrees_;
}

std::size_t TrackingMemoryManager::allocationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocations_;
}

std::size_t TrackingMemoryManager::refusedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

std::size_t TrackingMemoryManager::freeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frees_;
}

void TrackingMemoryManager::refuseNth(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving base_ restarts the numbering, so earlier allocations do not count towards n.
    base_ = allocations_;
    refuseOnce_ = n;
    refuseEvery_ = 0;
    refuseFrom_ = 0;
}

void TrackingMemoryManager::refuseEveryNth(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = allocations_;
    refuseOnce_ = 0;
    refuseEvery_ = n;
    refuseFrom_ = 0;
}

void TrackingMemoryManager::refuseFrom(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = allocations_;
    refuseOnce_ = 0;
    refuseEvery_ = 0;
    refuseFrom_ = n;
}

void TrackingMemoryManager::clearRefusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseOnce_ = refuseEvery_ = refuseFrom_ = 0;
}

bool TrackingMemoryManager::owns(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return p && blocks_.count(p) != 0;
}

std::size_t TrackingMemoryManager::blockSize(const void* p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(p);
    // 0 can also mean a live zero-byte block; owns() tells the two apart.
    return it == blocks_.end() ? 0 : it->second;
}

std::size_t SweepRefusals(TrackingMemoryManager& mm, const std::function<void(std::size_t, bool)>& attempt,
                          std::size_t limit) {
    std::size_t clean = 0;
    for (bool persistent : {false, true}) {
        for (std::size_t n = 1; n <= limit; ++n) {
            // The refusal count is the only signal of whether the rule fired, so nothing else may
            // allocate from mm during a run.
            const std::size_t refusedBefore = mm.refusedCount();
            if (persistent)
                mm.refuseFrom(n);
            else
                mm.refuseNth(n);
            attempt(n, persistent);
            // Clearing drops a rule that never fired, which could otherwise hit a later
            // allocation; refusedCount() is unaffected.
            mm.clearRefusals();
            if (mm.refusedCount() == refusedBefore) {  // the run ended before its n-th allocation
                // With three allocations per run, n = 1 to 3 are refused and n = 4 is not, so
                // clean is 3. A limit of 3 would end the loop before that and leave 0.
                clean = n - 1;
                break;
            }
        }
    }
    return clean;
}
