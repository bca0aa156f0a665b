// Script values: literals to host values, their text, arithmetic and records for the component.
#include "ScriptValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "HostText.h"

namespace tarvohost {

namespace {

// Converts, prints and computes script values, which are held as HostValue with a type code in vt.
// The type tests here choose the path: whole codes go through int64, other numbers through double,
// and the rest are handled by type. FromLiteral and MakeText bring values in, Combine and Negate
// compute with them, ShowValue gives their text, and ToRecord produces the record passed to the
// component. Numeric results end in MakeWholeNumber or MakeNumber, which choose a 32-bit integer
// where the value fits and a double otherwise.
bool IsWholeCode(uint16_t vt) {
    switch (vt) {
    case VTYPE_I1:
    case VTYPE_I2:
    case VTYPE_I4:
    case VTYPE_I8:
    case VTYPE_UI1:
    case VTYPE_UI2:
    case VTYPE_UI4:
    case VTYPE_UI8:
    case VTYPE_INT:
    case VTYPE_UINT:
    case VTYPE_ERROR:
    case VTYPE_HRESULT: return true;
    default: return false;
    }
}

// Whole codes as int64; UI8 values above its range are clamped (they cannot be sent back
// exactly anyway).
int64_t WholeValue(const HostValue& v) {
    const tVariant& s = v.scalar;
    switch (v.vt) {
    case VTYPE_I1: return s.i8Val;
    case VTYPE_I2: return s.shortVal;
    case VTYPE_I4:
    case VTYPE_INT:
    case VTYPE_ERROR:
    case VTYPE_HRESULT: return s.lVal;
    case VTYPE_I8: return s.llVal;
    case VTYPE_UI1: return s.ui8Val;
    case VTYPE_UI2: return s.ushortVal;
    case VTYPE_UI4:
    case VTYPE_UINT: return s.ulVal;
    case VTYPE_UI8:
        return s.ullVal > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                        : int64_t(s.ullVal);
    default: return 0;
    }
}

// Callers check IsNumber first, because any code that is neither whole nor R4 is read as a double.
double RealValue(const HostValue& v) {
    if (IsWholeCode(v.vt)) return double(WholeValue(v));
    if (v.vt == VTYPE_R4) return v.scalar.fltVal;
    return v.scalar.dblVal;
}

std::string ShowReal(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Plain digits, as the host shows numbers, except for magnitudes where they would run long.
    const double magnitude = std::fabs(d);
    // Zero is tested separately because it lies below the lower bound. 0.5 is written in plain
    // digits, 1e21 with an exponent.
    const bool plain = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
    char buf[400];
    const auto r = plain ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, d);
    // to_chars writes no terminating zero, so the end has to come from r.ptr.
    return std::string(buf, r.ptr);
}

}  // namespace

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps the index in range: byte 0xAF gives 10 and 15, that is "af", while a
    // negative char would index before the table.
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string CalendarText(const struct tm& t) {
    // Widened: a component may send any int, and year or month plus its offset must not overflow.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02d %02d:%02d:%02d", static_cast<long long>(t.tm_year) + 1900,
                  static_cast<long long>(t.tm_mon) + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

bool IsNumber(const HostValue& v) { return IsWholeCode(v.vt) || v.vt == VTYPE_R4 || v.vt == VTYPE_R8; }

HostValue MakeNumber(double value) {
    // 3.0 becomes the integer 3, while 2.5 and 2147483648 stay real. NaN fails the first
    // comparison and infinity the range, so neither reaches the cast.
    if (value == std::floor(value) && value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
        return CopyVariant(MakeI4(static_cast<int32_t>(value)));
    return CopyVariant(MakeR8(value));
}

HostValue MakeWholeNumber(int64_t value) {
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
        return CopyVariant(MakeI4(static_cast<int32_t>(value)));
    // Doubles hold whole numbers exactly up to 2^53; beyond that the value may be rounded.
    return CopyVariant(MakeR8(double(value)));
}

HostValue FromLiteral(const Literal& literal) {
    switch (literal.kind) {
    case Literal::Kind::Integer: return CopyVariant(MakeI4(literal.integer));
    case Literal::Kind::Real: return CopyVariant(MakeR8(literal.real));
    case Literal::Kind::Boolean: return CopyVariant(MakeBool(literal.boolean));
    case Literal::Kind::Undefined: return HostValue();
    case Literal::Kind::Date: {
        const DateTimeFields& d = literal.date;
        return CopyVariant(MakeTm(d.year, d.month, d.day, d.hour, d.minute, d.second));
    }
    case Literal::Kind::String: return MakeText(literal.text);
    }
    return HostValue();
}

HostValue MakeText(const std::string& utf8) {
    HostValue h;
    h.vt = VTYPE_PWSTR;
    h.scalar.vt = VTYPE_PWSTR;
    h.text = ToHostText(utf8);
    // The characters stay in h.text and the scalar gets only the type and length, so ToRecord
    // builds the component's string from text.
    h.scalar.wstrLen = static_cast<uint32_t>(h.text.size());
    return h;
}

std::string ShowValue(const HostValue& v) {
    // UI8 is printed from its own field because WholeValue clamps it; 18446744073709551615 would
    // otherwise show as 9223372036854775807.
    if (IsWholeCode(v.vt)) return v.vt == VTYPE_UI8 ? std::to_string(v.scalar.ullVal) : std::to_string(WholeValue(v));
    const tVariant& s = v.scalar;
    switch (v.vt) {
    case VTYPE_EMPTY: return "Undefined";
    case VTYPE_NULL: return "Null";
    case VTYPE_R4: return ShowReal(s.fltVal);
    case VTYPE_R8: return ShowReal(s.dblVal);
    case VTYPE_BOOL: return s.bVal ? "True" : "False";
    case VTYPE_PWSTR: return v.utf8();
    case VTYPE_PSTR: return v.bytes;
    case VTYPE_BLOB: return "Blob(" + std::to_string(v.bytes.size()) + " bytes: " + Hex(v.bytes) + ")";
    case VTYPE_CLSID: return GuidText(s.IDVal);
    case VTYPE_TM: return CalendarText(s.tmVal);
    case VTYPE_DATE: return "Date(" + ShowReal(s.dblVal) + " s since 1970)";
    default: return v.describe();
    }
}

HostValue Negate(const HostValue& v) {
    if (!IsNumber(v)) throw ValueError("cannot negate " + v.describe());
    // The lowest int64 has no positive counterpart, so negating it as an integer would overflow;
    // it is negated as a double instead.
    if (IsWholeCode(v.vt) && WholeValue(v) != std::numeric_limits<int64_t>::min())
        return MakeWholeNumber(-WholeValue(v));
    return MakeNumber(-RealValue(v));
}

HostValue Combine(const HostValue& lhs, char op, const HostValue& rhs) {
    // As in the host, text on the left makes + a concatenation of the right side's text.
    if (op == '+' && lhs.vt == VTYPE_PWSTR) return MakeText(lhs.utf8() + ShowValue(rhs));
    // Text on the right doesn't concatenate: "a" + 1 gives "a1", but 1 + "a" is refused here.
    if (!IsNumber(lhs) || !IsNumber(rhs))
        throw ValueError(std::string("cannot apply '") + op + "' to " + lhs.describe() + " and " + rhs.describe());
    if (op == '/') {
        if (RealValue(rhs) == 0) throw ValueError("division by zero");
        // Division always goes through double, and MakeNumber turns whole results back: 6 / 2
        // gives the integer 3, 7 / 2 gives 3.5.
        return MakeNumber(RealValue(lhs) / RealValue(rhs));
    }
    if (IsWholeCode(lhs.vt) && IsWholeCode(rhs.vt)) {
        int64_t r = 0;
        const int64_t a = WholeValue(lhs), b = WholeValue(rhs);
        const bool overflow = op == '+'   ? __builtin_add_overflow(a, b, &r)
                              : op == '-' ? __builtin_sub_overflow(a, b, &r)
                                          : __builtin_mul_overflow(a, b, &r);
        // On overflow r holds a wrapped value and must not be used; the same operation is then
        // done in doubles below.
        if (!overflow) return MakeWholeNumber(r);
    }
    const double a = RealValue(lhs), b = RealValue(rhs);
    // Any operator other than + and - is taken as multiplication, here and in the integer branch,
    // so callers may pass only + - * /.
    return MakeNumber(op == '+' ? a + b : op == '-' ? a - b : a * b);
}

tVariant ToRecord(IMemoryManager& alloc, const HostValue& v) {
    // Numbers are reduced to I4 or R8 whatever code they came with: an I2 of 5 goes out as I4, an
    // I8 of 3000000000 as R8.
    if (IsWholeCode(v.vt)) return MakeWholeNumber(WholeValue(v)).scalar;
    if (IsNumber(v)) return MakeNumber(RealValue(v)).scalar;
    switch (v.vt) {
    case VTYPE_PWSTR: return MakeString16(alloc, v.text);
    case VTYPE_PSTR: return MakePstr(alloc, v.bytes);
    case VTYPE_BLOB: return MakeBlob(alloc, v.bytes);
    default: {
        // These types are copied by value from the scalar, and the tag is taken from v.vt, the
        // code the rest of this code goes by.
        tVariant r = v.scalar;
        r.vt = v.vt;
        return r;
    }
    }
}

}  // namespace tarvohost
