// The text conversions: host text (WCHAR_T) and wide text (wchar_t) <-> str over one
// implementation, the unit copies between host and wide text, and the byte copy.
#include "conversion/StrConvertors.h"

#include "conversion/PyStrUtf16.h"
#include "conversion/Utf16Transcode.h"
#include "support/HostBuffer.h"
#include "support/PyErrors.h"

#include <climits>
#include <cstring>

std::size_t HostStrLen(const WCHAR_T* s) { return s ? utf16::Length(s) : 0; }

std::size_t CopyHostToWide(const WCHAR_T* src, IMemoryManager* alloc, wchar_t** dest) {
    if (!dest) return 0;
    const std::size_t n = HostStrLen(src);
    if (!FitsHostBlock(n + 1, sizeof(wchar_t))) return 0;
    HostBuffer<wchar_t> block(alloc);
    wchar_t* const out = WriteTarget(dest, block, n + 1);
    if (!out) return 0;
    std::size_t written = n;
    if constexpr (sizeof(wchar_t) == sizeof(WCHAR_T)) {
        if (n) std::memcpy(out, src, n * sizeof(WCHAR_T));
    } else {
        // UTF-32 wide text: pairs become one unit, lone surrogates stay as they are.
        written = utf16::DecodePairs(src, n, out);
    }
    for (std::size_t i = written; i <= n; ++i) out[i] = 0;
    if (!*dest) *dest = block.release();
    return written;
}

std::size_t CopyWideToHost(const wchar_t* src, IMemoryManager* alloc, WCHAR_T** dest, std::size_t count) {
    if (!dest) return 0;
    const std::size_t len = src ? utf16::Length(src) : 0;
    if (count == 0) {
        if constexpr (sizeof(wchar_t) == sizeof(WCHAR_T))
            count = len + 1;
        else
            count = utf16::EncodedUnits(src, len) + 1;
    }
    if (!FitsHostBlock(count, sizeof(WCHAR_T))) return 0;
    HostBuffer<WCHAR_T> block(alloc);
    WCHAR_T* const out = WriteTarget(dest, block, count);
    if (!out) return 0;
    std::memset(out, 0, count * sizeof(WCHAR_T));
    std::size_t written = 0;
    if constexpr (sizeof(wchar_t) == sizeof(WCHAR_T)) {
        written = len < count ? len : count;
        if (written) std::memcpy(out, src, written * sizeof(WCHAR_T));
    } else if (len) {
        written = utf16::EncodePairs(src, len, out, count);
        if (written < count) out[written] = 0;
    }
    if (!*dest) *dest = block.release();
    return written;
}

namespace {

// What sets the two text forms apart. Host text is UTF-16; wide text is the platform's wchar_t,
// UTF-32 on Linux, where it holds code points.
template <typename Unit>
struct TextForm;

template <>
struct TextForm<WCHAR_T> {
    static constexpr const char* kName = "host text";
    // An empty str is no host text: no block is made, and a caller's buffer is not written.
    static constexpr bool kEmptyGetsBlock = false;
};

template <>
struct TextForm<wchar_t> {
    static constexpr const char* kName = "wide text";
    // An empty str still gives a terminated buffer, which the caller releases.
    static constexpr bool kEmptyGetsBlock = true;
};

// Length and largest unit of a whole text, and of one read no further than `limit` units.
template <typename Unit>
utf16::Scan ScanWhole(const Unit* text) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return utf16::ScanText(reinterpret_cast<const char16_t*>(text), SIZE_MAX);
    } else {
        const std::size_t n = utf16::Length(text);
        return {n, n ? utf16::MaxUnit(text, n) : 0};
    }
}

template <typename Unit>
utf16::Scan ScanBounded(const Unit* text, std::size_t limit) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return utf16::ScanText(reinterpret_cast<const char16_t*>(text), limit);
    } else {
        const std::size_t n = utf16::FirstZero(text, limit);
        return {n, n ? utf16::MaxUnit(text, n) : 0};
    }
}

// The scanned text as a new str; None when it is empty or, in UTF-32, holds a unit beyond
// U+10FFFF (no character, so no text either); null with an error raised.
template <typename Unit>
PyObject* NewStrOf(const Unit* text, const utf16::Scan& scan, const char* function) {
    PyObject* str = nullptr;
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        str = utf16::NewStr(reinterpret_cast<const char16_t*>(text), scan.length, scan.maxUnit);
    } else {
        if (scan.length == 0 || scan.maxUnit > utf16::kMaxCodePoint) Py_RETURN_NONE;
        str = scan.length > static_cast<std::size_t>(PY_SSIZE_T_MAX)
                  ? PyErr_NoMemory()
                  : PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, static_cast<Py_ssize_t>(scan.length));
    }
    if (!str) TARVO_TRACEBACK(function);
    return str;
}

template <typename Unit>
PyObject* WholeTextToStr(const Unit* text, const char* function) {
    if (!text) Py_RETURN_NONE;
    return NewStrOf(text, ScanWhole(text), function);
}

// `bytes` is the size of the text's buffer, terminator included: never read past it.
template <typename Unit>
PyObject* BoundedTextToStr(const Unit* text, std::size_t bytes, const char* function) {
    const std::size_t units = bytes / sizeof(Unit);
    if (!text || units == 0) Py_RETURN_NONE;
    return NewStrOf(text, ScanBounded(text, units - 1), function);
}

// The units a str's text takes in the form.
template <typename Unit>
std::size_t UnitsOf(const utf16::StrText& t) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) return t.units;
    return t.length;
}

