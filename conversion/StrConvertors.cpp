// Shared host-text helpers: host WCHAR_T text <-> str, and the unit-copy helpers.
#include "conversion/StrConvertors.h"

#include "conversion/PyStrUtf16.h"
#include "conversion/Utf16Transcode.h"
#include "support/HostBuffer.h"
#include "support/PyErrors.h"

#include <cstring>

std::size_t HostStrLen(const WCHAR_T* s) { return s ? utf16::Length(s) : 0; }

std::size_t CopyHostToWide(const WCHAR_T* src, IMemoryManager* alloc, wchar_t** dest) {
    if (!dest) return 0;
    const std::size_t n = HostStrLen(src);
    if (!utf16::FitsHostBlock(n + 1, sizeof(wchar_t))) return 0;
    HostBuffer<wchar_t> block(alloc);
    wchar_t* const out = utf16::Destination(dest, block, n + 1);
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
    if (!utf16::FitsHostBlock(count, sizeof(WCHAR_T))) return 0;
    HostBuffer<WCHAR_T> block(alloc);
    WCHAR_T* const out = utf16::Destination(dest, block, count);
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

PyObject* Sh_WideCharToPyString(const WCHAR_T* src, IMemoryManager*) {
    if (!src) Py_RETURN_NONE;
    const utf16::Scan scan = utf16::ScanText(src, SIZE_MAX);
    PyObject* str = utf16::NewStr(src, scan.length, scan.maxUnit);
    if (!str) TARVO_TRACEBACK("StrConvertors.Sh_WideCharToPyString");
    return str;
}

PyObject* Sh_WideCharToPyStringLen(const WCHAR_T* src, IMemoryManager*, std::size_t byteBudget) {
    // The budget holds the text and its terminator, so at most budget/2 - 1 units are text.
    const std::size_t units = byteBudget / sizeof(WCHAR_T);
    if (!src || units == 0) Py_RETURN_NONE;
    const utf16::Scan scan = utf16::ScanText(src, units - 1);
    PyObject* str = utf16::NewStr(src, scan.length, scan.maxUnit);
    if (!str) TARVO_TRACEBACK("StrConvertors.Sh_WideCharToPyStringLen");
    return str;
}

namespace {

// Views obj as text, or reports the failure under `context`.
bool ViewOrReport(PyObject* obj, utf16::StrText* text, const char* context) {
    if (utf16::ViewStr(obj, text)) return true;
    ReportUnraisable(context);
    return false;
}

}  // namespace

int Sh_PyStringToWideChar(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest) {
    static const char* const kContext = "utilsTarvoNative.PyStringToWideChar";
    if (!dest) return 0;
    utf16::StrText text;
    if (!ViewOrReport(obj, &text, kContext)) return 0;
    const std::size_t units = text.units;
    if (units == 0) return 0;
    if (!utf16::FitsHostBlock(units + 1, sizeof(WCHAR_T))) {
        PyErr_SetString(PyExc_OverflowError, "text too long for host text");
        ReportUnraisable(kContext);
        return 0;
    }
    HostBuffer<WCHAR_T> block(alloc);
    WCHAR_T* const out = utf16::Destination(dest, block, units + 1);
    if (!out) return 0;
    const std::size_t written = utf16::Write(text, out, units);
    out[written] = 0;
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}

WCHAR_T* Sh_PyStringToNewWideChar(IMemoryManager* alloc, PyObject* obj) {
    WCHAR_T* text = nullptr;
    Sh_PyStringToWideChar(obj, alloc, &text);
    return text;
}

int Sh_PyStringToWideCharLen(PyObject* obj, IMemoryManager* alloc, WCHAR_T** dest, int maxUnits) {
    static const char* const kContext = "utilsTarvoNative.PyStringToWideCharLen";
    if (!dest || maxUnits < 1) return 0;
    utf16::StrText text;
    if (!ViewOrReport(obj, &text, kContext)) return 0;
    const std::size_t limit = static_cast<std::size_t>(maxUnits);
    // A block of our own only when there is text to go into it.
    if (!*dest && (text.length == 0 || !utf16::FitsHostBlock(limit, sizeof(WCHAR_T)))) return 0;
    HostBuffer<WCHAR_T> block(alloc);
    WCHAR_T* const out = utf16::Destination(dest, block, limit);
    if (!out) return 0;
    const std::size_t written = utf16::Write(text, out, limit);
    if (written < limit) out[written] = 0;
    if (written == 0) return 0;  // a block of our own holding nothing goes back at once
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}
