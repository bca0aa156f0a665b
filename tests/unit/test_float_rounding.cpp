// Native float rounding against round(Decimal(x), n).normalize(): results, context flags, errors.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "conversion/FloatRounding.h"
#include "support/PyErrors.h"
#include "test_conversion_support.h"

namespace {

using rounding::Decimal128;

// Takes the lowest digit off by remainder and puts it in front: 38 gives 8, then 3. The loop runs
// once before testing, so zero gives 0 and not an empty text.
std::string Digits(rounding::Unsigned128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// What a call gave: the result's type, text and tuple, or the exception's type and texts; and
// the context flags it left (cleared afterwards).
struct Outcome {
    PyTypeObject* type = nullptr;
    bool raised = false;
    std::string text, detail, flags;
    PyRef tuple;  // as_tuple() of a result

    bool operator==(const Outcome& o) const {
        if (type != o.type || raised != o.raised || text != o.text || detail != o.detail || flags != o.flags)
            return false;
        // Two exceptions have no tuple and match on the fields above. Tuples are compared in place
        // of the Decimals because a Decimal NaN is unequal to itself and 0 equals -0, while the
        // tuple shows kind and sign as plain data.
        if (!tuple || !o.tuple) return !tuple && !o.tuple;
        return PyObject_RichCompareBool(tuple.get(), o.tuple.get(), Py_EQ) == 1;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.raised ? "raised " : "") << (o.type ? o.type->tp_name : "?") << " " << o.text << " " << o.detail
              << " flags " << o.flags;
}

// Runs a number through the native functions and through the Python expression named reference,
// and compares what came of each. Reading the flags clears them, so each Outcome holds just the
// flags of its own call.
class FloatRounding : public ConversionTest {
protected:
    // The base comes first, as Run and Eval need its namespace. The last step clears the flags, so
    // the first capture starts from none.
    void SetUp() override {
        ConversionTest::SetUp();
        // The order of _signals fixes which character of a flag text stands for which signal:
        // Inexact is the fourth, Overflow the seventh, FloatOperation the ninth.
        Run("import decimal\n"
            "from decimal import Decimal, getcontext\n"
            "_signals = [decimal.Clamped, decimal.InvalidOperation, decimal.DivisionByZero, decimal.Inexact,\n"
            "            decimal.Rounded, decimal.Subnormal, decimal.Overflow, decimal.Underflow,\n"
            "            decimal.FloatOperation]\n"
            "def reference(x, n):\n"
            "    return round(Decimal(x), n).normalize()\n"
            "_saved_context = getcontext()\n");
        reference_ = Eval("reference");
        getcontext_ = Eval("getcontext");
        signals_ = Eval("_signals");
        TakeFlags();
    }

    void TearDown() override {
        // The context outlives the test, so one set here would carry over into the next. It is put
        // back before the base drops the namespace that holds the saved one.
        Run("decimal.setcontext(_saved_context)\n");
        ConversionTest::TearDown();
    }

    // The current context's flags as 0/1 in the order of _signals; they are cleared.
    std::string TakeFlags() {
        PyRef context = PyRef::steal(PyObject_CallNoArgs(getcontext_.get()));
        PyRef flags = context ? PyRef::steal(PyObject_GetAttrString(context.get(), "flags")) : PyRef();
        EXPECT_TRUE(flags) << PythonError();
        if (!flags) return "?";
        std::string bits;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(signals_.get()); ++i) {
            PyRef set = PyRef::steal(PyObject_GetItem(flags.get(), PyList_GET_ITEM(signals_.get(), i)));
            bits += set.get() == Py_True ? '1' : '0';
        }
        EXPECT_TRUE(PyRef::steal(PyObject_CallMethod(context.get(), "clear_flags", nullptr))) << PythonError();
        return bits;
    }

    // Takes over the reference given, or the raised error when the result is null, so a C API call
    // can be passed straight in and nothing stays pending. For a result it keeps type, text and
    // tuple; for an exception its class, str and repr.
    Outcome Capture(PyObject* result) {
        PyRef kept = PyRef::steal(result);
        Outcome o;
        if (kept) {
            o.type = Py_TYPE(kept.get());
            o.text = Text(PyObject_Str(kept.get()));
            o.tuple = PyRef::steal(PyObject_CallMethod(kept.get(), "as_tuple", nullptr));
            EXPECT_TRUE(o.tuple) << PythonError();
        } else {
            EXPECT_TRUE(PyErr_Occurred());
            PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
            PyErr_Fetch(&type, &value, &tb);
            PyErr_NormalizeException(&type, &value, &tb);
            PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
            o.raised = true;
            o.type = reinterpret_cast<PyTypeObject*>(t.get());
            o.text = Text(PyObject_Str(v.get()));
            o.detail = Text(PyObject_Repr(v.get()));
        }
        // Read after the error has been fetched: the Python calls in TakeFlags must not start with
        // an exception pending.
        o.flags = TakeFlags();
        return o;
    }

    // Takes over the reference. The text is copied out before s lets the object go, since the
    // UTF-8 buffer belongs to it; a null or failed conversion gives a fixed text and clears the
    // error.
    static std::string Text(PyObject* str) {
        PyRef s = PyRef::steal(str);
        const char* utf8 = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
        if (!utf8) {
            PyErr_Clear();
            return "<none>";
        }
        return utf8;
    }

    // places is passed on as the Python object it is, so None or a string reaches round() and its
    // error becomes the expected outcome.
    Outcome Reference(double x, PyObject* places) {
        PyRef value = PyRef::steal(PyFloat_FromDouble(x));
        return Capture(PyObject_CallFunctionObjArgs(reference_.get(), value.get(), places, nullptr));
    }

    // Every road for x at each of the places against the expression. Under the default context
    // (`native`) the native path must serve every finite case the expression does not raise on.
    void ExpectSameAsExpression(double x, int firstPlaces, int lastPlaces, bool native) {
        for (int n = firstPlaces; n <= lastPlaces; ++n) {
            PyRef places = PyRef::steal(PyLong_FromLong(n));
            const Outcome want = Reference(x, places.get());
            bool declined = false;
            PyObject* tried = rounding::TryRoundedDecimal(x, n, &declined);
            // The attempt may give a result or set declined; a null without declined means an
            // error was raised, and that is not accepted here.
            ASSERT_FALSE(!tried && !declined) << PythonError();
            if (native && TARVO_NATIVE_DECIMAL && std::isfinite(x)) {
                // Declining must match raising in both directions: 1e20 at 8 places needs 29
                // digits, over the default 28, so the expression raises and the native path has to
                // decline; a decline where the expression gives a value fails too.
                EXPECT_EQ(declined, want.raised) << Where(x, n) << want;
            }
            if (declined) {
                // Drops whatever the declined attempt left in the flags, so the next capture shows
                // those of RoundedDecimal alone.
                TakeFlags();
                ASSERT_EQ(Capture(rounding::RoundedDecimal(x, static_cast<Py_ssize_t>(n))), want) << Where(x, n);
            } else {
                ASSERT_EQ(Capture(tried), want) << Where(x, n);
            }
            ASSERT_EQ(Capture(rounding::RoundedDecimal(x, places.get())), want) << Where(x, n);
            ASSERT_NO_FATAL_FAILURE(ExpectHostValueSame(x, places.get())) << Where(x, n);
        }
    }

    // What the host is given for a float result: float() of the expression's Decimal, bit for
    // bit, with the same context flags, or the same exception.
    void ExpectHostValueSame(double x, PyObject* places) {
        PyRef value = PyRef::steal(PyFloat_FromDouble(x));
        PyRef decimal = PyRef::steal(PyObject_CallFunctionObjArgs(reference_.get(), value.get(), places, nullptr));
        PyRef want = decimal ? PyRef::steal(PyNumber_Float(decimal.get())) : PyRef();
        // The error is taken before the flags are read, and the flags are read before the other
        // side runs, or the two sides would mix.
        PyRef wantError = TakeRaised();
        const std::string wantFlags = TakeFlags();
        PyRef got = PyRef::steal(rounding::RoundedForHost(x, places));
        PyRef gotError = TakeRaised();
        const std::string gotFlags = TakeFlags();
        EXPECT_EQ(gotFlags, wantFlags);
        if (!want) {
            ASSERT_FALSE(got);
            ASSERT_TRUE(gotError && wantError);
            EXPECT_EQ(Py_TYPE(gotError.get()), Py_TYPE(wantError.get()));
            return;
        }
        ASSERT_TRUE(got) << Text(PyObject_Str(gotError.get()));
        const double g = PyFloat_AsDouble(got.get()), w = PyFloat_AS_DOUBLE(want.get());
        uint64_t a, b;
        // Bits are compared because == takes 0.0 and -0.0 as equal and NaN as unequal to itself.
        std::memcpy(&a, &g, sizeof a);
        std::memcpy(&b, &w, sizeof b);
        EXPECT_EQ(a, b) << "host value " << g << ", float() of the expression " << w;
    }

    static std::string Where(double x, int n) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "x=%.17g n=%d", x, n);
        return buf;
    }

    PyRef reference_, getcontext_, signals_;
};

