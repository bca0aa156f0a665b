// A DataFrame's JSON text in one pass: the str is made once at a size no text of the columns can
// pass (strings measured exactly, numbers at their widest), of the width its widest character
// needs, written in place and cut to what was written. No Python object is made per value and
// no Python code runs while it is written.
#include "conversion/JsonFrameText.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

enum class Kind : char {
    Int = 'i',
    UInt = 'u',
    Float = 'f',
    Bool = 'b',
    Micros = 'M',
    Str = 's',
    Text = 't',
};

// The widest text of one value of a kind of fixed width.
constexpr std::size_t kWidestInt = 20;     // -9223372036854775808, 18446744073709551615
constexpr std::size_t kWidestFloat = 24;   // -2.2250738585072014e-308
constexpr std::size_t kWidestBool = 5;     // false
constexpr std::size_t kWidestMicros = 28;  // "9999-12-31T23:59:59.999999"

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr int64_t kMissingMicros = INT64_MIN;  // NaT

// A buffer held for as long as the writer reads it.
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;

    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
};

// One column as the writer reads it: a buffer of numbers or a list of str (and None), and the
// rows it has no value in, where it says.
struct Column {
    Kind kind = Kind::Text;
    PyRef values;
    HeldBuffer numbers;
    PyObject** items = nullptr;  // the list's, for Str and Text
    HeldBuffer gaps;
    const unsigned char* gap = nullptr;  // gaps' bools, when the column has them
};

// Whether a buffer's struct format is one of `codes` in the machine's own order and size.
bool FormatIs(const char* format, const char* codes) {
    if (!format) return false;
    if (*format == '@' || *format == '=') ++format;
    return format[0] && !format[1] && std::strchr(codes, format[0]);
}

bool TakeBuffer(HeldBuffer* buffer, PyObject* exporter, std::size_t index, Py_ssize_t rows, const char* codes,
                Py_ssize_t itemSize) {
    if (PyObject_GetBuffer(exporter, &buffer->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
    buffer->held = true;
    const Py_buffer& v = buffer->view;
    if (v.ndim != 1 || v.shape[0] != rows || v.itemsize != itemSize || !FormatIs(v.format, codes)) {
        PyErr_Format(PyExc_TypeError, "json_frame_text: column %zu is not %zd values of format '%s' (got '%s')", index,
                     rows, codes, v.format ? v.format : "B");
        return false;
    }
    return true;
}

bool TakeList(Column* column, std::size_t index, Py_ssize_t rows) {
    PyObject* list = column->values.get();
    if (!PyList_CheckExact(list) || PyList_GET_SIZE(list) != rows) {
        PyErr_Format(PyExc_TypeError, "json_frame_text: column %zu is not a list of %zd values", index, rows);
        return false;
    }
    // A tuple of them: a buffer exporter of a later column may run Python code that changes the list.
    column->values = PyRef::steal(PyList_AsTuple(list));
    if (!column->values) return false;
    column->items = PySequence_Fast_ITEMS(column->values.get());
    const bool gaps = column->kind == Kind::Str;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        PyObject* item = column->items[r];
        if (PyUnicode_CheckExact(item) || (gaps && item == Py_None)) continue;
        PyErr_Format(PyExc_TypeError, "json_frame_text: column %zu holds %s at row %zd", index, Py_TYPE(item)->tp_name,
                     r);
        return false;
    }
    return true;
}

bool TakeValues(Column* column, PyObject* kind, std::size_t index, Py_ssize_t rows) {
    const Py_UCS4 code = PyUnicode_GET_LENGTH(kind) == 1 ? PyUnicode_READ_CHAR(kind, 0) : 0;
    column->kind = static_cast<Kind>(code < 0x80 ? code : 0);
    PyObject* values = column->values.get();
    switch (column->kind) {
    case Kind::Int:
    case Kind::Micros: return TakeBuffer(&column->numbers, values, index, rows, "lq", 8);
    case Kind::UInt: return TakeBuffer(&column->numbers, values, index, rows, "LQ", 8);
    case Kind::Float: return TakeBuffer(&column->numbers, values, index, rows, "d", 8);
    case Kind::Bool: return TakeBuffer(&column->numbers, values, index, rows, "?", 1);
    case Kind::Str:
    case Kind::Text: return TakeList(column, index, rows);
    }
    PyErr_Format(PyExc_ValueError, "json_frame_text: column %zu has no kind %R", index, kind);
    return false;
}

bool TakeColumn(PyObject* plan, Column* column, std::size_t index, Py_ssize_t rows) {
    PyObject* kind = nullptr;
    PyObject* values = nullptr;
    PyObject* gaps = nullptr;
    if (!PyTuple_Check(plan) || !PyArg_ParseTuple(plan, "UO|O", &kind, &values, &gaps)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "json_frame_text: column %zu is not a (kind, values[, gaps]) tuple", index);
        return false;
    }
    column->values = PyRef::borrow(values);
    if (!TakeValues(column, kind, index, rows)) return false;
    if (!gaps) return true;
    if (!TakeBuffer(&column->gaps, gaps, index, rows, "?", 1)) return false;
    column->gap = static_cast<const unsigned char*>(column->gaps.view.buf);
    return true;
}

