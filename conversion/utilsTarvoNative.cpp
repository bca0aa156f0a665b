// The built-in module utilsTarvoNative: its start-up, its name lookups and the wchar_t text functions.
#include "conversion/utilsTarvoNative.h"

#include "conversion/PyStrUtf16.h"
#include "conversion/Utf16Transcode.h"
#include "conversion/UtilsNamespace.h"
#include "support/HostBuffer.h"
#include "support/Platform.h"
#include "support/PyErrors.h"

#include <climits>
#include <cstring>

namespace {

PyModuleDef utilsModule = {PyModuleDef_HEAD_INIT,
                           "utilsTarvoNative",
                           "Conversions between host values and Python objects (used by the other built-in modules).",
                           -1,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};

// Binds `as` to `module` itself, or to its attribute `member` when one is named.
bool BindImport(PyObject* target, const char* module, const char* member, const char* as) {
    PyRef imported = PyRef::steal(PyImport_ImportModule(module));
    if (!imported) return false;
    PyRef value = member ? PyRef::steal(PyObject_GetAttrString(imported.get(), member)) : imported;
    return value && PyModule_AddObjectRef(target, as, value.get()) == 0;
}

// Wide text (wchar_t) of n units -> str, or None when empty or not text.
PyObject* WideToStr(const wchar_t* text, std::size_t n) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        return utf16::NewStr(reinterpret_cast<const char16_t*>(text), n);
    } else {
        if (n == 0) Py_RETURN_NONE;
        // UTF-32: a unit beyond U+10FFFF is no character, so the text is none either.
        if (utf16::MaxUnit(text, n) > utf16::kMaxCodePoint) Py_RETURN_NONE;
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
        return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, static_cast<Py_ssize_t>(n));
    }
}

// Writes at most maxUnits wide units of the text; returns the units written.
std::size_t WriteWide(const utf16::StrText& t, wchar_t* out, std::size_t maxUnits) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
        return utf16::Write(t, reinterpret_cast<char16_t*>(out), maxUnits);
    } else {
        const std::size_t n = t.length < maxUnits ? t.length : maxUnits;
        switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            utf16::CopyUnits(static_cast<const Py_UCS1*>(t.data), n, out);
            break;
        case PyUnicode_2BYTE_KIND:
            utf16::CopyUnits(static_cast<const Py_UCS2*>(t.data), n, out);
            break;
        default:
            utf16::CopyUnits(static_cast<const Py_UCS4*>(t.data), n, out);
            break;
        }
        return n;
    }
}

std::size_t WideUnitsOf(const utf16::StrText& t) {
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) return t.units;
    return t.length;
}

// The buffer behind *dest, as utf16::Destination, when a new one of `units` wide units fits.
wchar_t* WideDestination(wchar_t** dest, HostBuffer<wchar_t>& block, std::size_t units) {
    if (!*dest && !utf16::FitsHostBlock(units, sizeof(wchar_t))) return nullptr;
    return utf16::Destination(dest, block, units);
}

}  // namespace

namespace utils_ns {

PyObject* Lookup(Name name) {
    static PyObject* keys[3] = {};
    const int index = static_cast<int>(name);
    if (!keys[index]) {
        static const char* const spelled[3] = {"datetime", "Decimal", "UUID"};
        keys[index] = PyUnicode_InternFromString(spelled[index]);
        if (!keys[index]) return nullptr;
    }
    PyObject* module = PyState_FindModule(&utilsModule);
    PyRef imported;
    if (!module) {
        imported = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
        if (!imported) return nullptr;
        module = imported.get();  // sys.modules keeps it alive
    }
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), keys[index]);
    if (!value && !PyErr_Occurred())
        PyErr_Format(PyExc_AttributeError, "module 'utilsTarvoNative' has no attribute '%U'", keys[index]);
    return value;
}

}  // namespace utils_ns

PyObject* WideCharToPyString(const wchar_t* text, IMemoryManager*) {
    if (!text) Py_RETURN_NONE;
    PyObject* str = WideToStr(text, utf16::Length(text));
    if (!str) TARVO_TRACEBACK("utilsTarvoNative.WideCharToPyString");
    return str;
}

PyObject* WideCharToPyStringLen(const wchar_t* text, std::size_t lenBytes, IMemoryManager*) {
    // lenBytes is the size of the text's buffer, terminator included: never read past it.
    const std::size_t units = lenBytes / sizeof(wchar_t);
    if (!text || units == 0) Py_RETURN_NONE;
    PyObject* str = WideToStr(text, utf16::FirstZero(text, units - 1));
    if (!str) TARVO_TRACEBACK("utilsTarvoNative.WideCharToPyStringLen");
    return str;
}

int PyStringToWideChar(wchar_t** dest, PyObject* obj, IMemoryManager* alloc) {
    static const char* const kContext = "utilsTarvoNative.PyStringToWideChar";
    if (!dest) return 0;
    utf16::StrText text;
    if (!utf16::ViewStr(obj, &text)) {
        ReportUnraisable(kContext);
        return 0;
    }
    const std::size_t units = WideUnitsOf(text);
    if (units >= static_cast<std::size_t>(INT_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "text too long for wide text");
        ReportUnraisable(kContext);
        return 0;
    }
    HostBuffer<wchar_t> block(alloc);
    wchar_t* const out = WideDestination(dest, block, units + 1);
    if (!out) return 0;
    const std::size_t written = WriteWide(text, out, units);
    out[written] = 0;
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}

int PyStringToWideCharLen(wchar_t** dest, PyObject* obj, int maxChars, IMemoryManager* alloc) {
    if (!dest || maxChars < 1) return 0;
    utf16::StrText text;
    if (!utf16::ViewStr(obj, &text)) {
        ReportUnraisable("utilsTarvoNative.PyStringToWideCharLen");
        return 0;
    }
    const std::size_t limit = static_cast<std::size_t>(maxChars);
    HostBuffer<wchar_t> block(alloc);
    wchar_t* const out = WideDestination(dest, block, limit);
    if (!out) return 0;
    const std::size_t written = WriteWide(text, out, limit);
    if (written < limit) out[written] = 0;
    if (!*dest) *dest = block.release();
    return static_cast<int>(written);
}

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
    if (!utf16::FitsHostBlock(n, 1)) {
        PyErr_SetString(PyExc_OverflowError, "bytes too long for a host buffer");
        ReportUnraisable(kContext);
        return 0;
    }
    HostBuffer<char> block(alloc);
    char* const out = utf16::Destination(dest, block, n);
    if (!out) return 0;
    std::memcpy(out, view.buf, n);
    if (!*dest) *dest = block.release();
    return static_cast<int>(n);
}

extern "C" TARVO_EXPORT PyObject* PyInit_utilsTarvoNative(void) {
    PyRef module = PyRef::steal(PyModule_Create(&utilsModule));
    if (!module) return nullptr;
    if (!BindImport(module.get(), "datetime", nullptr, "datetime") ||
        !BindImport(module.get(), "decimal", "Decimal", "Decimal") ||
        !BindImport(module.get(), "uuid", "UUID", "UUID") ||
        !BindImport(module.get(), "locale", nullptr, "locale") ||
        !BindImport(module.get(), "logging", nullptr, "logging"))
        return nullptr;
    return module.release();
}