TEST_F(FloatRounding, DecimalLayoutsCheckOutSoTheNativePathRuns) {
    if (!TARVO_NATIVE_DECIMAL) GTEST_SKIP() << "no native decimal arithmetic in this build";
    EXPECT_TRUE(rounding::NativeRoundingAvailable());
}

// The arithmetic alone: exact half-even on the binary value, normalize()'s form, refusals.
struct ArithmeticCase {
    // The expected value is the sign, then coefficient times ten to the exponent. The coefficient
    // is text because it may not fit 64 bits: the 0.1 row has 27 digits. With ok false the columns
    // after it are not read.
    double x;
    int places, precision;
    bool ok;
    const char* sign;  // "-" or ""
    const char* coefficient;
    int exponent;
    bool inexact;
};

// Digits are counted before trailing zeros are stripped: 1.0 at 27 places is a 1 and 27 zeros,
// which fits precision 28, while 10.0 needs 29 and is refused. 0.125 is exactly 12.5 hundredths
// and goes to the even 12; 0.375 is 37.5 and goes to 38. 999.995 rounds up to 1000.00, six digits
// against a precision of 5.
const ArithmeticCase kArithmetic[] = {
    {0.125, 2, 28, true, "", "12", -2, true},  // a tie goes to the even neighbour
    {0.375, 2, 28, true, "", "38", -2, true},
    {2.675, 2, 28, true, "", "267", -2, true},  // just below 2.675 in binary
    {0.5, 1, 28, true, "", "5", -1, false},
    {100.0, 8, 28, true, "", "1", 2, false},  // trailing zeros go to the exponent
    {0.0, 8, 28, true, "", "0", 0, false},
    {-0.0, 8, 28, true, "-", "0", 0, false},
    {1e-9, 8, 28, true, "", "0", 0, true},  // rounds to zero, keeps its sign
    {-1e-9, 8, 28, true, "-", "0", 0, true},
    {5e-324, 15, 28, true, "", "0", 0, true},
    {-123.456789012, 4, 28, true, "-", "1234568", -4, true},
    {99999999999999983616.0, 8, 28, true, "", "99999999999999983616", 0, false},
    {1e20, 8, 28, false, "", "", 0, false},  // 21 digits and 8 places exceed 28
    {1.7976931348623157e308, 1, 38, false, "", "", 0, false},
    {999.994, 2, 5, true, "", "99999", -2, true},
    {999.995, 2, 5, false, "", "", 0, false},  // 999.99500000000000454...: the carry makes six digits
    {0.1, 27, 38, true, "", "100000000000000005551115123", -27, true},
    {1.0, 27, 28, true, "", "1", 0, false},
    {10.0, 27, 28, false, "", "", 0, false},
    {std::numeric_limits<double>::quiet_NaN(), 8, 28, false, "", "", 0, false},
    {std::numeric_limits<double>::infinity(), 8, 28, false, "", "", 0, false},
    {1.5, 0, 28, false, "", "", 0, false},  // outside the native places
    {1.5, 28, 38, false, "", "", 0, false},
    {1.5, 2, 39, false, "", "", 0, false},  // outside the native precisions
};

