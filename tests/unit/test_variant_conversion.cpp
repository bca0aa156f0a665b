// tVariant <-> Python objects: the type table both ways, its edge cases, failures and refusals.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "HostText.h"
#include "Variants.h"
#include "conversion/StrConvertors.h"
#include "conversion/utilsTarvoNative.h"
#include "test_conversion_support.h"

namespace {

// Runs tVariant records through Variant2Object and Python objects through Object2Variant, and
// compares each result with a table of expected objects or records. The fixture wraps both calls
// around one allocator, whose counts and refusals show whether host blocks are leaked or needed at
// all. The two directions fail differently, and the tests pin that down: a record that cannot be
// converted returns null with a Python exception set, while an object that cannot be stored leaves
// an all-zero record and one report. Buffers in a record belong to the test, which must free them
// through the same allocator.
class VariantConversion : public ConversionTest {
protected:
    PyRef ToObject(const tVariant& v) { return PyRef::steal(Variant2Object(&v, &alloc)); }

    // The record is returned by value and may own a buffer, so the caller has to pass it to
    // VariantFree. Each call overwrites the stored answer, so a test must read that before it
    // converts the next object.
    tVariant ToRecord(PyObject* obj) {
        tVariant v;
        std::memset(&v, 0xEE, sizeof v);  // Object2Variant must clear every byte it does not set
        stored = Object2Variant(&v, obj, &alloc);
        return v;
    }

