// Exact half-even rounding of doubles to decimal places, and the Decimal written directly.
#include "conversion/FloatRounding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rounding {
namespace {

// What the native path needs of the decimal module; kept for the interpreter's life, which never
// ends. `native` is false unless CheckDecimal() and CheckContext() confirmed the mirrors above.
struct DecimalApi {
    PyObject* decimalType = nullptr;  // decimal.Decimal
    PyObject* getcontext = nullptr;   // decimal.getcontext
    PyObject* roundName = nullptr;
    PyObject* normalizeName = nullptr;
    PyTypeObject* contextType = nullptr;
    PyCFunction currentContext = nullptr;  // getcontext's C function, called without the call protocol
    PyObject* currentContextSelf = nullptr;
    bool native = false;
    uint8_t finiteFlags = 0, negativeFlag = 0;
    int halfEven = -1;
    uint32_t floatOperation = 0, inexact = 0, rounded = 0;
};

PyRef Attr(PyObject* obj, const char* name) { return PyRef::steal(PyObject_GetAttrString(obj, name)); }

}  // namespace

#if TARVO_NATIVE_DECIMAL

namespace {

using u128 = unsigned __int128;

template <unsigned Base, int Top>
struct Powers {
    u128 of[Top + 1] = {};
    constexpr Powers() {
        of[0] = 1;
        for (int i = 1; i <= Top; ++i) of[i] = of[i - 1] * Base;
    }
};
constexpr Powers<5, kMaxPlaces> kPow5;
constexpr Powers<10, kMaxPrecision> kPow10;

int BitWidth(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

constexpr uint64_t kPow10u[20] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// Strips the trailing decimal zeros of a nonzero v; returns how many there were. Zeros go in
// steps of eight, four, two and one: a value rounded to 15 places may end in a dozen of them.
int StripZeros(u128* v) {
    int n = 0;
    while (*v > UINT64_MAX) {  // only coefficients of 20 digits and more
        if (*v % 10 != 0) return n;
        *v /= 10;
        ++n;
    }
    uint64_t w = static_cast<uint64_t>(*v);
    while (w % 100000000 == 0) {
        w /= 100000000;
        n += 8;
    }
    // Constant divisors, so that they compile to multiplications.
    if (w % 10000 == 0) {
        w /= 10000;
        n += 4;
    }
    if (w % 100 == 0) {
        w /= 100;
        n += 2;
    }
    if (w % 10 == 0) {
        w /= 10;
        n += 1;
    }
    *v = w;
    return n;
}

}  // namespace

bool RoundHalfEven(double x, int places, int precision, Decimal128* out) {
    if (places < 1 || places > kMaxPlaces || precision < 1 || precision > kMaxPrecision || !std::isfinite(x))
        return false;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    Decimal128 r;
    r.negative = (bits >> 63) != 0;
    // |x| = m * 2^e exactly, m odd (or zero).
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    if (m == 0) {  // Decimal(+-0.0) is +-0 exactly and stays so
        *out = r;
        return true;
    }
    const int twos = __builtin_ctzll(m);
    m >>= twos;
    e += twos;

    // quantize's coefficient is |x| * 10^places rounded half-even to an integer; scaled * 10^exponent
    // is its value without the zeros it pads. quantize refuses more than `precision` digits, before
    // rounding (too many digits left of the places) or after it (a carry out of the nines).
    u128 scaled;
    int exponent;
    if (e >= 0) {
        // An integer: exact, and it has at least one digit, so it needs precision > places.
        if (BitWidth(m) + e > 127) return false;  // at least 2^127 > 10^38
        const u128 whole = static_cast<u128>(m) << e;
        if (precision <= places || whole >= kPow10.of[precision - places]) return false;
        scaled = whole;
        exponent = 0;
    } else if (-e <= places) {
        // Decimal(x) is m * 5^k * 10^-k with k = -e: no more places than asked, so exact too.
        const int k = -e;
        const u128 coefficient = static_cast<u128>(m) * kPow5.of[k];
        const int pad = places - k;
        if (precision <= pad || coefficient >= kPow10.of[precision - pad]) return false;
        scaled = coefficient;  // ends in 5: nothing to strip
        exponent = -k;
    } else {
        // |x| * 10^places = m * 5^places / 2^shift: the quotient, rounded on the remainder. m is
        // odd, so the remainder is never zero: every such case is inexact.
        const u128 p = static_cast<u128>(m) * kPow5.of[places];  // below 2^116
        const int shift = -e - places;
        u128 q = 0;
        if (shift < 128) {
            q = p >> shift;
            const u128 rest = p & ((u128{1} << shift) - 1);
            const u128 half = u128{1} << (shift - 1);
            if (rest > half || (rest == half && (q & 1) != 0)) ++q;
        }  // else p < 2^116 <= half: rounds down to zero
        if (q >= kPow10.of[precision]) return false;
        scaled = q;
        exponent = -places;
        r.inexact = true;
    }
    // normalize(): trailing zeros go into the exponent; a zero keeps only its sign.
    if (scaled != 0) {
        r.exponent = exponent + StripZeros(&scaled);
        r.coefficient = scaled;
    }
    *out = r;
    return true;
}

namespace {

// Mirrors of the objects of CPython's _decimal (libmpdec 2.5, 64-bit words), per version. They
// are used only once CheckDecimal() and CheckContext() have read them back from objects that
// module made, so a layout that differs turns the native path off, never misreads.
// - 3.11 to 3.14: a Decimal is the header, its hash, the mpd_t and four inline words.
// - From 3.13 Decimal and Context are heap types with the collector's flag: Decimals are made
//   with the type's own allocator (tp_alloc), which tracks them as the module's own are.
// - From 3.14 a context keeps the module's state after its thread state (the module's types are
//   per interpreter); only `ctx`, at the front, is read.
struct MpdContext {
    int64_t prec, emax, emin;
    uint32_t traps, status, newtrap;
    int round, clamp, allcr;
};
struct ContextObject {
    PyObject_HEAD MpdContext ctx;
    PyObject* traps;
    PyObject* flags;
    int capitals;
    PyThreadState* tstate;
#if PY_VERSION_HEX >= 0x030E0000
    void* modstate;
#endif
};
struct Mpd {
    uint8_t flags;
    int64_t exp, digits, len, alloc;
    uint64_t* data;
};
constexpr int kInlineWords = 4;
struct DecimalObject {
    PyObject_HEAD Py_hash_t hash;
    Mpd dec;
    uint64_t data[kInlineWords];
};

constexpr uint64_t kRadix = 10000000000000000000ull;  // one word holds 19 digits

// A coefficient below 10^38 as words of 19 digits, least significant first.
struct Words {
    int64_t len = 1, digits = 1;
    uint64_t word[2] = {};
};

// Decimal digits of v (zero has one): from the bit width, then one comparison.
int64_t DigitsOf(uint64_t v) {
    const int floorLog10OfWidth = (BitWidth(v | 1) * 1233) >> 12;  // 1233 / 4096: log10(2) to four places
    return v == 0 ? 1 : floorLog10OfWidth + (v >= kPow10u[floorLog10OfWidth]);
}

Words ToWords(u128 c) {
    Words w;
    uint64_t low, high;
    if (c <= UINT64_MAX) {  // 64-bit division where it suffices
        low = static_cast<uint64_t>(c) % kRadix;
        high = static_cast<uint64_t>(c) / kRadix;
    } else {
        low = static_cast<uint64_t>(c % kRadix);
        high = static_cast<uint64_t>(c / kRadix);
    }
    w.word[0] = low;
    w.word[1] = high;
    if (high == 0) {
        w.digits = DigitsOf(low);
    } else {
        w.len = 2;
        w.digits = 19 + DigitsOf(high);
    }
    return w;
}

PyObject* NewDecimal(const DecimalApi& api, const Decimal128& d) {
    // As the module makes its own: through the type's allocator (object memory, the type's
    // reference when it is a heap type, tracked when it is collected), the fields all set below.
    PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(api.decimalType);
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) return nullptr;
    DecimalObject* dec = reinterpret_cast<DecimalObject*>(obj);
    const Words w = ToWords(d.coefficient);
    dec->hash = -1;
    dec->dec.flags = static_cast<uint8_t>(api.finiteFlags | (d.negative ? api.negativeFlag : 0));
    dec->dec.exp = d.exponent;
    dec->dec.digits = w.digits;
    dec->dec.len = w.len;
    dec->dec.alloc = kInlineWords;
    dec->dec.data = dec->data;
    dec->data[0] = w.word[0];
    dec->data[1] = w.word[1];
    return obj;
}

bool SingleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool SetAttr(PyObject* obj, const char* name, PyObject* value) {
    return value && PyObject_SetAttrString(obj, name, value) == 0;
}

bool Calls(PyObject* obj, const char* method) {
    return PyRef::steal(PyObject_CallMethod(obj, method, nullptr)).get() != nullptr;
}

// Whether the item of a flags or traps mapping reads as `expected`.
bool ItemIs(PyObject* mapping, PyObject* key, bool expected) {
    PyRef v = PyRef::steal(PyObject_GetItem(mapping, key));
    return v && v.get() == (expected ? Py_True : Py_False);
}

// The context mirror and the signal bits: a probe context is set through Python and read
// natively, and its flags written natively are read through Python.
bool CheckContext(DecimalApi& api, PyObject* module) {
    PyRef type = Attr(module, "Context");
    if (!type || !PyType_Check(type.get())) return false;
    PyTypeObject* const contextType = reinterpret_cast<PyTypeObject*>(type.get());
    if (contextType->tp_basicsize != static_cast<Py_ssize_t>(sizeof(ContextObject))) return false;
    PyRef halfEven = Attr(module, "ROUND_HALF_EVEN"), halfUp = Attr(module, "ROUND_HALF_UP");
    if (!halfEven || !halfUp) return false;
    PyRef noArgs = PyRef::steal(PyTuple_New(0));
    PyRef settings = PyRef::steal(Py_BuildValue("{s:i,s:O,s:i,s:i,s:i,s:[],s:[]}", "prec", 13, "rounding",
                                                halfEven.get(), "Emin", -7777, "Emax", 8888, "clamp", 1, "flags",
                                                "traps"));
    if (!noArgs || !settings) return false;
    PyRef probe = PyRef::steal(PyObject_Call(type.get(), noArgs.get(), settings.get()));
    if (!probe || !PyObject_TypeCheck(probe.get(), contextType)) return false;
    MpdContext* const ctx = &reinterpret_cast<ContextObject*>(probe.get())->ctx;
    if (ctx->prec != 13 || ctx->emax != 8888 || ctx->emin != -7777 || ctx->clamp != 1 || ctx->status != 0 ||
        ctx->traps != 0)
        return false;
    const int halfEvenCode = ctx->round;
    PyRef prec = PyRef::steal(PyLong_FromLong(21)), clamp = PyRef::steal(PyLong_FromLong(0));
    if (!SetAttr(probe.get(), "rounding", halfUp.get()) || ctx->round == halfEvenCode) return false;
    if (!SetAttr(probe.get(), "prec", prec.get()) || !SetAttr(probe.get(), "clamp", clamp.get())) return false;
    if (ctx->prec != 21 || ctx->clamp != 0 || ctx->emax != 8888 || ctx->emin != -7777) return false;

    PyRef flags = Attr(probe.get(), "flags"), traps = Attr(probe.get(), "traps");
    if (!flags || !traps) return false;
    struct {
        const char* name;
        uint32_t* bit;
    } signals[] = {{"FloatOperation", &api.floatOperation}, {"Inexact", &api.inexact}, {"Rounded", &api.rounded}};
    uint32_t seen = 0;
    for (const auto& s : signals) {
        PyRef signal = Attr(module, s.name);
        if (!signal || PyObject_SetItem(flags.get(), signal.get(), Py_True) != 0) return false;
        const uint32_t bit = ctx->status;
        if (!SingleBit(bit) || (bit & seen) != 0 || !Calls(probe.get(), "clear_flags") || ctx->status != 0)
            return false;
        if (PyObject_SetItem(traps.get(), signal.get(), Py_True) != 0 || ctx->traps != bit) return false;
        if (!Calls(probe.get(), "clear_traps") || ctx->traps != 0) return false;
        ctx->status = bit;
        if (!ItemIs(flags.get(), signal.get(), true)) return false;
        ctx->status = 0;
        if (!ItemIs(flags.get(), signal.get(), false)) return false;
        *s.bit = bit;
        seen |= bit;
    }
    api.contextType = contextType;
    api.halfEven = halfEvenCode;
    type.release();  // kept with the rest of the API
    return true;
}

// Parses a probe literal of the form [-]digits[E[+-]digits] (digits below 10^38).
Decimal128 ProbeValue(const char* text) {
    Decimal128 d;
    if (*text == '-') {
        d.negative = true;
        ++text;
    }
    for (; *text >= '0' && *text <= '9'; ++text)
        d.coefficient = d.coefficient * 10 + static_cast<unsigned>(*text - '0');
    if (*text == 'E') d.exponent = std::atoi(text + 1);
    return d;
}

bool SameText(PyObject* a, PyObject* b, PyObject* (*text)(PyObject*)) {
    PyRef ta = PyRef::steal(text(a)), tb = PyRef::steal(text(b));
    return ta && tb && PyObject_RichCompareBool(ta.get(), tb.get(), Py_EQ) == 1;
}

PyObject* AsTuple(PyObject* d) { return PyObject_CallMethod(d, "as_tuple", nullptr); }

// The Decimal mirror: Decimals the module parses are read field by field, then the same values
// written natively must equal them in value, text, tuple and hash.
bool CheckDecimal(DecimalApi& api) {
    PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(api.decimalType);
    if (!PyType_Check(api.decimalType)) return false;
    // Made and freed the generic way, with or without the collector (tracked from 3.13 on).
    const bool collected = PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC);
    if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(DecimalObject)) || type->tp_itemsize != 0 ||
        type->tp_alloc != PyType_GenericAlloc || type->tp_free != (collected ? PyObject_GC_Del : PyObject_Free))
        return false;
    static const char* const kProbes[] = {"1",
                                          "-1",
                                          "0",
                                          "-0",
                                          "5E-27",
                                          "-10000000000000000000",
                                          "1234567890123456789012345678E-5",
                                          "-99999999999999999999999999999999999999E+37"};
    for (const char* text : kProbes) {
        const Decimal128 want = ProbeValue(text);
        PyRef real = PyRef::steal(PyObject_CallFunction(api.decimalType, "s", text));
        if (!real || Py_TYPE(real.get()) != type) return false;
        const Mpd& dec = reinterpret_cast<DecimalObject*>(real.get())->dec;
        if (text == kProbes[0]) api.finiteFlags = dec.flags;
        if (text == kProbes[1]) {
            api.negativeFlag = static_cast<uint8_t>(dec.flags ^ api.finiteFlags);
            if (!SingleBit(api.negativeFlag)) return false;
        }
        const Words w = ToWords(want.coefficient);
        const uint8_t flags = static_cast<uint8_t>(api.finiteFlags | (want.negative ? api.negativeFlag : 0));
        if (dec.flags != flags || dec.exp != want.exponent || dec.digits != w.digits || dec.len != w.len ||
            dec.alloc != kInlineWords || dec.data != reinterpret_cast<DecimalObject*>(real.get())->data)
            return false;
        for (int64_t i = 0; i < w.len; ++i)
            if (dec.data[i] != w.word[i]) return false;
        PyRef mine = PyRef::steal(NewDecimal(api, want));
        if (!mine || PyObject_RichCompareBool(mine.get(), real.get(), Py_EQ) != 1) return false;
        if (!SameText(mine.get(), real.get(), PyObject_Str) || !SameText(mine.get(), real.get(), AsTuple)) return false;
        const Py_hash_t hashMine = PyObject_Hash(mine.get()), hashReal = PyObject_Hash(real.get());
        if (hashMine == -1 || hashMine != hashReal) return false;
    }
    return true;
}

}  // namespace

