// Host text <-> str: lossless under any locale, bounded reads and writes, failures and refusals.
#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HostText.h"
#include "conversion/StrConvertors.h"
#include "conversion/utilsTarvoNative.h"
#include "support/HostBuffer.h"
#include "test_conversion_support.h"

namespace {

// Each test goes through these two helpers or calls the converters directly when it needs to look
// at the destination pointer. Both helpers draw on the fixture's `alloc`, so refusals and counts
// set on it apply to them too.
class TextConversion : public ConversionTest {
protected:
    void SetUp() override {
        ConversionTest::SetUp();
        // Texts must not depend on the locale: run everything under the plain "C" locale.
        std::setlocale(LC_ALL, "C");
    }

    // Host text -> str through Sh_WideCharToPyString.
    PyRef HostToStr(const std::u16string& units) { return PyRef::steal(Sh_WideCharToPyString(units.c_str(), &alloc)); }

    // str -> host units through Sh_PyStringToWideChar; the block goes back to the allocator.
    std::u16string StrToHost(PyObject* str, int* count = nullptr) {
        // The holder owns whatever block the converter stores through out(). The returned
        // u16string is a copy, so it outlives the block.
        HostBuffer<WCHAR_T> text(&alloc);
        const int n = Sh_PyStringToWideChar(str, &alloc, text.out());
        // Stored before the early return, so a caller gets the count even when no block came back.
        if (count) *count = n;
        // No block can mean an empty str, a str starting with NUL or a failed conversion. A test
        // that must tell these apart has to look at the reports.
        if (!text) return u"";
        // The count leaves out the terminator, and the first zero must sit exactly at that index.
        // A missing terminator or a zero inside the text would break this.
        EXPECT_EQ(static_cast<std::size_t>(n), HostStrLen(text.get()));
        return std::u16string(text.get(), static_cast<std::size_t>(n));
    }
};

// The same text spelled twice, as raw units and as a literal that Python evaluates, so the
// expected str does not come from the converter under test.
struct TextCase {
    const char* what;
    std::u16string units;
    const char* python;  // the str as a Python literal
};

// Rows centre on surrogates. A high followed by a low is one character: D83D DE00 gives 0x10000 +
// 0x3D * 0x400 + 0x200 = U+1F600. Other surrogates stay as they are. In "two highs then low" the
// first D800 stays alone and the second joins DC00 as U+10000, so a reader must not skip the unit
// after an unmatched high.
const TextCase kTextCases[] = {
    {"ascii", u"abc", "'abc'"},
    {"latin1", u"caf\u00e9", "'caf\\xe9'"},
    {"cyrillic", u"\u041f\u0438\u0442\u043e\u043d\u0412\u044b\u0447\u0438\u0441\u043b\u0438\u0442\u044c",
     "'\u041f\u0438\u0442\u043e\u043d\u0412\u044b\u0447\u0438\u0441\u043b\u0438\u0442\u044c'"},
    {"cjk", u"\u6f22\u5b57", "'\\u6f22\\u5b57'"},
    {"emoji pair", u"a\xD83D\xDE00z", "'a\\U0001F600z'"},
    {"lone high", std::u16string(u"x") + char16_t(0xD800) + u"y", "'x\\ud800y'"},
    {"lone low", std::u16string(1, char16_t(0xDC00)), "'\\udc00'"},
    {"high at end", std::u16string(u"ab") + char16_t(0xDBFF), "'ab\\udbff'"},
    {"pair reversed", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "'\\udc00\\ud800'"},
    {"two highs then low", std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
     "'\\ud800\\U00010000'"},
    {"above surrogates only", u"\uE000\uFFFF", "'\\ue000\\uffff'"},
    {"mixed widths", u"a\u00ff\u0100\xD83D\xDE00", "'a\\xff\\u0100\\U0001F600'"},
};

TEST_F(TextConversion, HostTextBecomesTheSameStrAndBack) {
    for (const auto& c : kTextCases) {
        SCOPED_TRACE(c.what);
        PyRef expected = Eval(c.python);
        PyRef got = HostToStr(c.units);
        // Equality of str also needs the canonical (narrowest) storage kind.
        EXPECT_TRUE(SameValue(got.get(), expected.get())) << Repr(got.get()) << " != " << c.python;
        int count = -1;
        // Converts the str Python built, not the one just read, so an error in reading cannot be
        // cancelled by the opposite error in writing.
        EXPECT_EQ(StrToHost(expected.get(), &count), c.units);
        // The count is in host units, not characters: 'a\U0001F600z' has 3 characters but gives 4.
        EXPECT_EQ(static_cast<std::size_t>(count), c.units.size());
    }
}

TEST_F(TextConversion, EmptyOrAbsentHostTextGivesNone) {
    const WCHAR_T empty[] = {0};
    EXPECT_EQ(PyRef::steal(Sh_WideCharToPyString(empty, &alloc)).get(), Py_None);
    EXPECT_EQ(PyRef::steal(Sh_WideCharToPyString(nullptr, &alloc)).get(), Py_None);
    // The budget of 100 bytes is far larger than the one-unit array, so the read has to stop at
    // the zero. A null pointer must be caught even though the budget is not zero.
    EXPECT_EQ(PyRef::steal(Sh_WideCharToPyStringLen(empty, &alloc, 100)).get(), Py_None);
    EXPECT_EQ(PyRef::steal(Sh_WideCharToPyStringLen(nullptr, &alloc, 100)).get(), Py_None);
}

TEST_F(TextConversion, BoundedReadStopsAtFirstZeroOrBudget) {
    // The units sit in a block of exactly their size with no terminator, so a read past the
    // budget shows up under the address sanitizer.
    const std::u16string units = u"abcdef";
    HostBuffer<WCHAR_T> block(&alloc);
    ASSERT_TRUE(block.allocate(units.size()));
    std::memcpy(block.get(), units.data(), units.size() * sizeof(WCHAR_T));
    // The budget is in bytes and includes room for a terminator, so at most budget / 2 - 1 units
    // are read. 14 bytes give 6 units; 9 bytes round down to 4 units and give 3. Budgets of 2, 1
    // and 0 leave no room for text and must give None, without the subtraction wrapping round.
    struct Case {
        std::size_t budget;
        const char* python;
    } cases[] = {{2 * 6 + 2, "'abcdef'"},
                 {2 * 3 + 2, "'abc'"},
                 {2 * 3 + 3, "'abc'"},
                 {2 * 1 + 2, "'a'"},
                 {2, "None"},
                 {1, "None"},
                 {0, "None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        PyRef got = PyRef::steal(Sh_WideCharToPyStringLen(block.get(), &alloc, c.budget));
        // A None result passes only if the row expects None. Any other result is compared with the
        // evaluated literal, so a str where None was due fails as well.
        EXPECT_TRUE(got.get() == Py_None ? std::string(c.python) == "None" : SameValue(got.get(), Eval(c.python).get()))
            << Repr(got.get());
    }
    const WCHAR_T early[] = {u'a', u'b', 0, u'c', 0};
    // The 10-byte budget would allow 4 units, but the zero at index 2 comes first, so 'c' is not
    // part of the result.
    PyRef got = PyRef::steal(Sh_WideCharToPyStringLen(early, &alloc, sizeof early));
    EXPECT_TRUE(SameValue(got.get(), Eval("'ab'").get())) << Repr(got.get());
}

TEST_F(TextConversion, BoundedReadCutBetweenPairLeavesLoneHigh) {
    const WCHAR_T text[] = {u'a', 0xD83D, 0xDE00, 0};
    // 6 bytes allow 2 units, which ends the read between D83D and DE00. A bounded read keeps the
    // lone high, whereas the length-limited write leaves out a pair that does not fit.
    PyRef got = PyRef::steal(Sh_WideCharToPyStringLen(text, &alloc, 2 * 2 + 2));
    EXPECT_TRUE(SameValue(got.get(), Eval("'a\\ud83d'").get())) << Repr(got.get());
}

TEST_F(TextConversion, EmptyStrGivesNoBufferAndZero) {
    PyRef empty = Eval("''");
    WCHAR_T* dest = nullptr;
    // An empty str is a valid input, not a failure: the result is 0 with the destination still
    // null, no block requested and no report.
    EXPECT_EQ(Sh_PyStringToWideChar(empty.get(), &alloc, &dest), 0);
    EXPECT_EQ(dest, nullptr);
    EXPECT_EQ(Sh_PyStringToNewWideChar(&alloc, empty.get()), nullptr);
    EXPECT_EQ(alloc.allocationCount(), 0u);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(TextConversion, StrEndsAtItsFirstNul) {
    int count = -1;
    // The three texts use CPython's one-, two- and four-byte storage, so the search for the NUL is
    // checked for each width. The temporary from Eval lives until the end of the full expression,
    // which keeps the str alive during the call.
    EXPECT_EQ(StrToHost(Eval("'ab\\x00cd'").get(), &count), u"ab");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(StrToHost(Eval("'\\u0444\\x00x'").get()), u"\u0444");
    // The cut is made at the NUL character, and the one character before it still expands to two
    // units.
    EXPECT_EQ(StrToHost(Eval("'\\U0001F600\\x00x'").get()), u"\xD83D\xDE00");
    WCHAR_T* dest = nullptr;
    // A NUL in first place leaves no text, so the str is treated like an empty one: 0 and no
    // block.
    EXPECT_EQ(Sh_PyStringToWideChar(Eval("'\\x00abc'").get(), &alloc, &dest), 0);
    EXPECT_EQ(dest, nullptr);
}

TEST_F(TextConversion, StrSubclassConvertsLikeStr) {
    // The class defined here must be visible to the Eval below. The conversion has to accept
    // subclasses of str, not only the exact type.
    Run("class Name(str): pass\n");
    EXPECT_EQ(StrToHost(Eval("Name('\\u0418\\u043c\\u044f')").get()), u"\u0418\u043c\u044f");
}

TEST_F(TextConversion, NonTextToHostIsOneReportAndZero) {
    struct Case {
        const char* python;
        const char* type;
    } cases[] = {{"None", "TypeError"}, {"5", "TypeError"}, {"b'abc'", "TypeError"}, {"['a']", "TypeError"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        PyRef obj = Eval(c.python);
        WCHAR_T* dest = nullptr;
        // The return value and the null destination look the same as for an empty str, so the
        // report is what marks the failure.
        EXPECT_EQ(Sh_PyStringToWideChar(obj.get(), &alloc, &dest), 0);
        EXPECT_EQ(dest, nullptr);
        EXPECT_EQ(Sh_PyStringToNewWideChar(&alloc, obj.get()), nullptr);
        EXPECT_EQ(Sh_PyStringToWideCharLen(obj.get(), &alloc, &dest, 10), 0);
        const auto reports = TakeReports();
        // Three failing calls leave one report each, in call order. The assertion stops the test
        // before the indexing below if one is absent.
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[0].type, c.type);
        EXPECT_EQ(reports[0].context, "utilsTarvoNative.PyStringToWideChar");
        // Sh_PyStringToNewWideChar reports under the context of Sh_PyStringToWideChar, not under a
        // name of its own.
        EXPECT_EQ(reports[1].context, "utilsTarvoNative.PyStringToWideChar");
        EXPECT_EQ(reports[2].context, "utilsTarvoNative.PyStringToWideCharLen");
        // The failure must not stay behind as a pending Python exception, which would disturb
        // later Python calls.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(TextConversion, CallerBufferIsWrittenAndNothingAllocated) {
    WCHAR_T buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), WCHAR_T(0xAAAA));
    WCHAR_T* dest = buffer;
    // A non-null destination is written in place. This form takes no size, so the caller must
    // provide room for the units and the terminator: here 1 + 2 units and a zero, 4 in all.
    EXPECT_EQ(Sh_PyStringToWideChar(Eval("'\\u044f\\U0001F600'").get(), &alloc, &dest), 3);
    EXPECT_EQ(dest, buffer);
    // The explicit length of 4 brings the terminator into the comparison. The next slot must still
    // hold the fill value.
    EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"\u044f\xD83D\xDE00\0", 4));
    EXPECT_EQ(buffer[4], 0xAAAA);
    EXPECT_EQ(alloc.allocationCount(), 0u);
}