// The largest character a str's width allows: the output must have the width of its widest
// input, as a str of a needlessly wide kind is not equal to the same text in the right one.
Py_UCS4 WidthOf(PyObject* s) {
    if (PyUnicode_IS_ASCII(s)) return 0x7F;
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return 0xFF;
    case PyUnicode_2BYTE_KIND: return 0xFFFF;
    default: return 0x10FFFF;
    }
}

// The short escapes JSON has, and 0 for a control character written as \u00XX.
char ShortEscape(Py_UCS4 c) {
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
    }
}

bool NeedsEscape(Py_UCS4 c) { return c < 0x20 || c == '"' || c == '\\'; }

template <typename In>
std::size_t EscapedLength(const In* s, Py_ssize_t n) {
    std::size_t length = static_cast<std::size_t>(n) + 2;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (NeedsEscape(s[i])) length += ShortEscape(s[i]) ? 1 : 5;
    return length;
}

std::size_t EscapedLength(PyObject* s) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return EscapedLength(PyUnicode_1BYTE_DATA(s), n);
    case PyUnicode_2BYTE_KIND: return EscapedLength(PyUnicode_2BYTE_DATA(s), n);
    default: return EscapedLength(PyUnicode_4BYTE_DATA(s), n);
    }
}

// Room for the text, growing by checked sums: a frame whose text cannot be a str is a
// MemoryError, never a wrapped size.
class Room {
public:
    bool Add(std::size_t units) {
        if (units > kMost - total_) return false;
        total_ += units;
        return true;
    }
    bool AddEach(std::size_t units, Py_ssize_t count) {
        const auto n = static_cast<std::size_t>(count);
        return units == 0 || n <= (kMost - total_) / units ? Add(units * n) : false;
    }
    std::size_t total() const { return total_; }

private:
    static constexpr std::size_t kMost = static_cast<std::size_t>(PY_SSIZE_T_MAX);
    std::size_t total_ = 0;
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian), after Howard Hinnant's algorithm.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto ofEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    const unsigned dayOfYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    *month = shifted < 10 ? shifted + 3 : shifted - 9;
    *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

template <typename Ch>
class FrameWriter {
public:
    explicit FrameWriter(Ch* out) : start_(out), out_(out) {}
    std::size_t written() const { return static_cast<std::size_t>(out_ - start_); }