TEST_F(FloatRounding, ArithmeticRoundsTheExactBinaryValueHalfEven) {
    if (!TARVO_NATIVE_DECIMAL) GTEST_SKIP() << "no native decimal arithmetic in this build";
    for (const auto& c : kArithmetic) {
        SCOPED_TRACE(Where(c.x, c.places) + " precision " + std::to_string(c.precision));
        Decimal128 d;
        ASSERT_EQ(rounding::RoundHalfEven(c.x, c.places, c.precision, &d), c.ok);
        if (!c.ok) continue;
        // The sign is checked apart from the digits, so -0.0 and -1e-9 must keep theirs although
        // their coefficient is 0.
        EXPECT_EQ(d.negative ? "-" : "", std::string(c.sign));
        EXPECT_EQ(Digits(d.coefficient), c.coefficient);
        EXPECT_EQ(d.exponent, c.exponent);
        EXPECT_EQ(d.inexact, c.inexact);
    }
}

// Doubles of every kind: random bit patterns, decimals as people write them, ties at every place
// and their neighbours, magnitudes from 1e-9 to 1e21, the edges of the format.
std::vector<double> SampleDoubles() {
    // The fixed seed makes the engine give the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(0xF10A7u);
    std::vector<double> xs;
    for (int i = 0; i < 1200; ++i) {
        const uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        xs.push_back(x);
    }
    for (int i = 0; i < 1500; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        std::string text = rng() % 2 ? "-" : "";
        // point may equal digits, a place the loop does not reach, which leaves a whole number; at
        // 0 a zero is put before the point.
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += d == 0 ? "0." : ".";
            text += static_cast<char>('0' + rng() % 10);
        }
        if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 41) - 20);
        double x = 0;
        std::from_chars(text.data(), text.data() + text.size(), x);
        xs.push_back(x);
    }
    for (int n = 1; n <= 15; ++n) {
        for (int i = 0; i < 40; ++i) {
            // An odd number over 2^(n+1) lies exactly between two decimals of n places: for n = 1,
            // 1/4 is 0.25, halfway between 0.2 and 0.3. Setting the low bit makes it odd, and 40
            // bits fit a double's 53, so the tie is exact. Its neighbours must go to the nearer
            // decimal, not to the even one.
            const double tie = std::ldexp(static_cast<double>((rng() % (uint64_t{1} << 40)) | 1), -(n + 1));
            xs.push_back(tie);
            xs.push_back(-tie);
            xs.push_back(std::nextafter(tie, 0.0));
            xs.push_back(std::nextafter(tie, 1e300));
        }
        // At n places 10^(28-n) needs 29 digits. For n = 8 that is 1e20, while the double just
        // below, 99999999999999983616, takes 20 + 8 = 28 and still fits.
        const double limit = std::pow(10.0, 28 - n);  // quantize's limit at n places
        xs.push_back(limit);
        xs.push_back(std::nextafter(limit, 0.0));
        xs.push_back(std::nextafter(limit, 1e300));
    }
    std::uniform_real_distribution<double> decade(-9.0, 21.0);
    // The exponent is drawn evenly, so each decade gets the same share; drawing the value itself
    // would put about nine in ten above 1e20.
    for (int i = 0; i < 1500; ++i) xs.push_back((rng() % 2 ? -1 : 1) * std::pow(10.0, decade(rng)));
    const double specials[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               -std::numeric_limits<double>::denorm_min(),
                               2.2250738585072009e-308,
                               std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               1e20,
                               -1e20,
                               1e19,
                               0.1,
                               2.675,
                               1.0,
                               9007199254740993.0};
    xs.insert(xs.end(), std::begin(specials), std::end(specials));
    return xs;
}