struct LimitCase {
    const char* what;
    const char* python;
    // Counts host units and reserves nothing for a terminator.
    int maxUnits;
    int written;
    std::u16string units;
    // True when fewer than maxUnits were written, as only then is there room for the zero.
    bool terminated;
};

// A pair that does not fit is dropped whole. 'ab\U0001F600' with a maximum of 3 has one unit left
// after "ab", so 2 are written and the spare slot takes the terminator; with 4 it fits exactly and
// there is none. With a maximum of 1, a lone emoji writes nothing but the zero.
const LimitCase kLimitCases[] = {
    {"shorter is terminated", "'abc'", 5, 3, u"abc", true},
    {"exact fit is not", "'abc'", 3, 3, u"abc", false},
    {"longer is cut", "'abcdef'", 4, 4, u"abcd", false},
    {"255 of 300", "'x' * 300", 255, 255, std::u16string(255, u'x'), false},
    {"pair never split", "'ab\\U0001F600'", 3, 2, u"ab", true},
    {"pair fits", "'ab\\U0001F600'", 4, 4, u"ab\xD83D\xDE00", false},
    {"only a pair, one unit", "'\\U0001F600'", 1, 0, u"", true},
    {"cyrillic cut", "'\\u0430\\u0431\\u0432'", 2, 2, u"\u0430\u0431", false},
    {"empty", "''", 4, 0, u"", true},
};