    void Ascii(const char* s) {
        while (*s) *out_++ = static_cast<Ch>(*s++);
    }
    void Ascii(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) *out_++ = static_cast<Ch>(s[i]);
    }
    void Put(char c) { *out_++ = static_cast<Ch>(c); }

    // A str's characters as they stand (a key, or a value's JSON text).
    void Raw(PyObject* s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: Copy(PyUnicode_1BYTE_DATA(s), n); break;
        case PyUnicode_2BYTE_KIND: Copy(PyUnicode_2BYTE_DATA(s), n); break;
        default: Copy(PyUnicode_4BYTE_DATA(s), n); break;
        }
    }

    // A str as a JSON string, escaped as the standard library's encoder escapes it when it
    // writes beyond ASCII (ensure_ascii=False): quotes, backslashes and control characters only.
    void Escaped(PyObject* s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        Put('"');
        switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: CopyEscaped(PyUnicode_1BYTE_DATA(s), n); break;
        case PyUnicode_2BYTE_KIND: CopyEscaped(PyUnicode_2BYTE_DATA(s), n); break;
        default: CopyEscaped(PyUnicode_4BYTE_DATA(s), n); break;
        }
        Put('"');
    }

    void Int(int64_t v) {
        // The magnitude as unsigned, so that the smallest int64 has one too.
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (v < 0) Put('-');
        UInt(magnitude);
    }
    void UInt(uint64_t v) {
        char digits[20];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) *out_++ = static_cast<Ch>(digits[--n]);
    }

    // repr(float), as the standard library writes a float; false with MemoryError raised.
    bool Float(double v) {
        if (!std::isfinite(v)) {
            Ascii("null", 4);
            return true;
        }
        char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!text) return false;
        Ascii(text);
        PyMem_Free(text);
        return true;
    }

    // A datetime as "YYYY-MM-DDThh:mm:ss[.ffffff]" in quotes; false with ValueError raised for
    // a year the form has no four digits for.
    bool Micros(int64_t micros) {
        if (micros == kMissingMicros) {
            Ascii("null", 4);
            return true;
        }
        int64_t days = micros / kMicrosPerDay;
        int64_t inDay = micros % kMicrosPerDay;
        if (inDay < 0) {
            inDay += kMicrosPerDay;
            --days;
        }
        int64_t year = 0;
        unsigned month = 0, day = 0;
        CivilFromDays(days, &year, &month, &day);
        if (year < 1 || year > 9999) {
            PyErr_Format(PyExc_ValueError, "json_frame_text: the year %lld has no place in a host date",
                         static_cast<long long>(year));
            return false;
        }
        const int64_t seconds = inDay / kMicrosPerSecond, fraction = inDay % kMicrosPerSecond;
        Put('"');
        Digits(static_cast<uint64_t>(year), 4);
        Put('-');
        Digits(month, 2);
        Put('-');
        Digits(day, 2);
        Put('T');
        Digits(static_cast<uint64_t>(seconds / 3600), 2);
        Put(':');
        Digits(static_cast<uint64_t>(seconds / 60 % 60), 2);
        Put(':');
        Digits(static_cast<uint64_t>(seconds % 60), 2);
        if (fraction) {
            Put('.');
            Digits(static_cast<uint64_t>(fraction), 6);
        }
        Put('"');
        return true;
    }

    // The value of row r of a column; false with an error raised.
    bool Value(const Column& c, Py_ssize_t r) {
        if (c.gap && c.gap[r]) {
            Ascii("null", 4);
            return true;
        }
        const void* numbers = c.numbers.view.buf;
        switch (c.kind) {
        case Kind::Int: Int(static_cast<const int64_t*>(numbers)[r]); return true;
        case Kind::UInt: UInt(static_cast<const uint64_t*>(numbers)[r]); return true;
        case Kind::Float: return Float(static_cast<const double*>(numbers)[r]);
        case Kind::Bool:
            if (static_cast<const unsigned char*>(numbers)[r])
                Ascii("true", 4);
            else
                Ascii("false", 5);
            return true;
        case Kind::Micros: return Micros(static_cast<const int64_t*>(numbers)[r]);
        case Kind::Str:
            if (c.items[r] == Py_None)
                Ascii("null", 4);
            else
                Escaped(c.items[r]);
            return true;
        case Kind::Text: Raw(c.items[r]); return true;
        }
        return true;
    }

private:
    template <typename In>
    void Copy(const In* s, Py_ssize_t n) {
        if (sizeof(In) == sizeof(Ch)) {
            std::memcpy(out_, s, static_cast<std::size_t>(n) * sizeof(Ch));
            out_ += n;
        } else {
            for (Py_ssize_t i = 0; i < n; ++i) *out_++ = static_cast<Ch>(s[i]);
        }
    }

    template <typename In>
    void CopyEscaped(const In* s, Py_ssize_t n) {
        static const char hex[] = "0123456789abcdef";
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = s[i];
            if (!NeedsEscape(c)) {
                *out_++ = static_cast<Ch>(c);
                continue;
            }
            Put('\\');
            if (const char e = ShortEscape(c)) {
                Put(e);
            } else {
                Ascii("u00", 3);
                Put(hex[c >> 4]);
                Put(hex[c & 0xF]);
            }
        }
    }

    void Digits(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i, v /= 10) out_[i] = static_cast<Ch>('0' + v % 10);
        out_ += width;
    }

    Ch* start_;
    Ch* out_;
};

template <typename Ch>
bool WriteFrame(Ch* out, PyObject* keys, const Column* columns, std::size_t count, Py_ssize_t rows, bool asColumns,
                std::size_t* written) {
    FrameWriter<Ch> w(out);
    if (asColumns) {
        w.Ascii("{\"columns\":[");
        for (std::size_t j = 0; j < count; ++j) {
            if (j) w.Put(',');
            w.Raw(PyTuple_GET_ITEM(keys, j));
        }
        w.Ascii("],\"data\":{");
        for (std::size_t j = 0; j < count; ++j) {
            if (j) w.Put(',');
            w.Raw(PyTuple_GET_ITEM(keys, j));
            w.Ascii(":[", 2);
            for (Py_ssize_t r = 0; r < rows; ++r) {
                if (r) w.Put(',');
                if (!w.Value(columns[j], r)) return false;
            }
            w.Put(']');
        }
        w.Ascii("}}", 2);
    } else {
        w.Put('[');
        for (Py_ssize_t r = 0; r < rows; ++r) {
            w.Ascii(r ? ",{" : "{");
            for (std::size_t j = 0; j < count; ++j) {
                if (j) w.Put(',');
                w.Raw(PyTuple_GET_ITEM(keys, j));
                w.Put(':');
                if (!w.Value(columns[j], r)) return false;
            }
            w.Put('}');
        }
        w.Put(']');
    }
    *written = w.written();
    return true;
}