TEST_F(FloatRounding, EveryRoundingFromOneToFifteenMatchesTheExpression) {
    // A fatal failure inside the helper ends just the helper, so this wrapper is needed to stop
    // the loop at the first bad number.
    for (double x : SampleDoubles()) ASSERT_NO_FATAL_FAILURE(ExpectSameAsExpression(x, 1, 15, true));
}

TEST_F(FloatRounding, PlacesUpToTheNativeLimitMatchTheExpression) {
    std::vector<double> xs = SampleDoubles();
    // The part kept, 833 of 6664 values, lies within the 1200 random bit patterns at the front, so
    // ordinary and very small numbers are added by hand.
    xs.resize(xs.size() / 8);
    for (double x : {0.1, 1e-9, -1e-20, 123.456, 5e-324, 1e-27, 4.5e-27}) xs.push_back(x);
    for (double x : xs) ASSERT_NO_FATAL_FAILURE(ExpectSameAsExpression(x, 16, rounding::kMaxPlaces, true));
}

// Places outside the native range, as _SetRounding stores them or Python code may set them.
TEST_F(FloatRounding, OtherPlacesGoToTheExpressionWithItsResultsAndErrors) {
    // The list goes past what a 64-bit Py_ssize_t holds, to negative places, and to objects that
    // are not plain integers: True, a float, None, a string. Hence the overload that takes a
    // Python object is the one called.
    const char* const places[] = {"28",    "40",        "100",   "1100",   "10**6",  "10**6 + 26",
                                  "2**31", "2**63 - 1", "2**63", "2**100", "-2**70", "0",
                                  "-1",    "-5",        "True",  "2.0",    "None",   "'3'"};
    const double xs[] = {0.0,
                         -0.0,
                         0.125,
                         123456.789,
                         -1e-9,
                         1e20,
                         5e-324,
                         1.7976931348623157e308,
                         std::numeric_limits<double>::quiet_NaN(),
                         -std::numeric_limits<double>::infinity()};
    for (const char* p : places) {
        PyRef n = Eval(p);
        ASSERT_TRUE(n);
        for (double x : xs) {
            SCOPED_TRACE(std::string("places ") + p + " " + Where(x, 0));
            const Outcome want = Reference(x, n.get());
            ASSERT_EQ(Capture(rounding::RoundedDecimal(x, n.get())), want);
        }
    }
}

