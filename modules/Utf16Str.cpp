// Python str <-> UTF-16 units without temporaries: one scan for the widest unit, one copy.
#include "Utf16Str.h"
#include "Utf16.h"

#include <climits>
#include <cstring>

namespace utf16 {

// Converts in both directions between UTF-16 units and Python str, sizing the result before
// anything is copied. NewStr scans the units once and builds the str at its final width. The other
// way starts with ViewStr, which fills a StrText that points into the str; UnitsOf then gives the
// size to allocate and Write copies the units. The view owns nothing, so the str must stay alive
// until Write returns.
PyObject* NewStr(const char16_t* s, std::size_t n) {
    if (n == 0) Py_RETURN_NONE;
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    const uint32_t widest = MaxUnit(s, n);
    // Units from U+E000 up are no surrogates but also take the slower path below, which handles
    // them correctly.
    if (widest < 0xD800) {
        // No surrogates: one code point per unit.
        PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), widest));
        if (!str) return nullptr;
        // PyUnicode_New picks the width from widest: up to 0xFF gives one byte, and anything else
        // below 0xD800 gives two, so the memcpy matches the layout.
        if (PyUnicode_KIND(str.get()) == PyUnicode_1BYTE_KIND)
            CopyUnits(s, n, PyUnicode_1BYTE_DATA(str.get()));
        else
            std::memcpy(PyUnicode_2BYTE_DATA(str.get()), s, n * sizeof(char16_t));
        return str.release();
    }
    // For 'a' D83D DE00 this measures 2 code points with a maximum of 0x1F600, so the str gets
    // 4-byte elements. With no pair the maximum is at least 0xD800, so the 1-byte kind cannot
    // occur here.
    const Measure m = MeasurePairs(s, n);
    PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(m.codePoints), m.maxCodePoint));
    if (!str) return nullptr;
    if (PyUnicode_KIND(str.get()) == PyUnicode_2BYTE_KIND)
        DecodePairs(s, n, PyUnicode_2BYTE_DATA(str.get()));
    else
        DecodePairs(s, n, PyUnicode_4BYTE_DATA(str.get()));
    return str.release();
}

namespace {

// Position of the first zero element, or n. The zero test runs as a branch-free reduction
// first, since texts almost never hold a NUL.
template <typename Unit>
std::size_t FirstZero(const Unit* s, std::size_t n) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) any |= (s[i] == 0);
    if (!any) return n;
    // Needs no bound, because the pass above has found a zero.
    std::size_t i = 0;
    while (s[i] != 0) ++i;
    return i;
}

}  // namespace

bool ViewStr(PyObject* obj, StrText* out) {
    if (!obj || !PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %s", obj ? Py_TYPE(obj)->tp_name : "NULL");
        return false;
    }
    // Before Python 3.12 a legacy str may have no kind or data until it is made ready, so this
    // comes first.
    if (PyUnicode_READY(obj) < 0) return false;
    out->kind = PyUnicode_KIND(obj);
    out->data = PyUnicode_DATA(obj);
    // The length is cut at the first NUL, since zero-terminated host text would end there anyway.
    const std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj));
    switch (out->kind) {
    case PyUnicode_1BYTE_KIND: {
        const void* nul = std::memchr(out->data, 0, n);
        out->length = nul ? static_cast<std::size_t>(static_cast<const Py_UCS1*>(nul) - static_cast<const Py_UCS1*>(out->data)) : n;
        break;
    }
    case PyUnicode_2BYTE_KIND:
        out->length = FirstZero(static_cast<const Py_UCS2*>(out->data), n);
        break;
    default:
        out->length = FirstZero(static_cast<const Py_UCS4*>(out->data), n);
        break;
    }
    return true;
}

std::size_t UnitsOf(const StrText& t) {
    // The narrower kinds hold no code point above 0xFFFF, so each element is one unit.
    if (t.kind != PyUnicode_4BYTE_KIND) return t.length;
    return EncodedUnits(static_cast<const Py_UCS4*>(t.data), t.length);
}

std::size_t Write(const StrText& t, char16_t* out, std::size_t maxUnits) {
    switch (t.kind) {
    case PyUnicode_1BYTE_KIND: {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        CopyUnits(static_cast<const Py_UCS1*>(t.data), n, out);
        return n;
    }
    case PyUnicode_2BYTE_KIND: {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        std::memcpy(out, t.data, n * sizeof(char16_t));
        return n;
    }
    default:
        // No stop at zero is needed, as ViewStr has already cut the length there.
        return EncodePairs(static_cast<const Py_UCS4*>(t.data), t.length, out, maxUnits, false);
    }
}

bool FitsHostBlock(std::size_t count, std::size_t elementSize) {
    // Dividing the limit avoids the overflow that count * elementSize could have; elementSize must
    // not be zero.
    return count <= static_cast<std::size_t>(INT_MAX) && count <= ULONG_MAX / elementSize;
}

}  // namespace utf16