// The room every column's values need at most, and the widest character among them.
bool Measure(const Column& c, Py_ssize_t rows, Room* room, Py_UCS4* widest) {
    switch (c.kind) {
    case Kind::Int:
    case Kind::UInt: return room->AddEach(kWidestInt, rows);
    case Kind::Float: return room->AddEach(kWidestFloat, rows);
    case Kind::Bool: return room->AddEach(kWidestBool, rows);
    case Kind::Micros: return room->AddEach(kWidestMicros, rows);
    case Kind::Str:
    case Kind::Text:
        for (Py_ssize_t r = 0; r < rows; ++r) {
            PyObject* s = c.items[r];
            if (s == Py_None) {
                if (!room->Add(4)) return false;
                continue;
            }
            if (!room->Add(c.kind == Kind::Str ? EscapedLength(s) : static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))))
                return false;
            const Py_UCS4 w = WidthOf(s);
            if (w > *widest) *widest = w;
        }
        return true;
    }
    return true;
}

}  // namespace

PyObject* JsonFrameText(PyObject*, PyObject* args) {
    PyObject* keys = nullptr;
    PyObject* pairs = nullptr;
    Py_ssize_t rows = 0;
    int asColumns = 0;
    if (!PyArg_ParseTuple(args, "O!O!np:json_frame_text", &PyList_Type, &keys, &PyList_Type, &pairs, &rows, &asColumns))
        return nullptr;
    const Py_ssize_t count = PyList_GET_SIZE(keys);
    if (PyList_GET_SIZE(pairs) != count || rows < 0) {
        PyErr_SetString(PyExc_ValueError, "json_frame_text: one column per key, and rows not below 0");
        return nullptr;
    }
    // Tuples of them: taking a column's buffer may run Python code, which must not change what
    // is read after it.
    PyRef keyTuple = PyRef::steal(PyList_AsTuple(keys)), pairTuple = PyRef::steal(PyList_AsTuple(pairs));
    if (!keyTuple || !pairTuple) return nullptr;
    keys = keyTuple.get();
    pairs = pairTuple.get();
    const auto n = static_cast<std::size_t>(count);
    // No C++ exception may leave for the interpreter: a failed allocation is a MemoryError.
    std::unique_ptr<Column[]> columns(new (std::nothrow) Column[n]);
    if (!columns) return PyErr_NoMemory();
    Room room;
    Py_UCS4 widest = 0x7F;
    // The frame's own punctuation, generously: brackets, braces, colons and commas.
    bool fits = room.Add(32) && room.AddEach(2 * n + 4, rows) && room.AddEach(8, count);
    for (std::size_t j = 0; fits && j < n; ++j) {
        PyObject* key = PyTuple_GET_ITEM(keys, j);
        if (!PyUnicode_CheckExact(key)) {
            PyErr_Format(PyExc_TypeError, "json_frame_text: key %zu is %s, not str", j, Py_TYPE(key)->tp_name);
            return nullptr;
        }
        const Py_UCS4 w = WidthOf(key);
        if (w > widest) widest = w;
        const auto keyLength = static_cast<std::size_t>(PyUnicode_GET_LENGTH(key));
        if (!TakeColumn(PyTuple_GET_ITEM(pairs, j), &columns[j], j, rows)) return nullptr;
        fits = room.AddEach(keyLength, rows) && room.AddEach(keyLength, 2) && Measure(columns[j], rows, &room, &widest);
    }
    if (!fits) return PyErr_NoMemory();

    PyRef text = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(room.total()), widest));
    if (!text) return nullptr;
    std::size_t written = 0;
    bool done = false;
    switch (PyUnicode_KIND(text.get())) {
    case PyUnicode_1BYTE_KIND:
        done = WriteFrame(PyUnicode_1BYTE_DATA(text.get()), keys, columns.get(), n, rows, asColumns, &written);
        break;
    case PyUnicode_2BYTE_KIND:
        done = WriteFrame(PyUnicode_2BYTE_DATA(text.get()), keys, columns.get(), n, rows, asColumns, &written);
        break;
    default:
        done = WriteFrame(PyUnicode_4BYTE_DATA(text.get()), keys, columns.get(), n, rows, asColumns, &written);
        break;
    }
    if (!done) return nullptr;
    PyObject* cut = text.release();
    const int resized = PyUnicode_Resize(&cut, static_cast<Py_ssize_t>(written));
    text = PyRef::steal(cut);  // the same str when the resize failed, else the cut one
    if (resized < 0) return nullptr;
    return text.release();
}