#else

bool RoundHalfEven(double, int, int, Decimal128*) { return false; }

#endif

namespace {

PyObject* ImportApi(DecimalApi* api) {
    PyRef module = PyRef::steal(PyImport_ImportModule("decimal"));
    if (!module) return nullptr;
    PyRef decimal = Attr(module.get(), "Decimal");
    PyRef getcontext = decimal ? Attr(module.get(), "getcontext") : PyRef();
    PyRef roundName = PyRef::steal(PyUnicode_InternFromString("round"));
    PyRef normalizeName = PyRef::steal(PyUnicode_InternFromString("normalize"));
    if (!decimal || !getcontext || !roundName || !normalizeName) return nullptr;
    api->decimalType = decimal.release();
    api->getcontext = getcontext.release();
    api->roundName = roundName.release();
    api->normalizeName = normalizeName.release();
    return module.release();
}

// The API, made at first use; null with the import's error when the decimal module fails.
const DecimalApi* Api() {
    static DecimalApi api;
    static bool ready = false;
    if (ready) return &api;
    DecimalApi made;
    PyRef module = PyRef::steal(ImportApi(&made));
    if (!module) return nullptr;
    if (PyCFunction_Check(made.getcontext) && PyCFunction_GET_FLAGS(made.getcontext) == METH_NOARGS) {
        made.currentContext = PyCFunction_GET_FUNCTION(made.getcontext);
        made.currentContextSelf = PyCFunction_GET_SELF(made.getcontext);
    }
#if TARVO_NATIVE_DECIMAL
    made.native = made.currentContext && CheckDecimal(made) && CheckContext(made, module.get());
#endif
    if (!made.native) PyErr_Clear();  // a probe that failed only means the expression serves every call
    if (!ready) {                     // the import may have let another thread finish first; its API stands then
        api = made;
        ready = true;
    }
    return &api;
}

// The Python expression itself, for every case the native path leaves.
PyObject* Expression(const DecimalApi& api, double x, PyObject* places) {
    PyRef value = PyRef::steal(PyFloat_FromDouble(x));
    if (!value) return nullptr;
    PyRef dec = PyRef::steal(PyObject_CallOneArg(api.decimalType, value.get()));
    if (!dec) return nullptr;
    PyObject* round = PyDict_GetItemWithError(PyEval_GetBuiltins(), api.roundName);  // borrowed
    if (!round) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'round' is not defined");
        return nullptr;
    }
    PyObject* args[] = {dec.get(), places};
    PyRef rounded = PyRef::steal(PyObject_Vectorcall(round, args, 2, nullptr));
    if (!rounded) return nullptr;
    return PyObject_CallMethodNoArgs(rounded.get(), api.normalizeName);
}

}  // namespace