    Stored stored = Stored::Failed;  // what the last ToRecord answered
};

// Compares the whole record, type code and padding included, so a single leftover 0xEE byte from
// ToRecord makes it false.
bool AllZero(const tVariant& v) {
    static const tVariant zero{};
    return std::memcmp(&v, &zero, sizeof v) == 0;
}

// Assigning 2 to a C++ bool would store 1, so the byte is copied in directly. That is how the
// table gets true values whose byte is not 1, such as 2 and 255.
tVariant WithBoolByte(unsigned char b) {
    tVariant v = MakeEmpty();
    std::memcpy(&v, &b, 1);
    v.vt = VTYPE_BOOL;
    return v;
}

// Puts a value at the start of a record under any type code, including codes outside the table
// such as 25 and 0xFFFF. T has to be trivially copyable and no larger than the record.
template <typename T>
tVariant Raw(uint16_t vt, T value) {
    tVariant v = MakeOfType(vt);
    std::memcpy(&v, &value, sizeof value);
    return v;
}

struct RecordCase {
    const char* what;
    // Takes the allocator because text and byte records need a block of their own; whoever calls
    // it frees the record afterwards.
    std::function<tVariant(IMemoryManager&)> make;
    const char* python;  // the expected object, exact type included
};

// The table is built once, on the first call, but it holds makers rather than records, so each
// test that walks it gets fresh buffers to free. Some rows are easy to misread: an empty pstr
// becomes b'' while an empty pwstr becomes None, and the float 0.1f widens to 0.10000000149011612,
// not to 0.1. The date row calls fromtimestamp on the expected side too, so both sides use the
// local time zone of the machine.
const std::vector<RecordCase>& RecordCases() {
    static const std::vector<RecordCase> cases = {
        {"empty", [](IMemoryManager&) { return MakeEmpty(); }, "None"},
        {"null", [](IMemoryManager&) { return MakeNull(); }, "None"},
        {"i2 min", [](IMemoryManager&) { return MakeI2(INT16_MIN); }, "-32768"},
        {"i2 max", [](IMemoryManager&) { return MakeI2(INT16_MAX); }, "32767"},
        {"i4 min", [](IMemoryManager&) { return MakeI4(INT32_MIN); }, "-2147483648"},
        {"i4 max", [](IMemoryManager&) { return MakeI4(INT32_MAX); }, "2147483647"},
        {"r4 widened exactly", [](IMemoryManager&) { return MakeR4(0.1f); }, "0.10000000149011612"},
        {"r8", [](IMemoryManager&) { return MakeR8(0.1); }, "0.1"},
        {"r8 negative zero", [](IMemoryManager&) { return MakeR8(-0.0); }, "-0.0"},
        {"date", [](IMemoryManager&) { return MakeDate(1368786030.5); },
         "datetime.datetime.fromtimestamp(1368786030.5)"},
        {"tm", [](IMemoryManager&) { return MakeTm(2013, 5, 17, 10, 20, 30); },
         "datetime.datetime(2013, 5, 17, 10, 20, 30)"},
        {"pstr", [](IMemoryManager& a) { return MakePstr(a, std::string("a\0b", 3)); }, "b'a\\x00b'"},
        {"pstr empty", [](IMemoryManager& a) { return MakePstr(a, ""); }, "b''"},
        {"interface", [](IMemoryManager&) { return MakeOfType(VTYPE_INTERFACE); }, "None"},
        {"error min", [](IMemoryManager&) { return MakeError(INT32_MIN); }, "-2147483648"},
        {"error max", [](IMemoryManager&) { return MakeError(INT32_MAX); }, "2147483647"},
        {"bool true", [](IMemoryManager&) { return MakeBool(true); }, "True"},
        {"bool false", [](IMemoryManager&) { return MakeBool(false); }, "False"},
        {"bool byte 2", [](IMemoryManager&) { return WithBoolByte(2); }, "True"},
        {"bool byte 255", [](IMemoryManager&) { return WithBoolByte(255); }, "True"},
        {"variant", [](IMemoryManager&) { return MakeOfType(VTYPE_VARIANT); }, "None"},
        {"i1 min", [](IMemoryManager&) { return MakeI1(INT8_MIN); }, "-128"},
        {"i1 max", [](IMemoryManager&) { return MakeI1(INT8_MAX); }, "127"},
        {"ui1 max", [](IMemoryManager&) { return MakeUI1(UINT8_MAX); }, "255"},
        {"ui2 max", [](IMemoryManager&) { return MakeUI2(UINT16_MAX); }, "65535"},
        {"ui4 max", [](IMemoryManager&) { return MakeUI4(UINT32_MAX); }, "4294967295"},
        {"i8 min", [](IMemoryManager&) { return MakeI8(INT64_MIN); }, "-9223372036854775808"},
        {"i8 max", [](IMemoryManager&) { return MakeI8(INT64_MAX); }, "9223372036854775807"},
        {"ui8 max", [](IMemoryManager&) { return MakeUI8(UINT64_MAX); }, "18446744073709551615"},
        {"int min", [](IMemoryManager&) { return Raw<int32_t>(VTYPE_INT, INT32_MIN); }, "-2147483648"},
        {"int max", [](IMemoryManager&) { return Raw<int32_t>(VTYPE_INT, INT32_MAX); }, "2147483647"},
        {"uint max", [](IMemoryManager&) { return Raw<uint32_t>(VTYPE_UINT, UINT32_MAX); }, "4294967295"},
        {"hresult min", [](IMemoryManager&) { return Raw<int32_t>(VTYPE_HRESULT, INT32_MIN); }, "-2147483648"},
        {"hresult max", [](IMemoryManager&) { return Raw<int32_t>(VTYPE_HRESULT, INT32_MAX); }, "2147483647"},
        {"pwstr",
         [](IMemoryManager& a) { return MakeString(a, "\xd0\x9f\xd0\xb8\xd1\x82\xd0\xbe\xd0\xbd \xf0\x9f\x98\x80"); },
         "'\\u041f\\u0438\\u0442\\u043e\\u043d \\U0001F600'"},
        {"pwstr empty", [](IMemoryManager& a) { return MakeString(a, ""); }, "None"},
        {"blob", [](IMemoryManager& a) { return MakeBlob(a, "\x01\x02\xff"); }, "b'\\x01\\x02\\xff'"},
        {"clsid", [](IMemoryManager&) { return MakeGuid("00112233-4455-6677-8899-aabbccddeeff"); },
         "UUID('00112233-4455-6677-8899-aabbccddeeff')"},
        {"code 25", [](IMemoryManager&) { return Raw<int32_t>(25, 7); }, "None"},
        {"code 0xFFFF", [](IMemoryManager&) { return Raw<int32_t>(0xFFFF, 7); }, "None"},
    };
    return cases;
}

TEST_F(VariantConversion, EveryTypeCodeGivesItsObject) {
    for (const auto& c : RecordCases()) {
        SCOPED_TRACE(c.what);
        tVariant v = c.make(alloc);
        PyRef got = ToObject(v);
        PyRef expected = Eval(c.python);
        // Identity settles singletons such as None at once; other objects go to SameValue.
        EXPECT_TRUE(got.get() == expected.get() || SameValue(got.get(), expected.get()))
            << Repr(got.get()) << " != " << c.python;
        FreeVariant(alloc, v);
    }
}

TEST_F(VariantConversion, CalendarTimeIgnoresItsLastThreeFields) {
    tVariant v = MakeTm(2013, 5, 17, 10, 20, 30);
    // These three values contradict the date on purpose: 17 May 2013 is a Friday, which is weekday
    // 5, and its zero-based day of the year is 136. A conversion that used any of them, or
    // normalised the time through them, could give another result.
    v.tmVal.tm_wday = 6;
    v.tmVal.tm_yday = 300;
    v.tmVal.tm_isdst = 1;
    PyRef got = ToObject(v);
    EXPECT_TRUE(SameValue(got.get(), Eval("datetime.datetime(2013, 5, 17, 10, 20, 30)").get())) << Repr(got.get());
}

TEST_F(VariantConversion, NullPointersGiveNoneAndReadNothing) {
    for (uint16_t vt : {VTYPE_PSTR, VTYPE_PWSTR, VTYPE_BLOB}) {
        SCOPED_TRACE(vt);
        tVariant v = MakeOfType(vt);
        // A length beside a null pointer is the trap here: code that trusted the length alone
        // would read from address zero.
        v.strLen = 1000;
        EXPECT_EQ(ToObject(v).get(), Py_None);
    }
    // A null record pointer is accepted as well and gives None, not an exception.
    EXPECT_EQ(PyRef::steal(Variant2Object(nullptr, &alloc)).get(), Py_None);
}

TEST_F(VariantConversion, WideStringIsReadUpToZeroAndNeverPastItsLength) {
    // Three units in a block of exactly that size, no terminator: the address sanitizer sees
    // any read beyond wstrLen.
    void* block = nullptr;
    ASSERT_TRUE(alloc.AllocMemory(&block, 3 * sizeof(WCHAR_T)));
    std::memcpy(block, u"xyz", 3 * sizeof(WCHAR_T));
    tVariant v = MakeOfType(VTYPE_PWSTR);
    v.pwstrVal = static_cast<WCHAR_T*>(block);
    // The length counts 16-bit units, not bytes, so 3 covers the whole block and 2 must cut the
    // text to 'xy'.
    v.wstrLen = 3;
    EXPECT_TRUE(SameValue(ToObject(v).get(), Eval("'xyz'").get()));
    v.wstrLen = 2;
    EXPECT_TRUE(SameValue(ToObject(v).get(), Eval("'xy'").get()));
    // With length 0 the pointer is still valid, yet the answer is None and not an empty str.
    v.wstrLen = 0;
    EXPECT_EQ(ToObject(v).get(), Py_None);
    alloc.FreeMemory(&block);

    // Five units with a zero at index 2: the length would allow all five, but reading stops at the
    // zero and gives 'ab'. The shorter of the two limits wins.
    tVariant early = MakeString16(alloc, std::u16string(u"ab\0cd", 5));
    EXPECT_TRUE(SameValue(ToObject(early).get(), Eval("'ab'").get()));
    FreeVariant(alloc, early);
}

// One row of the object-to-record table: an expression to evaluate, the type code it must give,
// and a check of the value that the code alone does not cover.
struct ObjectCase {
    const char* python;
    uint16_t vt;
    std::function<void(const tVariant&)> check;  // the value fields
};

void IsI4(const tVariant& v, int32_t n) { EXPECT_EQ(v.lVal, n); }
void IsR8(const tVariant& v, double d) { EXPECT_EQ(std::memcmp(&v.dblVal, &d, sizeof d), 0) << v.dblVal; }
// Expects the raw struct tm numbering, with years counted from 1900 and months from 0, so 17 May
// 2013 is 113, 4, 17 and year 1 is -1899. The last three fields must stay zero because the
// conversion does not work them out.
void IsTm(const tVariant& v, int year, int mon, int mday, int hour, int min, int sec) {
    EXPECT_EQ(v.tmVal.tm_year, year);
    EXPECT_EQ(v.tmVal.tm_mon, mon);
    EXPECT_EQ(v.tmVal.tm_mday, mday);
    EXPECT_EQ(v.tmVal.tm_hour, hour);
    EXPECT_EQ(v.tmVal.tm_min, min);
    EXPECT_EQ(v.tmVal.tm_sec, sec);
    EXPECT_EQ(v.tmVal.tm_wday, 0);
    EXPECT_EQ(v.tmVal.tm_yday, 0);
    EXPECT_EQ(v.tmVal.tm_isdst, 0);
}
void IsText(const tVariant& v, const std::u16string& units) {
    // The assertion leaves only this helper, not the calling test, but that is enough to keep the
    // lines below from reading through a null pointer.
    ASSERT_NE(v.pwstrVal, nullptr);
    EXPECT_EQ(v.wstrLen, units.size());
    EXPECT_EQ(std::u16string(v.pwstrVal, v.wstrLen), units);
    // The terminator sits just after the counted units: wstrLen leaves it out, but the block must
    // have room for it.
    EXPECT_EQ(v.pwstrVal[v.wstrLen], 0);
}
// Builds the string from pointer and length, so zero bytes inside the data are compared too. No
// terminator is expected here, unlike for text.
void IsBytes(const tVariant& v, const std::string& bytes) {
    ASSERT_NE(v.pstrVal, nullptr);
    EXPECT_EQ(std::string(v.pstrVal, v.strLen), bytes);
}
// An empty str or bytes object keeps its type code but owns no block. The check reads strLen for
// text records as well, so it relies on both kinds of length sharing one place.
void IsNullBuffer(const tVariant& v) {
    EXPECT_EQ(v.pstrVal, nullptr);
    EXPECT_EQ(v.strLen, 0u);
}
void Nothing(const tVariant& v) { EXPECT_TRUE(AllZero(v)); }

// Shows where a round trip is not symmetrical: True is stored as the integer 1, bytes become a
// blob and never a pstr, and microseconds and time zone are dropped. Decimal('-1E+400') is beyond
// a double and becomes minus infinity without an error. Class names matter for dates: a date
// subclass called 'date' is stored, one called 'Day' is not, whereas a time subclass called
// 'Clock' is.
const std::vector<ObjectCase>& ObjectCases() {
    static const std::vector<ObjectCase> cases = {
        {"0", VTYPE_I4, [](const tVariant& v) { IsI4(v, 0); }},
        {"-2**31", VTYPE_I4, [](const tVariant& v) { IsI4(v, INT32_MIN); }},
        {"2**31 - 1", VTYPE_I4, [](const tVariant& v) { IsI4(v, INT32_MAX); }},
        {"True", VTYPE_I4, [](const tVariant& v) { IsI4(v, 1); }},
        {"False", VTYPE_I4, [](const tVariant& v) { IsI4(v, 0); }},
        {"__import__('enum').IntEnum('E', 'A B')(2)", VTYPE_I4, [](const tVariant& v) { IsI4(v, 2); }},
        {"0.1", VTYPE_R8, [](const tVariant& v) { IsR8(v, 0.1); }},
        {"float('inf')", VTYPE_R8, [](const tVariant& v) { IsR8(v, std::numeric_limits<double>::infinity()); }},
        {"type('F', (float,), {})(2.5)", VTYPE_R8, [](const tVariant& v) { IsR8(v, 2.5); }},
        {"Decimal('0.1')", VTYPE_R8, [](const tVariant& v) { IsR8(v, 0.1); }},
        {"Decimal('-1E+400')", VTYPE_R8, [](const tVariant& v) { IsR8(v, -std::numeric_limits<double>::infinity()); }},
        {"datetime.date(2013, 5, 17)", VTYPE_TM, [](const tVariant& v) { IsTm(v, 113, 4, 17, 0, 0, 0); }},
        {"datetime.time(10, 20, 30, 999)", VTYPE_TM, [](const tVariant& v) { IsTm(v, 0, 0, 0, 10, 20, 30); }},
        {"datetime.datetime(2013, 5, 17, 10, 20, 30, 5, datetime.timezone.utc)", VTYPE_TM,
         [](const tVariant& v) { IsTm(v, 113, 4, 17, 10, 20, 30); }},
        {"datetime.datetime(1, 1, 1)", VTYPE_TM, [](const tVariant& v) { IsTm(v, -1899, 0, 1, 0, 0, 0); }},
        {"type('date', (datetime.date,), {})(2000, 2, 29)", VTYPE_TM,
         [](const tVariant& v) { IsTm(v, 100, 1, 29, 0, 0, 0); }},
        {"type('Clock', (datetime.time,), {})(1, 2, 3)", VTYPE_TM,
         [](const tVariant& v) { IsTm(v, 0, 0, 0, 1, 2, 3); }},
        // The date test comes first: a datetime whose class is named "date" keeps only its date.
        {"type('date', (datetime.datetime,), {})(2013, 5, 17, 10, 20, 30)", VTYPE_TM,
         [](const tVariant& v) { IsTm(v, 113, 4, 17, 0, 0, 0); }},
        {"type('Day', (datetime.date,), {})(2013, 5, 17)", VTYPE_EMPTY, Nothing},
        {"type('Moment', (datetime.datetime,), {})(2013, 5, 17)", VTYPE_EMPTY, Nothing},
        {"'\\u0418\\u043c\\u044f\\U0001F600'", VTYPE_PWSTR,
         [](const tVariant& v) { IsText(v, u"\u0418\u043c\u044f\xD83D\xDE00"); }},
        {"type('S', (str,), {})('ab')", VTYPE_PWSTR, [](const tVariant& v) { IsText(v, u"ab"); }},
        {"''", VTYPE_PWSTR, IsNullBuffer},
        {"b'ab'", VTYPE_BLOB, [](const tVariant& v) { IsBytes(v, "ab"); }},
        {"bytearray(b'ab')", VTYPE_BLOB, [](const tVariant& v) { IsBytes(v, "ab"); }},
        {"type('B', (bytes,), {})(b'\\x00z')", VTYPE_BLOB,
         [](const tVariant& v) { IsBytes(v, std::string("\0z", 2)); }},
        {"b''", VTYPE_BLOB, IsNullBuffer},
        {"None", VTYPE_EMPTY, Nothing},
        {"[1, 2]", VTYPE_EMPTY, Nothing},
        {"{'a': 1}", VTYPE_EMPTY, Nothing},
        {"(1,)", VTYPE_EMPTY, Nothing},
        {"object()", VTYPE_EMPTY, Nothing},
        {"memoryview(b'ab')", VTYPE_EMPTY, Nothing},
        {"1j", VTYPE_EMPTY, Nothing},
    };
    return cases;
}

TEST_F(VariantConversion, EveryClassGivesItsRecord) {
    for (const auto& c : ObjectCases()) {
        SCOPED_TRACE(c.python);
        PyRef obj = Eval(c.python);
        tVariant v = ToRecord(obj.get());
        EXPECT_EQ(v.vt, c.vt) << Describe(v);
        EXPECT_EQ(v.cbElements, 0u);
        // Only None is empty by right; every other empty record is an object the mapping cannot carry.
        EXPECT_EQ(stored, c.vt == VTYPE_EMPTY && obj.get() != Py_None ? Stored::NotCarried : Stored::Value);
        c.check(v);
        VariantFree(&v, &alloc);
        // An object the mapping cannot carry is turned down silently; a report is kept for a step
        // that fails.
        EXPECT_TRUE(TakeReports().empty());
    }
}

TEST_F(VariantConversion, UuidBytesFollowTheHostLayoutAndComeBack) {
    PyRef id = Eval("UUID('00112233-4455-6677-8899-aabbccddeeff')");
    tVariant v = ToRecord(id.get());
    ASSERT_EQ(v.vt, VTYPE_CLSID);
    // The first three UUID fields are stored with their low byte first, so 00112233 becomes 33 22
    // 11 00, 4455 becomes 55 44 and 6677 becomes 77 66. The last eight bytes keep their written
    // order.
    const unsigned char expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(std::memcmp(&v.IDVal, expected, 16), 0);
    const unsigned char* rest = reinterpret_cast<const unsigned char*>(&v) + 16;
    // Checks the bytes after the 16 of the UUID and stops short of the end of the record, where
    // the type code is not zero.
    EXPECT_TRUE(std::all_of(rest, rest + sizeof v - 16 - sizeof v.vt - 2, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(SameValue(ToObject(v).get(), id.get()));
}

TEST_F(VariantConversion, FailedStepIsOneReportAndAnEmptyRecord) {
    // Each class gets past the type test and then fails on one attribute. BadYear must be named
    // 'date', or it would be turned down before its year is read. A node of -1 cannot be an
    // unsigned field, and 0x10000 is one more than 16 bits can hold.
    Run("class BadYear(datetime.date):\n"
        "    __name__ = 'date'\n"
        "    @property\n"
        "    def year(self): raise AttributeError('year')\n"
        "BadYear.__name__ = 'date'\n"
        "class OddId(UUID):\n"
        "    @property\n"
        "    def node(self): return -1\n"
        "class WideId(UUID):\n"
        "    @property\n"
        "    def time_mid(self): return 0x10000\n"
        "class Faulty:\n"
        "    @property\n"
        "    def __class__(self): raise RuntimeError('no class')\n");
    // 2**31 is 2147483648, one past the largest 32-bit integer, and -2**31 - 1 is one below the
    // smallest. 2**100 does not fit 64 bits either, so it overflows even when read into a wider
    // integer first.
    struct Case {
        const char* python;
        const char* type;
    } cases[] = {
        {"2**31", "OverflowError"},
        {"-2**31 - 1", "OverflowError"},
        {"2**100", "OverflowError"},
        {"Decimal('sNaN')", "ValueError"},
        {"BadYear(2013, 1, 1)", "AttributeError"},
        {"OddId('00112233-4455-6677-8899-aabbccddeeff')", "OverflowError"},
        {"WideId('00112233-4455-6677-8899-aabbccddeeff')", "OverflowError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        tVariant v = ToRecord(Eval(c.python).get());
        // Nothing written before the failing step may remain, so a caller never sees a half-filled
        // record.
        EXPECT_TRUE(AllZero(v)) << Describe(v);
        const auto reports = TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].type, c.type);
        EXPECT_EQ(reports[0].context, "utilsTarvoNative.Object2Variant");
        // The exception has to be cleared once it is reported; left set, it would surface in some
        // later, unrelated Python call.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(VariantConversion, FailedConversionRaisesWithItsTracebackEntry) {
    struct Case {
        const char* what;
        tVariant v;
        const char* type;
    } cases[] = {
        {"day 0", MakeTm(2013, 5, 0), "ValueError"},
        {"month 13", MakeTm(2013, 13, 1), "ValueError"},
        {"leap second", MakeTm(2013, 5, 17, 10, 20, 60), "ValueError"},
        {"year beyond int",
         [] {
             tVariant v = MakeTm(2013, 1, 1);
             // The field counts from 1900, so the calendar year would be INT32_MAX + 1900, which
             // an int cannot hold. The conversion must raise OverflowError and not wrap round to
             // some other year.
             v.tmVal.tm_year = INT32_MAX;
             return v;
         }(),
         "OverflowError"},
        {"timestamp too large", MakeDate(1e300), "OverflowError"},
        {"timestamp nan", MakeDate(std::numeric_limits<double>::quiet_NaN()), "ValueError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Variant2Object(&c.v, &alloc), nullptr);
        ASSERT_TRUE(PyErr_Occurred());
        std::string type;
        const auto names = TakeTracebackNames(&type);
        EXPECT_EQ(type, c.type);
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "utilsTarvoNative.Variant2Object");

        // The bad record stands in the middle, so one item is already converted when the failure
        // comes. The result must be null, not a shortened list.
        const tVariant array[3] = {MakeI4(1), c.v, MakeI4(3)};
        EXPECT_EQ(VarArr2ObjList(array, 3, &alloc), nullptr);
        const auto listNames = TakeTracebackNames();
        ASSERT_GE(listNames.size(), 2u);
        // The outermost call comes first: the list conversion, then the record conversion it
        // called.
        EXPECT_EQ(listNames[0], "utilsTarvoNative.VarArr2ObjList");
        EXPECT_EQ(listNames[1], "utilsTarvoNative.Variant2Object");
    }
}

TEST_F(VariantConversion, ConversionsSeeTheModulesNamesAsRebound) {
    // Python code may rebind the module's names; the next conversion uses the new binding.
    Run("import utilsTarvoNative as u\n"
        "class MarkedId(UUID): pass\n"
        "u.UUID = MarkedId\n");
    const tVariant id = MakeGuid("00112233-4455-6677-8899-aabbccddeeff");
    PyRef got = ToObject(id);
    // Restored straight after the conversion, because the module is shared and a rebound name
    // would affect whatever converts next.
    Run("u.UUID = UUID\n");
    EXPECT_TRUE(SameValue(got.get(), Eval("MarkedId('00112233-4455-6677-8899-aabbccddeeff')").get()))
        << Repr(got.get());

    // With Decimal gone, a list fails because the conversion needs that name before it can turn
    // the list down. A str is settled without looking the name up, so it still converts, and only
    // one report is expected for the two calls.
    Run("del u.Decimal\n");
    tVariant v = ToRecord(Eval("[1]").get());
    tVariant text = ToRecord(Eval("'still text'").get());
    Run("u.Decimal = Decimal\n");
    EXPECT_TRUE(AllZero(v));
    const auto reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, "AttributeError");
    EXPECT_EQ(text.vt, VTYPE_PWSTR);
    VariantFree(&text, &alloc);
}

TEST_F(VariantConversion, ParameterArrayBecomesAListOrNone) {
    tVariant params[3] = {MakeI4(7), MakeString(alloc, "\xd0\xaf"), MakeBool(true)};
    PyRef list = PyRef::steal(VarArr2ObjList(params, 3, &alloc));
    EXPECT_TRUE(SameValue(list.get(), Eval("[7, '\\u042f', True]").get())) << Repr(list.get());
    // The edge cases differ: a count of zero or a null array gives None, but a negative count
    // gives an empty list.
    EXPECT_EQ(PyRef::steal(VarArr2ObjList(params, 0, &alloc)).get(), Py_None);
    EXPECT_EQ(PyRef::steal(VarArr2ObjList(nullptr, 3, &alloc)).get(), Py_None);
    PyRef negative = PyRef::steal(VarArr2ObjList(params, -1, &alloc));
    EXPECT_TRUE(SameValue(negative.get(), Eval("[]").get())) << Repr(negative.get());
    FreeVariant(alloc, params[1]);
}

TEST_F(VariantConversion, VariantFreeReleasesOnlyBufferCodes) {
    for (uint16_t vt : {VTYPE_PSTR, VTYPE_PWSTR, VTYPE_BLOB}) {
        SCOPED_TRACE(vt);
        // Pstr and blob records both hold plain bytes, so one maker serves for both and the next
        // line sets the code under test.
        tVariant v = vt == VTYPE_PWSTR ? MakeString(alloc, "abc") : MakeBlob(alloc, "abc");
        v.vt = vt;
        ASSERT_EQ(alloc.liveBlocks(), 1u);
        VariantFree(&v, &alloc);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(v.vt, vt);
        // The length survives the free while the pointer becomes null, so the pointer, not the
        // length, tells whether a record still owns a block.
        EXPECT_EQ(v.strLen, 3u);
        EXPECT_EQ(v.pstrVal, nullptr);
        VariantFree(&v, &alloc);  // a second free finds a null pointer and does nothing
    }
    tVariant number = MakeI4(12345);
    const tVariant before = number;
    VariantFree(&number, &alloc);
    // The record must stay the same to the last byte: the bytes of a number must not be taken for
    // a pointer, nor be cleared.
    EXPECT_EQ(std::memcmp(&number, &before, sizeof number), 0);
    // One free for each of the three buffer codes; neither the repeated frees nor the number added
    // another.
    EXPECT_EQ(alloc.freeCount(), 3u);
}

TEST_F(VariantConversion, RefusedBlocksGiveEmptyTextOrBytesAndLeakNothing) {
    struct Case {
        const char* python;
        uint16_t vt;
    } cases[] = {{"'\\u0444\\U0001F600'", VTYPE_PWSTR}, {"b'abc'", VTYPE_BLOB}, {"bytearray(b'abc')", VTYPE_BLOB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        PyRef obj = Eval(c.python);
        // Refuse the n-th allocation for n = 1, 2, ... until the conversion asks for fewer.
        for (std::size_t n = 1;; ++n) {
            const std::size_t before = alloc.allocationCount();
            alloc.refuseNth(n);
            tVariant v = ToRecord(obj.get());
            // Tells whether the n-th request was made, and so refused. A conversion that asks for
            // one block fails at n = 1, succeeds untouched at n = 2, and the loop ends there.
            const bool reached = alloc.allocationCount() - before >= n;
            alloc.clearRefusals();
            // The type code stays even when the block is refused, so the record reads as empty
            // text or bytes and not as an empty variant.
            EXPECT_EQ(v.vt, c.vt);
            if (reached) {
                EXPECT_EQ(v.pstrVal, nullptr);
                EXPECT_EQ(v.strLen, 0u);
            }
            VariantFree(&v, &alloc);
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            if (!reached) break;
        }
        // Above, a single request was refused and later ones could still succeed. Here every
        // request fails, so a second attempt gets nothing either.
        alloc.refuseFrom(1);
        tVariant v = ToRecord(obj.get());
        alloc.clearRefusals();
        EXPECT_EQ(v.vt, c.vt);
        EXPECT_EQ(v.pstrVal, nullptr);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        // A refused block is not a Python error, so nothing is reported.
        EXPECT_TRUE(TakeReports().empty());
    }
}

TEST_F(VariantConversion, ReadingRecordsNeedsNoHostBlocks) {
    alloc.refuseFrom(1);
    for (const auto& c : RecordCases()) {
        SCOPED_TRACE(c.what);
        // The makers need blocks for their own text and bytes, so the refusal is lifted while a
        // record is built and freed, and holds only during the conversion.
        alloc.clearRefusals();
        tVariant v = c.make(alloc);
        alloc.refuseFrom(1);
        PyRef got = ToObject(v);
        // Only success matters here, since the values of the same table are compared in another
        // test.
        EXPECT_TRUE(got) << PythonError();
        alloc.clearRefusals();
        FreeVariant(alloc, v);
    }
}

}  // namespace
