// Python str <-> UTF-16 units without temporaries: one scan for the widest unit, one copy.
#include "conversion/PyStrUtf16.h"
#include "conversion/Utf16Transcode.h"

#include <cstring>

namespace utf16 {

PyObject* NewStr(const char16_t* s, std::size_t n) { return NewStr(s, n, n ? MaxUnit(s, n) : 0); }

PyObject* NewStr(const char16_t* s, std::size_t n, uint32_t widest) {
    if (n == 0) Py_RETURN_NONE;
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    if (widest < 0xD800) {
        // No surrogates: one code point per unit.
        PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), widest));
        if (!str) return nullptr;
        if (PyUnicode_KIND(str.get()) == PyUnicode_1BYTE_KIND)
            ConvertUnits(s, n, PyUnicode_1BYTE_DATA(str.get()));
        else
            std::memcpy(PyUnicode_2BYTE_DATA(str.get()), s, n * sizeof(char16_t));
        return str.release();
    }
    // Without a pair (lone surrogates, or units above them only) the code points are the units.
    const std::size_t first = FirstPair(s, n);
    if (first == n) {
        PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), widest));
        if (!str) return nullptr;
        std::memcpy(PyUnicode_2BYTE_DATA(str.get()), s, n * sizeof(char16_t));
        return str.release();
    }
    // Each pair becomes one code point above U+FFFF. Decoded in one pass into room for n code
    // points, then the str is cut to the number written (shrinking its block in place).
    PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(n), kMaxCodePoint));
    if (!str) return nullptr;
    const std::size_t written = DecodePairs(s, n, PyUnicode_4BYTE_DATA(str.get()));
    PyObject* cut = str.release();
    const int resized = PyUnicode_Resize(&cut, static_cast<Py_ssize_t>(written));
    str = PyRef::steal(cut);  // the same str when the resize failed, else the cut one
    if (resized < 0) return nullptr;
    return str.release();
}

bool ViewStr(PyObject* obj, StrText* out) {
    if (!obj || !PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %s", obj ? Py_TYPE(obj)->tp_name : "NULL");
        return false;
    }
    if (PyUnicode_READY(obj) < 0) return false;
    out->kind = PyUnicode_KIND(obj);
    out->data = PyUnicode_DATA(obj);
    const std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj));
    switch (out->kind) {
    case PyUnicode_1BYTE_KIND: {
        const void* nul = std::memchr(out->data, 0, n);
        out->length = nul ? static_cast<std::size_t>(static_cast<const Py_UCS1*>(nul) -
                                                     static_cast<const Py_UCS1*>(out->data))
                          : n;
        break;
    }
    case PyUnicode_2BYTE_KIND: out->length = FirstZero(static_cast<const Py_UCS2*>(out->data), n); break;
    default: {
        // One pass finds the end and counts the characters that need a pair.
        const Py_UCS4* cp = static_cast<const Py_UCS4*>(out->data);
        std::size_t i = 0, pairs = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), bmp = _mm_set1_epi32(0xFFFF);
        __m128i count = _mm_setzero_si128();  // lanes count down by one per pair
        for (; n - i >= 4; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, zero)) != 0) break;
            count = _mm_add_epi32(count, _mm_cmpgt_epi32(v, bmp));  // str holds no code point above U+10FFFF
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
        for (int32_t lane : lanes) pairs += static_cast<std::size_t>(-static_cast<int64_t>(lane));
#endif
        for (; i < n && cp[i] != 0; ++i) pairs += cp[i] > 0xFFFF;
        out->length = i;
        out->units = i + pairs;
        return true;
    }
    }
    out->units = out->length;
    return true;
}

std::size_t Write(const StrText& t, char16_t* out, std::size_t maxUnits) {
    switch (t.kind) {
    case PyUnicode_1BYTE_KIND: {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        ConvertUnits(static_cast<const Py_UCS1*>(t.data), n, out);
        return n;
    }
    case PyUnicode_2BYTE_KIND: {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        std::memcpy(out, t.data, n * sizeof(char16_t));
        return n;
    }
    default: return EncodePairs(static_cast<const Py_UCS4*>(t.data), t.length, out, maxUnits);
    }
}

}  // namespace utf16