namespace {

#if TARVO_NATIVE_DECIMAL

// The native path's arithmetic under the current context, with the context flags the expression
// sets: true with *d; false with *declined true (left to the expression, nothing raised) or false
// (an error raised).
bool RoundNative(double x, Py_ssize_t places, const DecimalApi** apiOut, Decimal128* d, bool* declined) {
    *declined = true;
    if (places < 1 || places > kMaxPlaces || !std::isfinite(x)) return false;
    const DecimalApi* api = Api();
    if (!api) {
        *declined = false;
        return false;
    }
    if (!api->native) return false;
    PyRef context = PyRef::steal(api->currentContext(api->currentContextSelf, nullptr));
    if (!context) {
        *declined = false;
        return false;
    }
    if (!PyObject_TypeCheck(context.get(), api->contextType)) return false;
    MpdContext* const ctx = &reinterpret_cast<ContextObject*>(context.get())->ctx;
    // A context whose limits could come into play, another rounding, or a trap of a signal the
    // expression raises on the way is the expression's.
    const uint32_t signalled = api->floatOperation | api->inexact | api->rounded;
    if (ctx->prec < 1 || ctx->prec > kMaxPrecision || ctx->round != api->halfEven || ctx->clamp != 0 ||
        ctx->emax < kMaxPrecision || ctx->emin > -places || (ctx->traps & signalled) != 0)
        return false;
    if (!RoundHalfEven(x, static_cast<int>(places), static_cast<int>(ctx->prec), d)) return false;
    // Decimal(x) signals FloatOperation; quantize Rounded and Inexact when it drops digits.
    ctx->status |= api->floatOperation | (d->inexact ? api->inexact | api->rounded : 0);
    *declined = false;
    *apiOut = api;
    return true;
}

// The powers of ten a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// float() of a finite decimal of at most 38 digits: false, nothing raised, where it cannot say.
bool ToDouble(u128 coefficient, int64_t exponent, bool negative, double* out) {
    double value;
    if (coefficient <= (u128{1} << 53) && exponent >= -22 && exponent <= 22) {
        // Both operands exact: the one operation rounds correctly, as the text's conversion does.
        const double c = static_cast<double>(static_cast<uint64_t>(coefficient));
        value = exponent >= 0 ? c * kExactPow10[exponent] : c / kExactPow10[-exponent];
    } else {
        // float() of the Decimal parses its text; these digits and exponent are the same number.
        char digits[40];
        char* p = digits + sizeof digits;
        *--p = '\0';
        u128 rest = coefficient;
        do {
            *--p = static_cast<char>('0' + static_cast<int>(rest % 10));
            rest /= 10;
        } while (rest != 0);
        char text[64];
        std::snprintf(text, sizeof text, "%se%lld", p, static_cast<long long>(exponent));
        value = PyOS_string_to_double(text, nullptr, nullptr);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    }
    *out = negative ? -value : value;
    return true;
}

#endif

}  // namespace