// Writes at most maxUnits units of the text, never half a pair; returns the units written.
template <typename Unit>
std::size_t WriteText(const utf16::StrText& t, Unit* out, std::size_t maxUnits) {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return utf16::Write(t, reinterpret_cast<char16_t*>(out), maxUnits);
    } else {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        switch (t.kind) {
        case PyUnicode_1BYTE_KIND: utf16::ConvertUnits(static_cast<const Py_UCS1*>(t.data), n, out); break;
        case PyUnicode_2BYTE_KIND: utf16::ConvertUnits(static_cast<const Py_UCS2*>(t.data), n, out); break;
        default: utf16::ConvertUnits(static_cast<const Py_UCS4*>(t.data), n, out); break;
        }
        return n;
    }
}

// Views obj as text, or reports the failure under `function`.
bool ViewOrReport(PyObject* obj, utf16::StrText* text, const char* function) {
    if (utf16::ViewStr(obj, text)) return true;
    ReportUnraisable(function);
    return false;
}

// The whole str, terminated, through *dest; units written (no terminator).
template <typename Unit>
int StrToWholeText(PyObject* obj, IMemoryManager* alloc, Unit** dest, const char* function) {
    if (!dest) return 0;
    utf16::StrText text;
    if (!ViewOrReport(obj, &text, function)) return 0;
    const std::size_t units = UnitsOf<Unit>(text);
    if (units == 0 && !TextForm<Unit>::kEmptyGetsBlock) return 0;
    if (units >= static_cast<std::size_t>(INT_MAX)) {
        PyErr_Format(PyExc_OverflowError, "text too long for %s", TextForm<Unit>::kName);
        ReportUnraisable(function);
        return 0;
    }
    HostBuffer<Unit> block(alloc);
    Unit* const out = WriteTarget(dest, block, units + 1);
    if (!out) return 0;
    const std::size_t written = WriteText(text, out, units);
    out[written] = 0;
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}

// At most maxUnits units of the str through *dest, terminated only when shorter.
template <typename Unit>
int StrToBoundedText(PyObject* obj, IMemoryManager* alloc, Unit** dest, int maxUnits, const char* function) {
    constexpr bool emptyGetsBlock = TextForm<Unit>::kEmptyGetsBlock;
    if (!dest || maxUnits < 1) return 0;
    utf16::StrText text;
    if (!ViewOrReport(obj, &text, function)) return 0;
    const std::size_t limit = static_cast<std::size_t>(maxUnits);
    if (!*dest && text.length == 0 && !emptyGetsBlock) return 0;
    HostBuffer<Unit> block(alloc);
    Unit* const out = WriteTarget(dest, block, limit);
    if (!out) return 0;
    const std::size_t written = WriteText(text, out, limit);
    if (written < limit) out[written] = 0;
    if (written == 0 && !emptyGetsBlock) return 0;  // a block of our own holding nothing goes back at once
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}

}  // namespace

// Host text ---------------------------------------------------------------------------------

PyObject* Sh_WideCharToPyString(const WCHAR_T* src, IMemoryManager*) {
    return WholeTextToStr(src, "StrConvertors.Sh_WideCharToPyString");
}

PyObject* Sh_WideCharToPyStringLen(const WCHAR_T* src, IMemoryManager*, std::size_t byteBudget) {
    return BoundedTextToStr(src, byteBudget, "StrConvertors.Sh_WideCharToPyStringLen");
}

int Sh_PyStringToWideChar(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest) {
    return StrToWholeText(obj, alloc, dest, "utilsTarvoNative.PyStringToWideChar");
}

WCHAR_T* Sh_PyStringToNewWideChar(IMemoryManager* alloc, PyObject* obj) {
    WCHAR_T* text = nullptr;
    Sh_PyStringToWideChar(obj, alloc, &text);
    return text;
}

int Sh_PyStringToWideCharLen(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest, int maxUnits) {
    return StrToBoundedText(obj, alloc, dest, maxUnits, "utilsTarvoNative.PyStringToWideCharLen");
}

// Wide text ---------------------------------------------------------------------------------

PyObject* WideCharToPyString(const wchar_t* text, IMemoryManager*) {
    return WholeTextToStr(text, "utilsTarvoNative.WideCharToPyString");
}

PyObject* WideCharToPyStringLen(const wchar_t* text, std::size_t lenBytes, IMemoryManager*) {
    return BoundedTextToStr(text, lenBytes, "utilsTarvoNative.WideCharToPyStringLen");
}

int PyStringToWideChar(wchar_t** dest, PyObject* obj, IMemoryManager* alloc) {
    return StrToWholeText(obj, alloc, dest, "utilsTarvoNative.PyStringToWideChar");
}

int PyStringToWideCharLen(wchar_t** dest, PyObject* obj, int maxChars, IMemoryManager* alloc) {
    return StrToBoundedText(obj, alloc, dest, maxChars, "utilsTarvoNative.PyStringToWideCharLen");
}

// Bytes -------------------------------------------------------------------------------------

int PyBytesCopy(char** dest, PyObject* obj, IMemoryManager* alloc) {
    static const char* const kContext = "utilsTarvoNative.PyBytesCopy";
    if (!dest) return 0;
    Py_buffer view;
    if (!obj || PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) {
        if (!obj) PyErr_SetString(PyExc_TypeError, "expected a bytes-like object, got NULL");
        ReportUnraisable(kContext);
        return 0;
    }
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    const std::size_t n = static_cast<std::size_t>(view.len);
    if (n == 0) return 0;
    if (!FitsHostBlock(n, 1)) {
        PyErr_SetString(PyExc_OverflowError, "bytes too long for a host buffer");
        ReportUnraisable(kContext);
        return 0;
    }
    HostBuffer<char> block(alloc);
    char* const out = WriteTarget(dest, block, n);
    if (!out) return 0;
    std::memcpy(out, view.buf, n);
    if (!*dest) *dest = block.release();
    return static_cast<int>(n);
}