TEST_F(TextConversion, LengthLimitedFormWritesAtMostItsMaximum) {
    for (const auto& c : kLimitCases) {
        SCOPED_TRACE(c.what);
        PyRef obj = Eval(c.python);
        // The 4 extra slots catch writes past the maximum. They also keep the index at line end
        // valid for an exact fit, where it reads a fill value instead of a zero.
        std::vector<WCHAR_T> buffer(static_cast<std::size_t>(c.maxUnits) + 4, WCHAR_T(0xAAAA));
        WCHAR_T* dest = buffer.data();
        EXPECT_EQ(Sh_PyStringToWideCharLen(obj.get(), &alloc, &dest, c.maxUnits), c.written);
        EXPECT_EQ(std::u16string(buffer.data(), c.units.size()), c.units);
        EXPECT_EQ(buffer[c.units.size()] == 0, c.terminated);
        for (std::size_t i = static_cast<std::size_t>(c.maxUnits); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xAAAA) << "written past the maximum at " << i;
        // With no buffer given, the same text lands in a block of its own.
        WCHAR_T* own = nullptr;
        EXPECT_EQ(Sh_PyStringToWideCharLen(obj.get(), &alloc, &own, c.maxUnits), c.written);
        HostBuffer<WCHAR_T> block(&alloc, own);
        // No text means no block, whether the str was empty or its only pair did not fit. This
        // differs from a caller's buffer, which still receives the terminator.
        EXPECT_EQ(own != nullptr, c.written > 0);
        if (own) {
            EXPECT_EQ(std::u16string(own, static_cast<std::size_t>(c.written)), c.units);
        }
    }
    WCHAR_T* dest = nullptr;
    EXPECT_EQ(Sh_PyStringToWideCharLen(Eval("'abc'").get(), &alloc, &dest, 0), 0);
    EXPECT_EQ(dest, nullptr);
}

