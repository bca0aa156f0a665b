// The bounded unit copy used for class and extension names.
#include "conversion/NameCopy.h"

#include <new>

// Sizes the copy, allocates if needed and zero-fills before copying, so text shorter than count
// ends up terminated.
std::size_t CopyName(std::size_t count, WCHAR_T** dest, const WCHAR_T* src) {
    if (!dest) return 0;
    if (count == 0) {
        while (src && src[count]) ++count;
        ++count;
    }
    if (!*dest) *dest = new (std::nothrow) WCHAR_T[count]();
    if (!*dest) return 0;
    for (std::size_t i = 0; i < count; ++i) (*dest)[i] = 0;
    std::size_t copied = 0;
    // Text of count or more units fills the buffer and leaves no terminator.
    while (src && copied < count && src[copied]) {
        (*dest)[copied] = src[copied];
        ++copied;
    }
    return copied;
}
