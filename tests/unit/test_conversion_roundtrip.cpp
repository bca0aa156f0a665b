// Seeded random round trips: integers of every width and random UTF-16 through host records.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "HostText.h"
#include "Variants.h"
#include "conversion/StrConvertors.h"
#include "conversion/utilsTarvoNative.h"
#include "test_conversion_support.h"

namespace {

// Builds host records from random values, turns them into Python objects with Variant2Object,
// checks those, and mostly converts them back with Object2Variant to compare with the start. The
// text cutting test instead copies the str into a bounded buffer. Each generator has a fixed seed,
// so a failing round comes up again on the next run. Input records that own memory are freed right
// after the first conversion, so the Python object has to stand on its own.
class ConversionRoundTrip : public ConversionTest {};

// The width of the union member and whether its top bit is a sign; together they decide which
// number the same raw bits stand for.
struct IntegerCode {
    uint16_t vt;
    int bits;
    bool isSigned;
};

const IntegerCode kIntegerCodes[] = {
    {VTYPE_I1, 8, true},    {VTYPE_UI1, 8, false},   {VTYPE_I2, 16, true},  {VTYPE_UI2, 16, false},
    {VTYPE_I4, 32, true},   {VTYPE_ERROR, 32, true}, {VTYPE_INT, 32, true}, {VTYPE_HRESULT, 32, true},
    {VTYPE_UI4, 32, false}, {VTYPE_UINT, 32, false}, {VTYPE_I8, 64, true},  {VTYPE_UI8, 64, false},
};

// The record of a code whose integer member holds the low `bits` bits of raw, and the number
// a reader of that member sees, written out in decimal.
tVariant IntegerRecord(const IntegerCode& c, uint64_t raw, std::string* decimal) {
    tVariant v = MakeOfType(c.vt);
    // Shifting a 64-bit one by 64 is undefined, so the full width gets its mask directly.
    const uint64_t mask = c.bits == 64 ? ~0ULL : (1ULL << c.bits) - 1;
    const uint64_t low = raw & mask;
    std::memcpy(&v, &low, c.bits / 8);  // little-endian: the low bytes start the union
    // The magnitude is computed unsigned: for 8 bits, 0xFE inverts to 1 and plus 1 gives -2, while
    // 0x80 gives -128.
    if (c.isSigned && c.bits < 64 && (low >> (c.bits - 1)))
        *decimal = "-" + std::to_string((~low & mask) + 1);
    else if (c.isSigned && c.bits == 64 && (low >> 63))
        *decimal = "-" + std::to_string(~low + 1);
    else
        *decimal = std::to_string(low);
    return v;
}

TEST_F(ConversionRoundTrip, RandomIntegersOfEveryWidthBecomeTheirValue) {
    std::mt19937_64 rng(0x7A12u);
    for (const auto& c : kIntegerCodes) {
        SCOPED_TRACE(TypeName(c.vt));
        for (int i = 0; i < 500; ++i) {
            // Every fifth value is near a limit of the width.
            uint64_t raw = rng();
            // Adds 0 to 3 to a start just below the limit. Signed 8-bit gives 126, 127, and then
            // 128 and 129, which read as -128 and -127. Unsigned gives the two highest values,
            // then wraps to 0 and 1 once masked.
            if (i % 5 == 0) raw = (raw & 3) + (c.isSigned ? (1ULL << (c.bits - 1)) - 2 : ~0ULL - 1);
            std::string decimal;
            const tVariant v = IntegerRecord(c, raw, &decimal);
            PyRef got = PyRef::steal(Variant2Object(&v, &alloc));
            // The exact check also rejects bool, which Python derives from int.
            ASSERT_TRUE(got && PyLong_CheckExact(got.get())) << Repr(got.get());
            PyRef text = PyRef::steal(PyObject_Str(got.get()));
            ASSERT_EQ(PyUnicode_AsUTF8(text.get()), decimal);

            // Back: inside the 32-bit signed range it is code 3; outside, empty and one report.
            tVariant back;
            Object2Variant(&back, got.get(), &alloc);
            // Unsigned 64-bit values may not fit; the call then returns -1 and sets an error. The
            // error has to be looked at before n, or such a value would pass for a fitting -1.
            const long long n = PyLong_AsLongLong(got.get());
            const bool fits = !PyErr_Occurred() && n >= INT32_MIN && n <= INT32_MAX;
            // A pending error must not leak into the next Python call.
            PyErr_Clear();
            if (fits) {
                ASSERT_EQ(back.vt, VTYPE_I4);
                ASSERT_EQ(back.lVal, n);
                ASSERT_TRUE(TakeReports().empty());
            } else {
                ASSERT_EQ(back.vt, VTYPE_EMPTY);
                ASSERT_EQ(TakeReports().size(), 1u);
            }
        }
    }
}

// Picks evenly between a lone high half, a lone low half, a full pair and any unit, so broken
// pairs are common. Up to 64 picks give at most 128 units.
std::u16string RandomUnits(std::mt19937& rng, bool withZero) {
    std::uniform_int_distribution<int> length(0, 64), unit(withZero ? 0 : 1, 0xFFFF), pick(0, 3);
    std::uniform_int_distribution<int> high(0xD800, 0xDBFF), low(0xDC00, 0xDFFF);
    std::u16string s;
    for (int i = length(rng); i > 0; --i) {
        switch (pick(rng)) {
        case 0: s += static_cast<char16_t>(high(rng)); break;
        case 1: s += static_cast<char16_t>(low(rng)); break;
        case 2: s += static_cast<char16_t>(high(rng)), s += static_cast<char16_t>(low(rng)); break;
        default: s += static_cast<char16_t>(unit(rng)); break;
        }
    }
    return s;
}

TEST_F(ConversionRoundTrip, RandomHostTextSurvivesRecordToStrToRecord) {
    std::mt19937 rng(1251);
    for (int i = 0; i < 2000; ++i) {
        // Every fourth text may contain zero units.
        const std::u16string units = RandomUnits(rng, i % 4 == 0);
        // The host reads its text up to the first zero unit; so does the conversion.
        const std::u16string text = units.substr(0, units.find(u'\0'));
        tVariant in = MakeString16(alloc, units);
        PyRef str = PyRef::steal(Variant2Object(&in, &alloc));
        FreeVariant(alloc, in);
        ASSERT_TRUE(str) << PythonError();
        // An empty text becomes None, also when the units merely start with a zero, so there is no
        // str to send back.
        if (text.empty()) {
            ASSERT_EQ(str.get(), Py_None);
            continue;
        }
        tVariant out;
        Object2Variant(&out, str.get(), &alloc);
        ASSERT_EQ(out.vt, VTYPE_PWSTR);
        ASSERT_NE(out.pwstrVal, nullptr);
        ASSERT_EQ(std::u16string(out.pwstrVal, out.wstrLen), text) << FromHostText(units);
        // The terminating zero lies just past the counted length.
        ASSERT_EQ(out.pwstrVal[out.wstrLen], 0);
        VariantFree(&out, &alloc);
    }
    EXPECT_TRUE(TakeReports().empty());
}

// The longest prefix of units that fits maxUnits without ending in the first half of a pair.
std::u16string FittingPrefix(const std::u16string& units, std::size_t maxUnits) {
    std::size_t n = units.size() < maxUnits ? units.size() : maxUnits;
    // The size test comes first because units[n] is read after it. With the pair D83D DE00 and a
    // maximum of 1, n drops to 0; a high half with no low half after it is kept.
    if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF && units[n] >= 0xDC00 &&
        units[n] <= 0xDFFF)
        --n;
    return units.substr(0, n);
}