TEST_F(TextConversion, RefusedBlockGivesNothingAndLeaksNothing) {
    PyRef obj = Eval("'\\u0444\\u0430\\u0439\\u043b'");
    // The two passes separate one failure from lasting failure. In the first, only the opening
    // request is refused and the later calls must work again; in the second, each request is
    // refused.
    for (auto refuse : {0, 1}) {
        SCOPED_TRACE(refuse ? "refuse from the first" : "refuse the first");
        if (refuse)
            alloc.refuseFrom(1);
        else
            alloc.refuseNth(1);
        WCHAR_T* dest = nullptr;
        EXPECT_EQ(Sh_PyStringToWideChar(obj.get(), &alloc, &dest), 0);
        EXPECT_EQ(dest, nullptr);
        EXPECT_EQ(Sh_PyStringToWideCharLen(Eval("'abc'").get(), &alloc, &dest, 10), refuse ? 0 : 3);
        HostBuffer<WCHAR_T> kept(&alloc, dest);
        // A destination that is not null is taken as a buffer to write into, so without this reset
        // the later CopyWideToHost would overwrite the block that `kept` owns.
        dest = nullptr;
        // Checked only while refusals last, since otherwise the call would return a block that has
        // no owner here.
        if (refuse) {
            EXPECT_EQ(Sh_PyStringToNewWideChar(&alloc, obj.get()), nullptr);
        }
        wchar_t* wide = nullptr;
        EXPECT_EQ(CopyHostToWide(u"abc", &alloc, &wide), refuse ? 0u : 3u);
        HostBuffer<wchar_t> keptWide(&alloc, wide);
        EXPECT_EQ(CopyWideToHost(L"abc", &alloc, &dest, 0), refuse ? 0u : 3u);
        HostBuffer<WCHAR_T> keptHost(&alloc, dest);
        alloc.clearRefusals();
    }
    // A refused block is signalled by 0 and a null destination alone, not by a report.
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(TextConversion, UnitCopiesTranscodeBetweenHostAndWide) {
    const std::u16string host = u"a\u0444\xD83D\xDE00" + std::u16string(1, char16_t(0xDC01));
    wchar_t* wide = nullptr;
    // The 5 host units become 4 wide characters: the pair merges into U+1F600 and the lone DC01
    // passes through unchanged. This relies on a wchar_t wide enough for a whole code point.
    EXPECT_EQ(CopyHostToWide(host.c_str(), &alloc, &wide), 4u);
    HostBuffer<wchar_t> wideBlock(&alloc, wide);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::wstring(wide), std::wstring(L"a\u0444\U0001F600") + wchar_t(0xDC01));

    WCHAR_T* back = nullptr;
    // A final argument of 0 sets no limit, so all 5 units come back.
    EXPECT_EQ(CopyWideToHost(wide, &alloc, &back, 0), host.size());
    HostBuffer<WCHAR_T> backBlock(&alloc, back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back), host);

    // A count limits the copy and never splits a pair; shorter copies are terminated.
    WCHAR_T limited[4];
    std::fill(std::begin(limited), std::end(limited), WCHAR_T(0xAAAA));
    WCHAR_T* into = limited;
    // With 3 units allowed, two are used and the pair needs two more, so it is left out. The
    // result is 2, the zero goes to index 2 and index 3 stays untouched.
    EXPECT_EQ(CopyWideToHost(wide, &alloc, &into, 3), 2u);
    EXPECT_EQ(std::u16string(limited, 3), std::u16string(u"a\u0444\0", 3));
    EXPECT_EQ(limited[3], 0xAAAA);

    // An empty source still gives a terminated block; a character past U+10FFFF becomes U+FFFD.
    wchar_t* emptyWide = nullptr;
    EXPECT_EQ(CopyHostToWide(u"", &alloc, &emptyWide), 0u);
    HostBuffer<wchar_t> emptyBlock(&alloc, emptyWide);
    ASSERT_NE(emptyWide, nullptr);
    EXPECT_EQ(emptyWide[0], 0);
    const wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), 0};
    WCHAR_T* replaced = nullptr;
    EXPECT_EQ(CopyWideToHost(beyond, &alloc, &replaced, 0), 2u);
    HostBuffer<WCHAR_T> replacedBlock(&alloc, replaced);
    EXPECT_EQ(std::u16string(replaced), u"a\uFFFD");
    EXPECT_EQ(HostStrLen(nullptr), 0u);
}

