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
// yes when flag is 1, no when it is 0, without a branch.
constexpr uint32_t Select(uint32_t yes, uint32_t no, uint32_t flag) { return no ^ ((no ^ yes) & (0u - flag)); }

// Length (units before the first zero unit, at most limit) and largest unit of a text, in one
// pass. Whole aligned 16-byte blocks (and 32-byte pairs of them) are read while the limit allows:
// such a block may run past the terminator but never into another page, so it cannot fault; the
// address and thread sanitizers are told so. A limit is never read past.
struct Scan {
    std::size_t length = 0;
    uint32_t maxUnit = 0;
};

#if defined(__clang__) || defined(__GNUC__)
#define TARVO_BLOCK_READS __attribute__((no_sanitize_address, no_sanitize_thread))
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
    // Two blocks a step, one test for a zero in either. The pair is read from a 32-byte boundary
    // so that it, too, lies in one page: the second block may hold nothing of the text.
    bool ended = false;  // a zero in the block at i
    if (limit - i >= 8 && (reinterpret_cast<uintptr_t>(s + i) & 31) != 0) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
        ended = _mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0;
        if (!ended) {
            widest = _mm_max_epi16(widest, _mm_xor_si128(v, bias));
            i += 8;
        }
    }
    while (!ended && limit - i >= 16) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))) != 0) break;
        widest = _mm_max_epi16(widest, _mm_max_epi16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)));
        i += 16;
    }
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

#if defined(__SSE2__)
// Set bits of each byte value.
struct BitCounts {
    uint8_t of[128] = {};
    constexpr BitCounts() {
        for (int v = 1; v < 128; ++v) of[v] = static_cast<uint8_t>(of[v >> 1] + (v & 1));
    }
    constexpr unsigned operator[](unsigned v) const { return of[v]; }
};
inline constexpr BitCounts kBitCount;

// Whether any of the 8 units at s is a surrogate.
inline bool BlockHasSurrogate(const char16_t* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}
#endif

// Position of the first unit that starts a pair (a high surrogate before a low one), or n.
// Without a pair the code points of the run are its units.
inline std::size_t FirstPair(const char16_t* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 9; i += 8) {  // the unit after the block is there too
        if (!BlockHasSurrogate(s + i)) continue;
        for (std::size_t j = i; j < i + 8; ++j)
            if (IsHigh(s[j]) && IsLow(s[j + 1])) return j;
    }
#endif
    for (; i + 1 < n; ++i)
        if (IsHigh(s[i]) && IsLow(s[i + 1])) return i;
    return n;
}

// Writes the code points of a UTF-16 run (pairs combined, lone surrogates kept as they are)
// into out, which has room for n of them. Returns the number written: n less the pairs.
//
// Eight units at a time, each block at a fixed step so that no block's loads wait on the data
// of the one before. A block without surrogates is widened at once, four pairs in a row (emoji
// after emoji) are combined at once, any other block goes as runs between its pairs. Writes may
// land past what the run fills, never past n: the output never runs ahead of the input.
inline std::size_t DecodePairs(const char16_t* s, std::size_t n, uint32_t* out) {
    std::size_t i = 0, o = 0;
    unsigned carried = 0;  // the unit at i is the second half of a pair begun before it
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i five = _mm_set1_epi16(static_cast<short>(0xF800)), six = _mm_set1_epi16(static_cast<short>(0xFC00));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i high = surrogate, low = _mm_set1_epi16(static_cast<short>(0xDC00));
    const __m128i fourPairs = _mm_set1_epi32(static_cast<int>(0xDC00D800u));  // high halves in the even units
    const __m128i tenBits = _mm_set1_epi32(0x3FF), plane1 = _mm_set1_epi32(0x10000);
    for (; n - i >= 9; i += 8) {  // the unit after the block is there too
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, five), surrogate)) == 0) {  // nor a carried half
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi16(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 4), _mm_unpackhi_epi16(v, zero));
            o += 8;
            continue;
        }
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        // Four pairs from the first unit, or (after a carried half) from the second.
        const __m128i quad = carried ? w : v;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(quad, six), fourPairs)) == 0xFFFF) {
            // Each 32-bit lane is a pair, its high half in the lower 16 bits.
            const __m128i h = _mm_and_si128(quad, tenBits), l = _mm_and_si128(_mm_srli_epi32(quad, 16), tenBits);
            const __m128i cp = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(h, 10), l), plane1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), cp);
            o += 4;
            continue;  // a carried half stays carried: the last pair ends in the next block
        }
        if (n - i < 17) break;  // the runs below read up to 17 units ahead
        // Lane k starts a pair when its unit is a high half and the unit after it a low one.
        const __m128i starts = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(v, six), high),
                                             _mm_cmpeq_epi16(_mm_and_si128(w, six), low));
        unsigned pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(starts, zero)));
        // The block as runs between pairs: each run widened from where it starts (the unit after
        // a carried half, after each pair), each pair combined on its own; lone surrogates stay
        // in the runs. The next block's place is counted apart from that loop, so that the next
        // block need not wait for it.
        const char16_t* const block = s + i;
        uint32_t* const dst = out + o;
        const unsigned last = pairs >> 7;  // a pair whose second half opens the next block
        o += 8 - carried - kBitCount[pairs & 0x7F];
        unsigned behind = carried;  // second halves so far: how far the output lags the block
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + carried));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(first, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(first, zero));
        while (pairs != 0) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(pairs));
            pairs &= pairs - 1;
            dst[k - behind] = Combine(block[k], block[k + 1]);
            ++behind;
            const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 2 - behind), _mm_unpacklo_epi16(run, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 6 - behind), _mm_unpackhi_epi16(run, zero));
        }
        carried = last;
    }
#endif
    for (i += carried; i < n; ++i) {
        uint32_t c = s[i];
        if (IsHigh(c) && i + 1 < n && IsLow(s[i + 1])) c = Combine(c, s[++i]);
        out[o++] = c;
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
                const __m128i packed = _mm_xor_si128(_mm_packs_epi32(biased, biased),
                                                     _mm_set1_epi16(static_cast<short>(0x8000)));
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