// Contexts the user may set: the native path honours the ones it can and leaves the rest.
TEST_F(FloatRounding, ChangedContextsGiveTheExpressionsResultsAndFlags) {
    // Precisions 38 and 39 lie on the two sides of the native limit that kArithmetic also tests. A
    // trap turns a flag into an exception, which Capture compares like a value.
    const char* const contexts[] = {
        "decimal.Context()",
        "decimal.Context(prec=1)",
        "decimal.Context(prec=5)",
        "decimal.Context(prec=16)",
        "decimal.Context(prec=38)",
        "decimal.Context(prec=39)",
        "decimal.Context(prec=60)",
        "decimal.Context(rounding=decimal.ROUND_HALF_UP)",
        "decimal.Context(rounding=decimal.ROUND_DOWN)",
        "decimal.Context(Emin=-5, Emax=5)",
        "decimal.Context(Emin=-20)",
        "decimal.Context(Emax=30)",
        "decimal.Context(clamp=1)",
        "decimal.Context(traps=[])",  // no InvalidOperation trap: quantize gives NaN
        "decimal.Context(traps=[decimal.Inexact])",
        "decimal.Context(traps=[decimal.Rounded])",
        "decimal.Context(traps=[decimal.FloatOperation])",
        "decimal.Context(traps=[decimal.InvalidOperation, decimal.Subnormal, decimal.Underflow, decimal.Clamped])",
        "decimal.Context(capitals=0)",
    };
    std::vector<double> xs = SampleDoubles();
    xs.resize(xs.size() / 40);
    // 999.995 matters at precision 5, where two places round it up to 1000.00, one digit too many.
    for (double x : {999.995, 999.996, -999.996, 99999.5, 1e-9, 0.0, -0.0, 100.0, 1e20, 12345678901234567e4})
        xs.push_back(x);
    for (const char* c : contexts) {
        SCOPED_TRACE(c);
        Run((std::string("decimal.setcontext(") + c + ")\n").c_str());
        TakeFlags();
        // With native false, the native path may decline what the expression can serve; results,
        // flags and errors must still agree.
        for (double x : xs) ASSERT_NO_FATAL_FAILURE(ExpectSameAsExpression(x, 1, 15, false));
    }
}

