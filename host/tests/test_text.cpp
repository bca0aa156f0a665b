// The test host's text and record helpers: lossless host text and owned record copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HostText.h"
#include "TrackingMemoryManager.h"
#include "Variants.h"

namespace {

// Checks the helpers that the other host tests build on: text conversion between UTF-8 and host
// units, and records that own blocks of the allocator. The text tests compare exact units,
// including surrogates without a partner, since a lossy conversion here could hide a fault in the
// library. The record tests follow one path: a Make function allocates, then FreeVariant or
// TakeVariant gives the block back, and the allocator's counters show whether that happened
// exactly once.
TEST(TestHostText, UnitSequencesSurviveTheRoundTripThroughUtf8) {
    const struct {
        const char* name;
        std::u16string units;
    } cases[] = {
        {"ascii", u"PythonEvaluate"},
        {"cyrillic", u"ПитонВычислить"},
        {"pair", u"a\U0001F600b"},
        {"lone high", std::u16string{u'a', char16_t(0xD83D), u'b'}},
        {"lone low", std::u16string{char16_t(0xDE00), u'x'}},
        {"low before high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}},
        {"high at the end", std::u16string{u'x', char16_t(0xDBFF)}},
        {"empty", u""},
    };
    for (const auto& c : cases) {
        // The comparison is by unit, so halves in the wrong order, DE00 D83D, must come back as
        // the same two units and not be joined or replaced.
        EXPECT_EQ(ToHostText(FromHostText(c.units)), c.units) << c.name;
    }
}

TEST(TestHostText, Utf8BecomesTheExpectedUnits) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"four bytes", "\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"encoded lone surrogate", "\xED\xA0\x80", std::u16string{char16_t(0xD800)}},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"cut sequence", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        // Each byte that fits no sequence gives its own U+FFFD: the cut E2 82 gives two, and so
        // does C0 AF, which must not decode to a slash. The three bytes ED A0 80 are accepted as
        // the unit D800, which strict UTF-8 would reject.
        EXPECT_EQ(ToHostText(c.utf8), c.units) << c.name;
    }
}

TEST(TestHostText, NullAndCountedTexts) {
    EXPECT_EQ(FromHostText(static_cast<const WCHAR_T*>(nullptr)), "");
    // A null pointer wins over the count, so nothing is read.
    EXPECT_EQ(FromHostText(nullptr, 5), "");
    const WCHAR_T withZero[] = {u'a', 0, u'b'};
    EXPECT_EQ(FromHostText(withZero), "a");
    // A counted text goes past a zero unit. The expected string needs its own count of 3, or it
    // would end after "a".
    EXPECT_EQ(FromHostText(withZero, 3), std::string("a\0b", 3));
}

TEST(TestHostText, NewHostTextIsATerminatedBlockOfTheAllocator) {
    TrackingMemoryManager mm;
    WCHAR_T* w = NewHostText(mm, "Питон");
    ASSERT_NE(w, nullptr);
    // Five letters and the terminator make 6 units, while HostTextLength leaves the terminator
    // out.
    EXPECT_EQ(mm.blockSize(w), 6 * sizeof(WCHAR_T));
    EXPECT_EQ(HostTextLength(w), 5u);
    EXPECT_EQ(FromHostText(w), "Питон");
    void* p = w;
    mm.FreeMemory(&p);
    mm.refuseNth(1);
    EXPECT_EQ(NewHostText(mm, "x"), nullptr);
    EXPECT_EQ(mm.liveBlocks(), 0u);
}

TEST(TestHostVariants, FreeVariantReturnsBuffersAndEmptiesTheRecord) {
    TrackingMemoryManager mm;
    tVariant records[] = {MakeString(mm, "abc"), MakeBlob(mm, "ab"), MakePstr(mm, "xyz"), MakeI4(7),
                          MakeString(mm, "")};
    // Five records hold four blocks: the number needs none, but the empty string has one for its
    // terminator.
    EXPECT_EQ(mm.liveBlocks(), 4u);
    for (auto& r : records) {
        FreeVariant(mm, r);
        EXPECT_EQ(r.vt, VTYPE_EMPTY);
        // The pointer is cleared for the number record too, so a second FreeVariant finds nothing
        // to free.
        EXPECT_EQ(r.pstrVal, nullptr);
    }
    EXPECT_EQ(mm.liveBlocks(), 0u);
    EXPECT_EQ(mm.unknownFrees(), 0u);
}