TEST_F(TextConversion, WideTextConvertsLosslessly) {
    const std::wstring wide = std::wstring(L"\u041f\u0440\u0438\u0432\u0435\u0442 \u6f22 \U0001F600 ") +
                              wchar_t(0xD800);
    PyRef str = PyRef::steal(WideCharToPyString(wide.c_str(), &alloc));
    EXPECT_TRUE(
        SameValue(str.get(), Eval("'\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442 \\u6f22 \\U0001F600 \\ud800'").get()))
        << Repr(str.get());

    wchar_t* back = nullptr;
    // Every character takes one wchar_t, so the count equals the length of the wide text. The wide
    // forms take the destination first, unlike the host forms.
    EXPECT_EQ(PyStringToWideChar(&back, str.get(), &alloc), static_cast<int>(wide.size()));
    HostBuffer<wchar_t> backBlock(&alloc, back);
    EXPECT_EQ(std::wstring(back), wide);

    EXPECT_EQ(PyRef::steal(WideCharToPyString(L"", &alloc)).get(), Py_None);
    EXPECT_EQ(PyRef::steal(WideCharToPyString(nullptr, &alloc)).get(), Py_None);
    const wchar_t notText[] = {L'a', static_cast<wchar_t>(0x110000), 0};
    // A str cannot hold a code point above U+10FFFF, so the whole text gives None, whereas
    // CopyWideToHost replaces just that character.
    EXPECT_EQ(PyRef::steal(WideCharToPyString(notText, &alloc)).get(), Py_None);
}

