// UTF-16 scanning and transcoding primitives of the text conversions, over plain unit arrays (no
// Python in here; PyStrUtf16.h applies them to str objects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utf16 {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;

constexpr bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr uint32_t Combine(uint32_t high, uint32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

// Length (units before the first zero unit, at most limit) and largest unit of a text, in one
// pass. Whole aligned 16-byte blocks are read while the limit allows: such a block may run past
// the terminator but never into another page, so it cannot fault; the address sanitizer is
// told so. A limit is never read past.
struct Scan {
    std::size_t length = 0;
    uint32_t maxUnit = 0;
};

#if defined(__clang__) || defined(__GNUC__)
#define TARVO_BLOCK_READS __attribute__((no_sanitize_address))
#else
#define TARVO_BLOCK_READS
#endif

TARVO_BLOCK_READS inline Scan ScanText(const char16_t* s, std::size_t limit) {
    std::size_t i = 0;
    uint32_t m = 0;
#if defined(__SSE2__)
    while (i < limit && (reinterpret_cast<uintptr_t>(s + i) & 15) != 0) {
        if (s[i] == 0) return {i, m};
        if (s[i] > m) m = s[i];
        ++i;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(-0x8000);  // SSE2 has only a signed 16-bit max
    __m128i widest = bias;
    while (limit - i >= 8) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0) break;
        widest = _mm_max_epi16(widest, _mm_xor_si128(v, bias));
        i += 8;
    }
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(widest, bias));
    for (uint16_t lane : lanes) m = lane > m ? lane : m;
#endif
    while (i < limit && s[i] != 0) {
        if (s[i] > m) m = s[i];
        ++i;
    }
    return {i, m};
}

template <typename Unit>
inline std::size_t Length(const Unit* s) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return ScanText(reinterpret_cast<const char16_t*>(s), SIZE_MAX).length;
    } else if constexpr (std::is_same_v<Unit, wchar_t>) {
        return std::wcslen(s);
    } else {
        std::size_t n = 0;
        while (s[n] != 0) ++n;
        return n;
    }
}

// Largest unit of a counted run.
template <typename Unit>
inline uint32_t MaxUnit(const Unit* s, std::size_t n) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        // A counted run has no zero inside; ScanText then reads exactly n units.
        uint32_t m = 0;
        for (std::size_t i = 0; i < n;) {
            const Scan part = ScanText(reinterpret_cast<const char16_t*>(s) + i, n - i);
            m = part.maxUnit > m ? part.maxUnit : m;
            i += part.length + 1;  // step over a zero unit
        }
        return m;
    } else {
        uint32_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t u = static_cast<uint32_t>(s[i]);
            m = u > m ? u : m;
        }
        return m;
    }
}

// Position of the first zero element of a counted run, or n.
template <typename Unit>
inline std::size_t FirstZero(const Unit* s, std::size_t n) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return ScanText(reinterpret_cast<const char16_t*>(s), n).length;
    } else {
        std::size_t i = 0;
#if defined(__SSE2__)
        if constexpr (sizeof(Unit) == 4) {
            const __m128i zero = _mm_setzero_si128();
            for (; n - i >= 4; i += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, zero)) != 0) break;
            }
        }
#endif
        while (i < n && s[i] != 0) ++i;
        return i;
    }
}

// Unit-for-unit copy between widths; the caller has checked that every unit fits.
template <typename From, typename To>
inline void ConvertUnits(const From* s, std::size_t n, To* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(From) == 2 && sizeof(To) == 1) {
        for (; n - i >= 16; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        }
    } else if constexpr (sizeof(From) == 1 && sizeof(To) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; n - i >= 16; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        }
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<To>(s[i]);
}

// Code points of a UTF-16 run: pairs count once; lone surrogates count as themselves. The
// storage the run needs follows from the pairs alone: with one, some code point is above
// U+FFFF; without, the code points are the units.
inline std::size_t CountPairs(const char16_t* s, std::size_t n) {
    std::size_t pairs = 0, i = 0;
#if defined(__SSE2__)
    // Eight units and the one after them at a time; each pair adds one in a 32-bit lane.
    const __m128i top = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
    const __m128i ones = _mm_set1_epi16(1);
    __m128i count = _mm_setzero_si128();
    for (; n - i >= 9; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const __m128i isPair = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(v, top), high),
                                             _mm_cmpeq_epi16(_mm_and_si128(w, top), low));
        count = _mm_sub_epi32(count, _mm_madd_epi16(isPair, ones));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
    for (uint32_t lane : lanes) pairs += lane;
#endif
    // A unit is never both high and low, so pairs (i, i+1) never overlap.
    for (; i + 1 < n; ++i) pairs += static_cast<unsigned>(IsHigh(s[i])) & static_cast<unsigned>(IsLow(s[i + 1]));
    return pairs;
}

#if defined(__SSE2__)
// Whether any of the 8 units at s is a surrogate.
inline bool BlockHasSurrogate(const char16_t* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}
#endif

// Whether units c and next form a pair (1) or not (0), and the code point the pair stands for.
inline uint32_t PairStart(uint32_t c, uint32_t next) {
    return static_cast<uint32_t>((c & 0xFC00) == 0xD800) & static_cast<uint32_t>((next & 0xFC00) == 0xDC00);
}
inline uint32_t Select(uint32_t yes, uint32_t no, uint32_t flag) { return no ^ ((no ^ yes) & (0u - flag)); }