TEST(TestHostVariants, RefusedStringBlockGivesANullPointerOfLengthZero) {
    TrackingMemoryManager mm;
    mm.refuseNth(1);
    tVariant v = MakeString(mm, "abc");
    // The type stays PWSTR although there is no text, so a reader has to check the pointer and not
    // only the type.
    EXPECT_EQ(v.vt, VTYPE_PWSTR);
    EXPECT_EQ(v.pwstrVal, nullptr);
    EXPECT_EQ(v.wstrLen, 0u);
    EXPECT_EQ(Describe(v), "PWSTR null");
}

TEST(TestHostVariants, StringRecordHoldsUnitsNotCharacters) {
    TrackingMemoryManager mm;
    tVariant v = MakeString(mm, "a\U0001F600");
    // The letter takes one unit and the emoji a surrogate pair, 1 + 2 = 3. The terminator sits at
    // index 3 and is not counted.
    EXPECT_EQ(v.wstrLen, 3u);
    EXPECT_EQ(v.pwstrVal[3], 0);
    HostValue h = TakeVariant(mm, v);
    EXPECT_EQ(h.utf8(), "a\U0001F600");
    EXPECT_EQ(mm.liveBlocks(), 0u);
}

TEST(TestHostVariants, GuidTextGivesTheRecordLayoutAHostUses) {
    const tVariant v = MakeGuid("00112233-4455-6677-8899-aabbccddeeff");
    // The first three groups are numbers stored low byte first, so 00112233 becomes 33 22 11 00.
    // The last eight bytes keep their written order.
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(v.vt, VTYPE_CLSID);
    EXPECT_EQ(std::memcmp(&v.IDVal, expected, 16), 0);
    EXPECT_EQ(GuidText(v.IDVal), "00112233-4455-6677-8899-aabbccddeeff");
    // Malformed text gives an all-zero GUID instead of an error.
    const GUID bad = ParseGuid("0011-not-a-guid");
    EXPECT_EQ(GuidText(bad), "00000000-0000-0000-0000-000000000000");
}

TEST(TestHostVariants, TakingARecordNeverReadsPastItsBlock) {
    TrackingMemoryManager mm;
    tVariant v = MakeString(mm, "abc");
    // The block holds only 4 units, so TakeVariant has to limit the length by the block size and
    // not trust the record.
    v.wstrLen = 1000;  // a library that lies about the length
    HostValue h = TakeVariant(mm, v);
    EXPECT_TRUE(h.lengthBeyondBlock);
    EXPECT_EQ(h.text.size(), 4u);  // the three units and the terminator the block holds
    EXPECT_EQ(mm.liveBlocks(), 0u);

    int onStack = 0;
    tVariant foreign = MakeBlob(mm, "");
    // Gives back the block of the helper record first, so that pointing it at the stack below does
    // not leak it.
    FreeVariant(mm, foreign);
    foreign.vt = VTYPE_BLOB;
    foreign.pstrVal = reinterpret_cast<char*>(&onStack);
    foreign.strLen = 4;
    h = TakeVariant(mm, foreign);
    EXPECT_TRUE(h.foreignPointer);
    // The foreign pointer is still passed to the allocator, which counts it as unknown and leaves
    // the memory alone.
    EXPECT_EQ(mm.unknownFrees(), 1u);
}

TEST(TestHostVariants, DescribeNamesTypeAndValue) {
    TrackingMemoryManager mm;
    tVariant s = MakeString(mm, "a\"b");
    const struct {
        tVariant v;
        const char* text;
    } cases[] = {
        {MakeI4(-42), "I4 -42"},
        {MakeBool(true), "BOOL true"},
        {MakeTm(2013, 5, 17, 10, 20, 30), "TM 2013-05-17 10:20:30"},
        {MakeEmpty(), "EMPTY"},
        {MakeOfType(99), "VT(99)"},
        {s, "PWSTR \"a\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(c.v), c.text);
    // The table's copy of s shares its block, so the block is freed once, through s, and only
    // after the loop has read it.
    FreeVariant(mm, s);
}

}  // namespace