TEST_F(TextConversion, WideBoundedReadStaysInsideItsBuffer) {
    HostBuffer<wchar_t> block(&alloc);
    ASSERT_TRUE(block.allocate(4));
    std::wmemcpy(block.get(), L"wxyz", 4);  // no terminator inside the block
    // The budget is again in bytes with one element set aside for the terminator: 5 elements allow
    // 4 characters, exactly the block. One byte less leaves 4 whole elements and so 3 characters.
    // The fifth element lies outside the block and must not be read.
    PyRef all = PyRef::steal(WideCharToPyStringLen(block.get(), 5 * sizeof(wchar_t), &alloc));
    EXPECT_TRUE(SameValue(all.get(), Eval("'wxyz'").get())) << Repr(all.get());
    PyRef partial = PyRef::steal(WideCharToPyStringLen(block.get(), 5 * sizeof(wchar_t) - 1, &alloc));
    EXPECT_TRUE(SameValue(partial.get(), Eval("'wxy'").get())) << Repr(partial.get());
    PyRef two = PyRef::steal(WideCharToPyStringLen(block.get(), 3 * sizeof(wchar_t), &alloc));
    EXPECT_TRUE(SameValue(two.get(), Eval("'wx'").get())) << Repr(two.get());
    EXPECT_EQ(PyRef::steal(WideCharToPyStringLen(block.get(), sizeof(wchar_t), &alloc)).get(), Py_None);
}

TEST_F(TextConversion, WideFormsKeepTheirBufferRules) {
    // An empty str leaves a block holding only the terminator, which the caller releases.
    wchar_t* dest = nullptr;
    // Unlike the host form, which leaves the destination null for an empty str.
    EXPECT_EQ(PyStringToWideChar(&dest, Eval("''").get(), &alloc), 0);
    HostBuffer<wchar_t> emptyBlock(&alloc, dest);
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest[0], 0);

    // The length-limited form: at most the maximum, terminated only when shorter.
    std::vector<wchar_t> buffer(260, wchar_t(0x5A5A));
    wchar_t* into = buffer.data();
    EXPECT_EQ(PyStringToWideCharLen(&into, Eval("'y' * 300").get(), 255, &alloc), 255);
    EXPECT_EQ(std::wstring(buffer.data(), 255), std::wstring(255, L'y'));
    EXPECT_EQ(buffer[255], 0x5A5A);
    // The buffer still holds the earlier run of 'y', so reading it back up to the first zero
    // proves that a terminator was written after the 2 characters.
    EXPECT_EQ(PyStringToWideCharLen(&into, Eval("'\\U0001F600z'").get(), 255, &alloc), 2);
    EXPECT_EQ(std::wstring(buffer.data()), L"\U0001F600z");

    EXPECT_EQ(PyStringToWideChar(&into, Eval("None").get(), &alloc), 0);
    EXPECT_EQ(PyStringToWideCharLen(&into, Eval("3").get(), 10, &alloc), 0);
    // The wide forms report under the same context names as the host forms, so a context alone
    // does not tell which one failed.
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].context, "utilsTarvoNative.PyStringToWideChar");
    EXPECT_EQ(reports[1].context, "utilsTarvoNative.PyStringToWideCharLen");

    alloc.refuseFrom(1);
    wchar_t* refused = nullptr;
    EXPECT_EQ(PyStringToWideChar(&refused, Eval("'abc'").get(), &alloc), 0);
    EXPECT_EQ(PyStringToWideCharLen(&refused, Eval("'abc'").get(), 5, &alloc), 0);
    EXPECT_EQ(refused, nullptr);
    alloc.clearRefusals();
}

struct BytesCase {
    const char* python;
    // Built with an explicit length where the data holds zero bytes, because a plain C string
    // would end at the first one.
    std::string bytes;
};

