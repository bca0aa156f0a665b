// UTF-16 scanning and transcoding primitives of the text conversions (no Python in here).
#pragma once

#include <cstddef>
#include <cstdint>

namespace utf16 {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;

constexpr bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr uint32_t Combine(uint32_t high, uint32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Units before the first zero unit, never looking at more than limit units.
inline std::size_t BoundedLength(const char16_t* s, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && s[n] != 0) ++n;
    return n;
}

template <typename Unit>
inline std::size_t Length(const Unit* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Largest unit of a counted run. Written without early exits so the compiler vectorises it.
template <typename Unit>
inline uint32_t MaxUnit(const Unit* s, std::size_t n) {
    uint32_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t u = static_cast<uint32_t>(s[i]);
        m = u > m ? u : m;
    }
    return m;
}

// Unit-for-unit copy between widths; the caller has checked that every unit fits.
template <typename From, typename To>
inline void CopyUnits(const From* s, std::size_t n, To* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<To>(s[i]);
}

// Code points of a UTF-16 run: pairs count once; lone surrogates count as themselves.
struct Measure {
    std::size_t codePoints = 0;
    uint32_t maxCodePoint = 0;
};

inline Measure MeasurePairs(const char16_t* s, std::size_t n) {
    Measure m;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (IsHigh(c) && i + 1 < n && IsLow(s[i + 1])) c = Combine(c, s[++i]);
        if (c > m.maxCodePoint) m.maxCodePoint = c;
        ++m.codePoints;
    }
    return m;
}

// Writes the code points of a UTF-16 run (pairs combined, lone surrogates kept as they are);
// out holds MeasurePairs(s, n).codePoints elements of a type wide enough for maxCodePoint.
template <typename Out>
inline void DecodePairs(const char16_t* s, std::size_t n, Out* out) {
    for (std::size_t i = 0, o = 0; i < n; ++i, ++o) {
        uint32_t c = s[i];
        if (IsHigh(c) && i + 1 < n && IsLow(s[i + 1])) c = Combine(c, s[++i]);
        out[o] = static_cast<Out>(c);
    }
}

// A code point that UTF-16 cannot carry (above U+10FFFF) is written as U+FFFD.
constexpr uint32_t Encodable(uint32_t c) { return c > kMaxCodePoint ? kReplacement : c; }
constexpr std::size_t UnitsOf(uint32_t c) { return Encodable(c) > 0xFFFF ? 2 : 1; }

// UTF-16 units needed for n code points.
template <typename In>
inline std::size_t EncodedUnits(const In* cp, std::size_t n) {
    std::size_t units = n;
    for (std::size_t i = 0; i < n; ++i) units += UnitsOf(static_cast<uint32_t>(cp[i])) - 1;
    return units;
}

// Encodes code points as UTF-16, at most maxUnits units, never leaving half a pair: a
// character whose pair would not fit ends the text. Stops at the end of the input or at
// a zero code point when stopAtZero. Returns the units written.
template <typename In>
inline std::size_t EncodePairs(const In* cp, std::size_t n, char16_t* out, std::size_t maxUnits, bool stopAtZero) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t c = Encodable(static_cast<uint32_t>(cp[i]));
        if (stopAtZero && c == 0) break;
        if (c > 0xFFFF) {
            if (o + 2 > maxUnits) break;
            out[o++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[o++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (o + 1 > maxUnits) break;
            out[o++] = static_cast<char16_t>(c);
        }
    }
    return o;
}

}  // namespace utf16
