// The UTF-16 scan and decoder block paths: results against unit-by-unit code, reads at a page end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HostText.h"
#include "conversion/PyStrUtf16.h"
#include "conversion/StrConvertors.h"
#include "conversion/Utf16Transcode.h"
#include "test_conversion_support.h"

namespace {

// Pairs combined, every other unit as it is: what the decoder must write.
std::vector<uint32_t> UnitByUnit(const char16_t* s, std::size_t n) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (utf16::IsHigh(c) && i + 1 < n && utf16::IsLow(s[i + 1])) c = utf16::Combine(c, s[++i]);
        out.push_back(c);
    }
    return out;
}

// Text built of the pieces the block paths tell apart: runs without surrogates, runs of pairs
// (emoji after emoji, which may start on any unit of a block), lone high and low halves, and
// units above the surrogates. Never a zero unit.
std::u16string PieceText(std::mt19937& rng, std::size_t pieces) {
    std::u16string s;
    auto unit = [&](int lo, int hi) { return static_cast<char16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    for (std::size_t p = 0; p < pieces; ++p) {
        const int count = std::uniform_int_distribution<int>(1, 20)(rng);
        switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
        case 0:
            for (int k = 0; k < count; ++k) s += unit(1, 0x7F);
            break;
        case 1:
            for (int k = 0; k < count; ++k) s += unit(0x400, 0x4FF);
            break;
        case 2:
        case 3:
            for (int k = 0; k < count; ++k) {
                s += unit(0xD800, 0xDBFF);
                s += unit(0xDC00, 0xDFFF);
            }
            break;
        case 4: s += unit(0xD800, 0xDBFF); break;  // a lone high half, or one a low half follows
        case 5: s += unit(0xDC00, 0xDFFF); break;
        default: s += unit(0xE000, 0xFFFF); break;
        }
    }
    return s;
}

class Utf16Decode : public ConversionTest {};

// Every start offset inside a block, lengths around the block sizes, exact-size buffers (so that
// the address sanitizer sees any read past the text) and a guard after the n output slots.
TEST_F(Utf16Decode, BlockDecoderWritesWhatUnitByUnitDecodingWrites) {
    std::mt19937 rng(0x51D8u);
    constexpr uint32_t kGuard = 0xA5A5A5A5u;
    for (int round = 0; round < 20000; ++round) {
        const std::u16string text = PieceText(rng, std::uniform_int_distribution<std::size_t>(0, 12)(rng));
        const std::size_t skip = std::uniform_int_distribution<std::size_t>(0,
                                                                            std::min<std::size_t>(7, text.size()))(rng);
        const std::vector<char16_t> units(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end());
        const std::size_t n = units.size();
        const std::vector<uint32_t> want = UnitByUnit(units.data(), n);
        std::vector<uint32_t> out(n + 4, kGuard);
        const std::size_t written = utf16::DecodePairs(units.data(), n, out.data());
        ASSERT_EQ(written, want.size()) << FromHostText(text.substr(skip));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << FromHostText(text.substr(skip));
        for (std::size_t k = n; k < out.size(); ++k) ASSERT_EQ(out[k], kGuard) << "written past n";
        const std::size_t first = utf16::FirstPair(units.data(), n);
        std::size_t expected = n;
        for (std::size_t k = 0; k + 1 < n; ++k)
            if (utf16::IsHigh(units[k]) && utf16::IsLow(units[k + 1])) {
                expected = k;
                break;
            }
        ASSERT_EQ(first, expected);
    }
}

// The str through the library's host-text road equals CPython's decoding, kind included (an
// equal str of another kind would compare unequal), for the pieces above and long texts.
TEST_F(Utf16Decode, HostTextOfPiecesBecomesTheStrPythonsDecoderMakes) {
    std::mt19937 rng(0x7E57u);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t pieces = std::uniform_int_distribution<std::size_t>(1, round % 10 == 0 ? 200 : 12)(rng);
        const std::u16string text = PieceText(rng, pieces);
        SCOPED_TRACE(FromHostText(text));
        PyRef str = PyRef::steal(Sh_WideCharToPyString(text.c_str(), &alloc));
        ASSERT_TRUE(str) << PythonError();
        int order = -1;
        PyRef python = PyRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                                          static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass",
                                                          &order));
        ASSERT_TRUE(python) << PythonError();
        ASSERT_EQ(PyUnicode_KIND(str.get()), PyUnicode_KIND(python.get()));
        ASSERT_TRUE(SameValue(str.get(), python.get())) << Repr(str.get()) << " != " << Repr(python.get());
    }
}

// Texts that end exactly where an unreadable page begins: the zero-terminated scan may read
// whole blocks past its terminator but never into that page, and no counted read goes past its
// count. A read too far kills the process, so the reads run in a child.
void ReadTextsAtAPageEnd() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED || mprotect(static_cast<char*>(map) + page, page, PROT_NONE) != 0) std::_Exit(3);
    char16_t* const end = reinterpret_cast<char16_t*>(static_cast<char*>(map) + page);
    std::mt19937 rng(0xE9D5u);
    std::vector<uint32_t> out(80);
    for (std::size_t n = 1; n <= 72; ++n) {
        char16_t* const s = end - n;
        for (int round = 0; round < 40; ++round) {
            const std::u16string text = PieceText(rng, 40).substr(0, n);
            std::copy(text.begin(), text.end(), s);
            for (std::size_t k = text.size(); k < n; ++k) s[k] = u'a';
            // Counted: the whole run, up to the page end.
            if (utf16::DecodePairs(s, n, out.data()) != UnitByUnit(s, n).size()) std::_Exit(4);
            if (utf16::FirstPair(s, n) > n || utf16::ScanText(s, n).length != n) std::_Exit(5);
            uint32_t widest = 0;
            for (std::size_t k = 0; k < n; ++k) widest = std::max<uint32_t>(widest, s[k]);
            if (utf16::MaxUnit(s, n) != widest || utf16::FirstZero(s, n) != n) std::_Exit(6);
            // Zero-terminated: the last unit before the page end is the terminator.
            s[n - 1] = 0;
            const utf16::Scan scan = utf16::ScanText(s, SIZE_MAX);
            uint32_t textWidest = 0;
            for (std::size_t k = 0; k + 1 < n; ++k) textWidest = std::max<uint32_t>(textWidest, s[k]);
            if (scan.length != n - 1 || scan.maxUnit != textWidest || utf16::Length(s) != n - 1) std::_Exit(7);
        }
    }
    std::_Exit(0);
}

TEST(Utf16PageEnd, ReadsStopBeforeAnUnreadablePage) {
    EXPECT_EXIT(ReadTextsAtAPageEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