// The flags a call leaves are added to the ones already set, as the expression adds them.
TEST_F(FloatRounding, FlagsAlreadySetStaySet) {
    Run("getcontext().flags[decimal.Overflow] = True\n");
    PyRef r = PyRef::steal(rounding::RoundedDecimal(1.5, Py_ssize_t{8}));
    ASSERT_TRUE(r) << PythonError();
    // The seventh character is the Overflow set by hand, the ninth the FloatOperation that
    // Decimal(x) records for a float. 1.5 is exact at 8 places, so Inexact stays 0.
    EXPECT_EQ(TakeFlags(), "000000101");
}

// float() of a Decimal read natively, against float() itself: the rounded results, Decimals of
// every length and exponent the module makes, and those the native reading must leave to float().
TEST_F(FloatRounding, DecimalsReadAsFloatReadsThem) {
    // The subclass instance must be appended last, as the check at the end finds it as
    // decimals[-1]. _digits starts at 10 ** (n - 1), so a number has exactly n digits; lengths up
    // to 40 go past the longest coefficient read natively, and exponents near 400 either way reach
    // infinity and zero as doubles.
    Run("import random\n"
        "_rng = random.Random(0xDEC)\n"
        "def _digits(n):\n"
        "    return str(_rng.randrange(10 ** (n - 1), 10 ** n))\n"
        "decimals = [Decimal(t) for t in ('0', '-0', '1', '-1', '0.3', '2.5', '1E+22', '9007199254740993',\n"
        "            '9007199254740992', '1E-22', '123456789012345678901234567890123456E-60', '1E+400',\n"
        "            '-1E-400', '4.9406564584124654E-324', '2E-324', '1.7976931348623157E+308',\n"
        "            '1797693134862315808E+290', 'NaN', '-NaN', 'sNaN', 'Infinity', '-Infinity',\n"
        "            '1' * 39, '1' * 60 + 'E-70')]\n"
        "for _ in range(4000):\n"
        "    n = _rng.randrange(1, 41)\n"
        "    e = _rng.choice((_rng.randrange(-30, 30), _rng.randrange(-400, 400)))\n"
        "    decimals.append(Decimal(_rng.choice(('', '-')) + _digits(n) + 'E' + str(e)))\n"
        "for x in (0.1, 1 / 3, 2.675, 1e9 + 0.3, 123456789.123456789, 5e-324, 1.5e12, -7.25):\n"
        "    for n in range(1, 16):\n"
        "        decimals.append(round(Decimal(x), n).normalize())\n"
        "class Sub(Decimal):\n"
        "    pass\n"
        "decimals.append(Sub('1.5'))\n");
    PyRef decimals = Eval("decimals");
    ASSERT_TRUE(decimals && PyList_Check(decimals.get()));
    int read = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decimals.get()); ++i) {
        PyObject* d = PyList_GET_ITEM(decimals.get(), i);
        const std::string text = Text(PyObject_Str(d));
        double native = 0;
        // False means the number is left to float(), which is no error, so no exception may be
        // set.
        if (!rounding::DecimalToDouble(d, &native)) {
            EXPECT_FALSE(PyErr_Occurred()) << text;
            continue;
        }
        ++read;
        const double want = PyFloat_AsDouble(d);
        ASSERT_FALSE(PyErr_Occurred()) << text;
        uint64_t a, b;
        std::memcpy(&a, &native, sizeof a);
        std::memcpy(&b, &want, sizeof b);
        EXPECT_EQ(a, b) << text << " read " << native << ", float() gives " << want;
    }
    // Everything but the special values, the subclass and the long coefficients is read natively.
    EXPECT_GT(read, TARVO_NATIVE_DECIMAL ? 3500 : -1);
    for (const char* left : {"Decimal('NaN')", "Decimal('sNaN')", "Decimal('-Infinity')", "decimals[-1]",
                             "Decimal('1' * 39)", "Decimal('1' * 60 + 'E-70')"}) {
        double ignored = 0;
        PyRef d = Eval(left);
        ASSERT_TRUE(d);
        EXPECT_FALSE(rounding::DecimalToDouble(d.get(), &ignored)) << left;
    }
}

}  // namespace