PyObject* TryRoundedDecimal(double x, Py_ssize_t places, bool* declined) {
    *declined = true;
#if !TARVO_NATIVE_DECIMAL
    (void)x;
    (void)places;
    return nullptr;
#else
    const DecimalApi* api = nullptr;
    Decimal128 d;
    if (!RoundNative(x, places, &api, &d, declined)) return nullptr;
    return NewDecimal(*api, d);
#endif
}

PyObject* RoundedDecimal(double x, Py_ssize_t places) {
    bool declined = false;
    PyObject* result = TryRoundedDecimal(x, places, &declined);
    if (result || !declined) return result;
    const DecimalApi* api = Api();
    if (!api) return nullptr;
    PyRef placesObj = PyRef::steal(PyLong_FromSsize_t(places));
    if (!placesObj) return nullptr;
    return Expression(*api, x, placesObj.get());
}

namespace {

// The connector's `rounding` as places the native path takes: 1 with *n, 0 when it is no int of
// that range, -1 with an error raised.
int NativePlaces(PyObject* places, Py_ssize_t* n) {
    if (!PyLong_CheckExact(places)) return 0;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(places, &overflow);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (overflow || value < 1 || value > kMaxPlaces) return 0;
    *n = static_cast<Py_ssize_t>(value);
    return 1;
}

}  // namespace

