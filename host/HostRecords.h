// Records a host hands to a component, owned as a host owns them.
#pragma once

#include <cstddef>
#include <vector>

#include "IMemoryManager.h"
#include "Variants.h"

// Each record's buffer (text, bytes) came from the allocator and goes back to it when the
// records go, whatever the component put into them meanwhile: no way out of a call, early
// return or exception, leaves a block behind.
class HostRecords {
public:
    explicit HostRecords(IMemoryManager& alloc, std::vector<tVariant> records = {});
    ~HostRecords();
    HostRecords(HostRecords&& other) noexcept;
    HostRecords(const HostRecords&) = delete;
    HostRecords& operator=(const HostRecords&) = delete;
    HostRecords& operator=(HostRecords&&) = delete;

    // Takes the record: its buffer goes back with the others.
    void push_back(tVariant record);
    tVariant& operator[](std::size_t i) { return records_[i]; }
    const tVariant& operator[](std::size_t i) const { return records_[i]; }
    std::size_t size() const { return records_.size(); }
    // The array and its size as a host passes them: null when there are none.
    tVariant* data() { return records_.empty() ? nullptr : records_.data(); }
    long count() const { return static_cast<long>(records_.size()); }

    // Copies of the records, whose buffers are handed back now; none are left.
    std::vector<HostValue> take();

private:
    IMemoryManager& alloc_;
    std::vector<tVariant> records_;
};