// Writes the code points of a UTF-16 run (pairs combined, lone surrogates kept as they are)
// into n - CountPairs(s, n) elements of out. Returns the number written.
//
// Every unit is visited in order, so no load waits for the one before: the second half of a
// pair writes a slot that the next unit overwrites, and only the output position advances
// by what the unit before decided. Surrogates come too irregularly for a branch to guess.
inline std::size_t DecodePairs(const char16_t* s, std::size_t n, uint32_t* out) {
    std::size_t i = 0, o = 0;
    uint32_t afterStart = 0;  // the unit at i is the second half of a pair
    while (n - i >= 9) {      // inside a block the unit after is always there
#if defined(__SSE2__)
        if (!BlockHasSurrogate(s + i)) {  // then afterStart is 0: no low half here
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi16(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 4), _mm_unpackhi_epi16(v, zero));
            i += 8;
            o += 8;
            continue;
        }
#endif
        for (const std::size_t end = i + 8; i < end; ++i) {
            const uint32_t c = s[i], next = s[i + 1];
            const uint32_t start = PairStart(c, next);
            out[o] = Select(Combine(c, next), c, start);
            o += 1 - afterStart;
            afterStart = start;
        }
    }
    for (; i < n; ++i) {
        const uint32_t c = s[i], next = i + 1 < n ? s[i + 1] : 0;
        const uint32_t start = PairStart(c, next);
        if (!afterStart) out[o++] = Select(Combine(c, next), c, start);
        afterStart = start;
    }
    return o;
}

// Narrower outputs (wchar_t of other widths) go through a plain loop.
template <typename Out>
inline std::size_t DecodePairs(const char16_t* s, std::size_t n, Out* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (IsHigh(c) && i + 1 < n && IsLow(s[i + 1])) c = Combine(c, s[++i]);
        out[o++] = static_cast<Out>(c);
    }
    return o;
}

// A code point that UTF-16 cannot carry (above U+10FFFF) is written as U+FFFD.
constexpr uint32_t Encodable(uint32_t c) { return c > kMaxCodePoint ? kReplacement : c; }
constexpr std::size_t UnitsOf(uint32_t c) { return Encodable(c) > 0xFFFF ? 2 : 1; }

// UTF-16 units needed for n code points.
template <typename In>
inline std::size_t EncodedUnits(const In* cp, std::size_t n) {
    std::size_t units = n;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(In) == 4) {
        // U+10000..U+10FFFF take a pair; anything else one unit (beyond U+10FFFF: U+FFFD).
        const __m128i bmp = _mm_set1_epi32(0xFFFF);
        const __m128i beyond = _mm_set1_epi32(static_cast<int>(kMaxCodePoint));
        __m128i pairs = _mm_setzero_si128();  // lanes count down by one per pair
        for (; n - i >= 4; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp + i));
            pairs = _mm_add_epi32(pairs, _mm_andnot_si128(_mm_cmpgt_epi32(v, beyond), _mm_cmpgt_epi32(v, bmp)));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pairs);
        for (int32_t lane : lanes) units += static_cast<std::size_t>(-static_cast<int64_t>(lane));
    }
#endif
    for (; i < n; ++i) units += UnitsOf(static_cast<uint32_t>(cp[i])) - 1;
    return units;
}

// Encodes code points as UTF-16, at most maxUnits units, never leaving half a pair: a
// character whose pair would not fit ends the text. Returns the units written; the unit
// just past the result may be overwritten when it lies below maxUnits.
template <typename In>
inline std::size_t EncodePairs(const In* cp, std::size_t n, char16_t* out, std::size_t maxUnits) {
    std::size_t i = 0, o = 0;
    // While a block of four characters surely fits (eight units), write both halves of each
    // and keep what the character needs; blocks within the BMP are packed at once. Blocks are
    // short because characters beyond the BMP are often a few characters apart.
    while (n - i >= 4 && maxUnits - o >= 8) {
#if defined(__SSE2__)
        if constexpr (sizeof(In) == 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp + i));
            // Signed compare: negative units take the careful way too.
            const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(0xFFFF)), _mm_srai_epi32(v, 31));
            if (_mm_movemask_epi8(outside) == 0) {
                const __m128i biased = _mm_sub_epi32(v, _mm_set1_epi32(0x8000));
                const __m128i packed = _mm_xor_si128(_mm_packs_epi32(biased, biased), _mm_set1_epi16(static_cast<short>(0x8000)));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), packed);
                i += 4;
                o += 4;
                continue;
            }
        }
#endif
        for (int k = 0; k < 4; ++k) {
            // Selected by mask: characters beyond the BMP come too irregularly for a branch.
            const uint32_t raw = static_cast<uint32_t>(cp[i++]);
            const uint32_t c = Select(kReplacement, raw, raw > kMaxCodePoint);
            const uint32_t pair = c > 0xFFFF;
            out[o] = static_cast<char16_t>(Select(0xD800 + ((c - 0x10000) >> 10), c, pair));
            out[o + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            o += 1 + pair;
        }
    }
    for (; i < n; ++i) {
        const uint32_t c = Encodable(static_cast<uint32_t>(cp[i]));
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