TEST_F(ConversionRoundTrip, RandomTextCutToRandomMaximumsNeverSplitsAPair) {
    std::mt19937 rng(5150);
    std::uniform_int_distribution<int> maxUnits(1, 80);
    for (int i = 0; i < 2000; ++i) {
        const std::u16string units = RandomUnits(rng, false);
        if (units.empty()) continue;
        tVariant in = MakeString16(alloc, units);
        PyRef str = PyRef::steal(Variant2Object(&in, &alloc));
        FreeVariant(alloc, in);
        ASSERT_TRUE(str) << PythonError();
        const int limit = maxUnits(rng);
        // Two extra units with a known pattern show a write past the limit.
        std::u16string buffer(static_cast<std::size_t>(limit) + 2, u'\xAAAA');
        WCHAR_T* dest = buffer.data();
        const int written = Sh_PyStringToWideCharLen(str.get(), &alloc, &dest, limit);
        const std::u16string expected = FittingPrefix(units, static_cast<std::size_t>(limit));
        ASSERT_EQ(buffer.substr(0, static_cast<std::size_t>(written)), expected)
            << FromHostText(units) << " / " << limit;
        // The terminator is written only if there is room; a text that fills the limit exactly
        // gets none.
        if (written < limit) {
            ASSERT_EQ(buffer[static_cast<std::size_t>(written)], 0);
        }
        ASSERT_EQ(buffer[static_cast<std::size_t>(limit)], u'\xAAAA');
    }
}

TEST_F(ConversionRoundTrip, RandomBytesSurviveBothWays) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> length(1, 300), byte(0, 255);
    for (int i = 0; i < 300; ++i) {
        std::string bytes(static_cast<std::size_t>(length(rng)), '\0');
        for (char& b : bytes) b = static_cast<char>(byte(rng));
        tVariant in = MakeBlob(alloc, bytes);
        PyRef obj = PyRef::steal(Variant2Object(&in, &alloc));
        FreeVariant(alloc, in);
        ASSERT_TRUE(obj && PyBytes_CheckExact(obj.get()));
        tVariant out;
        Object2Variant(&out, obj.get(), &alloc);
        ASSERT_EQ(out.vt, VTYPE_BLOB);
        // Built with the length, as random bytes may contain zeros.
        ASSERT_EQ(std::string(out.pstrVal, out.strLen), bytes);
        VariantFree(&out, &alloc);
    }
}

// All 16 bytes are random, so ids outside the standard UUID versions have to survive as well. The
// id sits inside the record itself, so neither record needs freeing.
TEST_F(ConversionRoundTrip, RandomUuidsSurviveBothWays) {
    std::mt19937_64 rng(4242);
    for (int i = 0; i < 300; ++i) {
        GUID g;
        const uint64_t a = rng(), b = rng();
        std::memcpy(&g, &a, 8);
        std::memcpy(reinterpret_cast<char*>(&g) + 8, &b, 8);
        const tVariant in = MakeGuid(g);
        PyRef id = PyRef::steal(Variant2Object(&in, &alloc));
        ASSERT_TRUE(id) << PythonError();
        PyRef text = PyRef::steal(PyObject_Str(id.get()));
        // The text check catches swapped bytes in the first three fields, which two conversions
        // with the same mistake would cancel out.
        ASSERT_EQ(PyUnicode_AsUTF8(text.get()), GuidText(g));
        tVariant out;
        Object2Variant(&out, id.get(), &alloc);
        ASSERT_EQ(out.vt, VTYPE_CLSID);
        ASSERT_EQ(std::memcmp(&out.IDVal, &g, sizeof g), 0);
    }
}

}  // namespace