TEST_F(TextConversion, BytesAndBytearrayAreCopiedByteForByte) {
    const BytesCase cases[] = {{"b'ab'", "ab"},
                               {"bytearray(b'ab')", "ab"},
                               {"b'\\x00\\xff\\x00'", std::string("\0\xff\0", 3)},
                               {"bytes(range(256))", [] {
                                    std::string s;
                                    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
                                    return s;
                                }()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        char* dest = nullptr;
        EXPECT_EQ(PyBytesCopy(&dest, Eval(c.python).get(), &alloc), static_cast<int>(c.bytes.size()));
        HostBuffer<char> block(&alloc, dest);
        ASSERT_NE(dest, nullptr);
        // The block is exactly as long as the data, with no terminator, so users must rely on the
        // returned count.
        EXPECT_EQ(alloc.blockSize(dest), c.bytes.size());
        EXPECT_EQ(std::string(dest, c.bytes.size()), c.bytes);
    }
    char* dest = nullptr;
    // Empty bytes give no block and no report, matching the host form for an empty str.
    EXPECT_EQ(PyBytesCopy(&dest, Eval("b''").get(), &alloc), 0);
    EXPECT_EQ(dest, nullptr);
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(TextConversion, BytesCopyFailuresAreReportsAndZero) {
    char* dest = nullptr;
    EXPECT_EQ(PyBytesCopy(&dest, Eval("'text'").get(), &alloc), 0);
    EXPECT_EQ(PyBytesCopy(&dest, Eval("None").get(), &alloc), 0);
    auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, "TypeError");
    EXPECT_EQ(reports[0].context, "utilsTarvoNative.PyBytesCopy");
    // After the wrong types, which are reported, a refused block must give 0 silently.
    alloc.refuseNth(1);
    EXPECT_EQ(PyBytesCopy(&dest, Eval("b'abc'").get(), &alloc), 0);
    EXPECT_EQ(dest, nullptr);
    EXPECT_TRUE(TakeReports().empty());
}

// Random UTF-16 with many surrogates, lone and paired, and no zero unit.
std::u16string RandomUnits(std::mt19937& rng) {
    // Length counts draws, not units: kind 5 adds two, so a text has at most 80 units. A draw of 0
    // gives the empty text.
    std::uniform_int_distribution<int> length(0, 40), kind(0, 5);
    std::u16string s;
    for (int i = length(rng); i > 0; --i) {
        switch (kind(rng)) {
        case 0: s += static_cast<char16_t>(std::uniform_int_distribution<int>(1, 0x7F)(rng)); break;
        case 1: s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng)); break;
        case 2: s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x100, 0xFFFF)(rng)); break;
        case 3: s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xD800, 0xDBFF)(rng)); break;
        case 4: s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xDC00, 0xDFFF)(rng)); break;
        // A proper pair, high first. Kinds 3 and 4 can also form pairs when they happen to be
        // drawn one after the other.
        default:
            s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xD800, 0xDBFF)(rng));
            s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xDC00, 0xDFFF)(rng));
        }
    }
    return s;
}

TEST_F(TextConversion, RandomHostTextRoundTripsAndMatchesPythonsDecoder) {
    // The fixed seed makes a failure repeat from run to run with the same standard library; the
    // distributions may differ between libraries.
    std::mt19937 rng(20261222);
    for (int i = 0; i < 3000; ++i) {
        const std::u16string units = RandomUnits(rng);
        SCOPED_TRACE(FromHostText(units));
        PyRef str = HostToStr(units);
        ASSERT_TRUE(str) << PythonError();
        // Host text of no units gives None, while Python's decoder would give an empty str, so
        // this case is settled before the comparison.
        if (units.empty()) {
            EXPECT_EQ(str.get(), Py_None);
            continue;
        }
        // Stating the order also keeps a leading U+FEFF in the text; with 0 the decoder would take
        // it as a byte order mark and drop it.
        int order = -1;  // little-endian
        // Strict decoding fails on lone surrogates. With "surrogatepass" they are kept as single
        // characters, as the converter keeps them. The length is in bytes, two for each unit.
        PyRef python = PyRef::steal(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units.data()),
                                                          static_cast<Py_ssize_t>(units.size() * 2), "surrogatepass",
                                                          &order));
        ASSERT_TRUE(python) << PythonError();
        EXPECT_TRUE(SameValue(str.get(), python.get())) << Repr(str.get()) << " != " << Repr(python.get());
        ASSERT_EQ(StrToHost(str.get()), units);
    }
}

}  // namespace
