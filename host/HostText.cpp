// Host text (UTF-16 WCHAR_T units) to and from UTF-8, losslessly, for tests and tools.
#include "HostText.h"

#include <cstring>

// The ranges choose the shortest form, with six bits in each continuation byte. U+20AC takes the
// third branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC.
void AppendUtf8Char(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUnits(std::string& out, const char16_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = s[i];
        if (IsHigh(u) && i + 1 < n && IsLow(s[i + 1])) {
            // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600, and the extra ++i skips the low half.
            AppendUtf8Char(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
            ++i;
        } else {
            AppendUtf8Char(out, u);  // lone surrogates too: a 3-byte sequence
        }
    }
}

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The byte at i is read unchecked, so i must be below the size. Continuation bytes are
// bounds-checked before they are read, so a sequence cut off at the end fails its branch and keeps
// the defaults: U+FFFD and an advance of one byte.
char32_t DecodeUtf8Char(std::string_view utf8, std::size_t& i) {
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    const unsigned char b = s[i];
    char32_t c = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
        // Lead bytes C0 and C1 are left out because they could only start overlong forms. C0 80
        // therefore gives two U+FFFD, one for each byte.
        c = b;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && IsCont(s[i + 1])) {
        c = (char32_t(b & 0x1F) << 6) | (s[i + 1] & 0x3F);
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && IsCont(s[i + 1]) && IsCont(s[i + 2])) {
        c = (char32_t(b & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        len = 3;
        // The length stays 3 here, so E0 80 80 gives a single U+FFFD for all three bytes.
        if (c < 0x800) c = 0xFFFD;  // overlong
    } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && IsCont(s[i + 1]) && IsCont(s[i + 2]) && IsCont(s[i + 3])) {
        c = (char32_t(b & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) | (char32_t(s[i + 2] & 0x3F) << 6) |
            (s[i + 3] & 0x3F);
        len = 4;
        // This catches overlong forms and values past the Unicode range: F4 90 80 80 decodes to
        // 0x110000 and becomes one U+FFFD.
        if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
    }
    i += len;
    return c;
}

std::u16string ToHostText(std::string_view utf8) {
    std::u16string out;
    // The byte count is enough room: no character needs more UTF-16 units than it has UTF-8 bytes,
    // and four bytes make two units.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = DecodeUtf8Char(utf8, i);
        if (c >= 0x10000) {
            // This reverses the pairing in AppendUnits: U+1F600 leaves 0xF600, whose upper ten
            // bits give D83D and lower ten DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::size_t HostTextLength(const WCHAR_T* s) {
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

std::string FromHostText(const WCHAR_T* s) { return FromHostText(s, HostTextLength(s)); }

std::string FromHostText(const WCHAR_T* s, std::size_t units) {
    std::string out;
    if (!s) return out;
    AppendUnits(out, s, units);
    return out;
}

std::string FromHostText(std::u16string_view s) {
    std::string out;
    AppendUnits(out, s.data(), s.size());
    return out;
}

WCHAR_T* NewHostText(IMemoryManager& alloc, std::u16string_view text) {
    void* p = nullptr;
    // The size is in bytes and includes the terminator, so two units ask for 6 bytes. An answer of
    // false and a null pointer both count as a refusal.
    if (!alloc.AllocMemory(&p, static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T))) || !p) return nullptr;
    auto* w = static_cast<WCHAR_T*>(p);
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(w, text.data(), text.size() * sizeof(WCHAR_T));
    w[text.size()] = 0;
    return w;
}

WCHAR_T* NewHostText(IMemoryManager& alloc, std::string_view utf8) {
    // The temporary UTF-16 string lives until the end of this full expression, so the view stays
    // valid while it is copied.
    return NewHostText(alloc, std::u16string_view(ToHostText(utf8)));
}
