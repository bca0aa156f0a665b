// The float filter's rounding, round(Decimal(x), places).normalize(), done natively with the same
// results, context flags and exceptions.
#pragma once

#include "support/PyRef.h"

#include <cstddef>
#include <cstdint>

// The native arithmetic needs 128-bit integers, and the decimal module's 64-bit words (19
// digits each) as a 64-bit build has them; elsewhere (i386) the Python expression serves.
#if defined(__SIZEOF_INT128__) && SIZE_MAX > 0xFFFFFFFFu
#define TARVO_NATIVE_DECIMAL 1
#else
#define TARVO_NATIVE_DECIMAL 0
#endif

namespace rounding {

#if TARVO_NATIVE_DECIMAL
using Unsigned128 = unsigned __int128;
#else
using Unsigned128 = uint64_t;  // the native path is never taken
#endif

// Places and precisions the native arithmetic covers: m * 5^places of a 53-bit m and
// 10^precision both fit 128 bits. Anything else is left to the Python expression.
constexpr int kMaxPlaces = 27;
constexpr int kMaxPrecision = 38;

// A decimal (-1)^negative * coefficient * 10^exponent as normalize() leaves it: the coefficient
// without trailing zeros, zero as coefficient 0 and exponent 0 (its sign kept).
struct Decimal128 {
    bool negative = false;
    Unsigned128 coefficient = 0;
    int exponent = 0;
    bool inexact = false;  // digits were dropped: quantize signalled Rounded and Inexact
};

// round(Decimal(x), places).normalize() under a half-even context of `precision` digits whose
// exponent limits are not reached, done on the exact binary value of x. False where quantize
// raises InvalidOperation (more than `precision` digits before or after rounding) and for
// arguments outside the ranges above or an x that is not finite.
bool RoundHalfEven(double x, int places, int precision, Decimal128* out);

// --- with the interpreter lock held ------------------------------------------------------

// round(Decimal(x), places).normalize(): a new Decimal, or null with the exception the
// expression raises. The native path serves a finite x with 1 <= places <= kMaxPlaces under a
// context it can honour (half-even, at most kMaxPrecision digits, FloatOperation, Inexact and
// Rounded not trapped) and sets the same context flags; everything else, errors included, runs
// the expression itself.
PyObject* RoundedDecimal(double x, Py_ssize_t places);
// The same with the places as a Python object (the connector's `rounding`): an int that fits
// takes the native path, anything else goes to round() as it is.
PyObject* RoundedDecimal(double x, PyObject* places);

// The native path alone. Null with *declined true: the case was left to the expression and
// nothing is raised; null with *declined false: an error is raised.
PyObject* TryRoundedDecimal(double x, Py_ssize_t places, bool* declined);

// float(d) for a Decimal: true with *out set when d is exactly decimal.Decimal, finite and of at
// most 38 digits held in the object itself, read natively and rounded as float() rounds its text;
// false otherwise, nothing raised, for float() to answer.
bool DecimalToDouble(PyObject* d, double* out);

// What the host is given for a float result under the rounding `places`: the host reads
// round(Decimal(x), places).normalize() as float() reads it, so where the native path serves, a
// float of that value (no Decimal made and read back), with the same context flags set; the
// Decimal itself everywhere else. New reference, or null with the expression's error.
PyObject* RoundedForHost(double x, PyObject* places);

// Whether the decimal module's objects are laid out as the native path writes them (checked
// once, against objects the module made itself); without it every call runs the expression.
bool NativeRoundingAvailable();

}  // namespace rounding