PyObject* RoundedDecimal(double x, PyObject* places) {
    Py_ssize_t n = 0;
    const int native = NativePlaces(places, &n);
    if (native < 0) return nullptr;
    if (native) {
        bool declined = false;
        PyObject* result = TryRoundedDecimal(x, n, &declined);
        if (result || !declined) return result;
    }
    const DecimalApi* api = Api();
    if (!api) return nullptr;
    return Expression(*api, x, places);
}

#if TARVO_NATIVE_DECIMAL

bool DecimalToDouble(PyObject* d, double* out) {
    const DecimalApi* api = Api();
    if (!api) {
        PyErr_Clear();
        return false;
    }
    if (!api->native || Py_TYPE(d) != reinterpret_cast<PyTypeObject*>(api->decimalType)) return false;
    const DecimalObject* dec = reinterpret_cast<const DecimalObject*>(d);
    const Mpd& m = dec->dec;
    // Finite, in the object's own words: the flags of "1" or "-1" exactly.
    const bool negative = m.flags == (api->finiteFlags | api->negativeFlag);
    if ((m.flags != api->finiteFlags && !negative) || m.data != dec->data || m.len < 1 || m.len > 2) return false;
    if (dec->data[0] >= kRadix || (m.len == 2 && dec->data[1] >= kRadix)) return false;
    const u128 coefficient = m.len == 2 ? static_cast<u128>(dec->data[1]) * kRadix + dec->data[0] : dec->data[0];
    return ToDouble(coefficient, m.exp, negative, out);
}

PyObject* RoundedForHost(double x, PyObject* places) {
    Py_ssize_t n = 0;
    const int native = NativePlaces(places, &n);
    if (native < 0) return nullptr;
    if (native) {
        const DecimalApi* api = nullptr;
        Decimal128 d;
        bool declined = false;
        double value;
        if (RoundNative(x, n, &api, &d, &declined)) {
            if (ToDouble(d.coefficient, d.exponent, d.negative, &value)) return PyFloat_FromDouble(value);
            return NewDecimal(*api, d);
        }
        if (!declined) return nullptr;
    }
    // Declined natively (which leaves nothing behind): the expression, as RoundedDecimal ends.
    const DecimalApi* api = Api();
    if (!api) return nullptr;
    return Expression(*api, x, places);
}

#else

bool DecimalToDouble(PyObject*, double*) { return false; }

PyObject* RoundedForHost(double x, PyObject* places) { return RoundedDecimal(x, places); }

#endif

bool NativeRoundingAvailable() {
    const DecimalApi* api = Api();
    if (!api) {
        PyErr_Clear();
        return false;
    }
    return api->native;
}

}  // namespace rounding
