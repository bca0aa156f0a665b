// Host text (UTF-16 WCHAR_T units) to and from UTF-8, losslessly, for tests and tools.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "IMemoryManager.h"
#include "tVariant.h"

// UTF-8 -> UTF-16. Characters above U+FFFF become surrogate pairs. A 3-byte sequence that
// encodes a surrogate (ED A0..BF xx, WTF-8 style) becomes that lone unit, so every unit
// sequence FromHostText produces comes back unchanged. Other malformed bytes give U+FFFD.
std::u16string ToHostText(std::string_view utf8);

// UTF-16 up to the first zero unit -> UTF-8; null gives "". Pairs become 4-byte sequences,
// lone surrogates 3-byte WTF-8 style sequences.
std::string FromHostText(const WCHAR_T* s);
// Exactly `units` units (zero units included); null gives "".
std::string FromHostText(const WCHAR_T* s, std::size_t units);
std::string FromHostText(std::u16string_view s);

// One UTF-8 character at byte i (i < size), advancing i past it. Surrogates encoded WTF-8
// style decode to themselves; other malformed bytes give U+FFFD, so scanning always advances.
char32_t DecodeUtf8Char(std::string_view utf8, std::size_t& i);
// Appends c as UTF-8 (a surrogate as its 3-byte sequence).
void AppendUtf8Char(std::string& out, char32_t c);

// Units before the first zero unit; 0 for null.
std::size_t HostTextLength(const WCHAR_T* s);

// A zero-terminated copy of the text in a block from the allocator (the caller owns it);
// null when the allocator refuses.
WCHAR_T* NewHostText(IMemoryManager& alloc, std::u16string_view text);
WCHAR_T* NewHostText(IMemoryManager& alloc, std::string_view utf8);
