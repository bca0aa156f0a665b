// Copies of host records between allocators.
#include "conversion/RecordCopy.h"
#include "conversion/Utf16Transcode.h"

#include <cstdlib>
#include <cstring>

namespace {

class MallocMemory final : public IMemoryManager {
public:
    bool AllocMemory(void** pMemory, unsigned long ulCountByte) override {
        if (!pMemory) return false;
        *pMemory = std::malloc(ulCountByte ? ulCountByte : 1);
        return *pMemory != nullptr;
    }
    void FreeMemory(void** pMemory) override {
        if (!pMemory) return;
        std::free(*pMemory);
        *pMemory = nullptr;
    }
};

void* Block(IMemoryManager* alloc, std::size_t bytes) {
    void* block = nullptr;
    if (!alloc->AllocMemory(&block, static_cast<unsigned long>(bytes))) return nullptr;
    return block;
}

}  // namespace

IMemoryManager* LibraryMemory() {
    static MallocMemory memory;
    return &memory;
}

// Whatever `to` held is overwritten, not freed. A text or blob gets its own block from `alloc`;
// other types are copied bit for bit.
bool CopyRecord(const tVariant& from, tVariant* to, IMemoryManager* alloc) {
    std::memcpy(to, &from, sizeof from);
    switch (from.vt) {
    case VTYPE_PSTR:
    case VTYPE_BLOB: {
        if (!from.pstrVal) return true;
        const std::size_t n = from.strLen;
        // The extra byte holds a terminator that strLen does not count; zeros inside a blob are
        // kept.
        auto* block = static_cast<char*>(Block(alloc, n + 1));
        if (!block) break;
        std::memcpy(block, from.pstrVal, n);
        block[n] = 0;
        to->pstrVal = block;
        return true;
    }
    case VTYPE_PWSTR: {
        if (!from.pwstrVal) return true;
        // With wstrLen 5 and units a, b, 0, c, d, n is 2: three units are allocated and wstrLen
        // becomes 2.
        const std::size_t n = utf16::FirstZero(from.pwstrVal, from.wstrLen);  // never past the length
        auto* block = static_cast<WCHAR_T*>(Block(alloc, (n + 1) * sizeof(WCHAR_T)));
        if (!block) break;
        std::memcpy(block, from.pwstrVal, n * sizeof(WCHAR_T));
        block[n] = 0;
        to->pwstrVal = block;
        to->wstrLen = static_cast<uint32_t>(n);
        return true;
    }
    default: return true;
    }
    // After the memcpy `to` still points at the source's block, so a failed allocation clears it,
    // lest two records own one block.
    std::memset(to, 0, sizeof *to);
    return false;
}

// Null means either null text or a failed allocation.
WCHAR_T* CopyText(const WCHAR_T* text, IMemoryManager* alloc) {
    if (!text) return nullptr;
    const std::size_t n = utf16::Length(text);
    auto* block = static_cast<WCHAR_T*>(Block(alloc, (n + 1) * sizeof(WCHAR_T)));
    if (block) std::memcpy(block, text, (n + 1) * sizeof(WCHAR_T));
    return block;
}
