// Records a host hands to a component, owned as a host owns them.
#include "HostRecords.h"

#include <utility>

HostRecords::HostRecords(IMemoryManager& alloc, std::vector<tVariant> records)
    : alloc_(alloc), records_(std::move(records)) {}

HostRecords::~HostRecords() {
    for (tVariant& r : records_) FreeVariant(alloc_, r);
}

// Both objects free what they hold, so the source must end up with no records, or each buffer
// would be freed twice.
HostRecords::HostRecords(HostRecords&& other) noexcept : alloc_(other.alloc_), records_(std::move(other.records_)) {
    other.records_.clear();
}

// The record is owned from entry: if the vector cannot grow, its buffer is freed here, since the
// destructor will not see it.
void HostRecords::push_back(tVariant record) {
    try {
        records_.push_back(record);
    } catch (...) {
        FreeVariant(alloc_, record);
        throw;
    }
}

std::vector<HostValue> HostRecords::take() {
    std::vector<HostValue> copies;
    copies.reserve(records_.size());
    for (tVariant& r : records_) copies.push_back(TakeVariant(alloc_, r));
    records_.clear();
    return copies;
}
