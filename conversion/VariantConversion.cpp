// Host value records (tVariant) <-> Python objects: the record functions of utilsTarvoNative.
#include "conversion/VariantConversion.h"

#include "conversion/FloatRounding.h"
#include "conversion/StrConvertors.h"
#include "conversion/UtilsNamespace.h"
#include "support/PyErrors.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// ---- record -> object --------------------------------------------------------------------

PyObject* DatetimeClass(const char* name) {
    // Lookup lends the module, so nothing is released here, while the attribute comes back as a
    // new reference that the callers hand to PyRef::steal.
    PyObject* module = utils_ns::Lookup(utils_ns::Name::Datetime);
    return module ? PyObject_GetAttrString(module, name) : nullptr;
}

// The number is passed on as seconds since the epoch, and with no time zone argument the standard
// class gives a naive local datetime. NaN or a value beyond its range raises, so the result is
// null.
PyObject* FromTimestamp(double seconds) {
    PyRef cls = PyRef::steal(DatetimeClass("datetime"));
    return cls ? PyObject_CallMethod(cls.get(), "fromtimestamp", "d", seconds) : nullptr;
}

// Undoes the offsets of struct tm, which counts years from 1900 and months from 0: tm_year 124
// with tm_mon 0 becomes 2024, 1. Ranges are left to the datetime constructor, so an all-zero tm
// raises because day 0 does not exist. The "L" codes read long long from the variable arguments,
// which is why the small fields are cast too.
PyObject* FromCalendarTime(const struct tm& t) {
    PyRef cls = PyRef::steal(DatetimeClass("datetime"));
    if (!cls) return nullptr;
    // Widened first: a year or month near the int limits must not overflow here.
    return PyObject_CallFunction(cls.get(), "LLLLLL", static_cast<long long>(t.tm_year) + 1900,
                                 static_cast<long long>(t.tm_mon) + 1, static_cast<long long>(t.tm_mday),
                                 static_cast<long long>(t.tm_hour), static_cast<long long>(t.tm_min),
                                 static_cast<long long>(t.tm_sec));
}

PyObject* FromGuid(const GUID& g) {
    PyObject* uuid = utils_ns::Lookup(utils_ns::Name::Uuid);
    if (!uuid) return nullptr;
    unsigned long long node = 0;
    // The last six bytes form a 48-bit number, most significant first: 0, 0, 0, 0, 1, 2 gives 1 *
    // 256 + 2 = 258. StoreUuid splits it in the same order.
    for (int i = 2; i < 8; ++i) node = node * 256 + g.Data4[i];
    // The casts match the format, as "k" reads an unsigned long and "K" an unsigned long long from
    // the variable arguments.
    PyRef fields = PyRef::steal(Py_BuildValue("(kkkkkK)", static_cast<unsigned long>(g.Data1),
                                              static_cast<unsigned long>(g.Data2), static_cast<unsigned long>(g.Data3),
                                              static_cast<unsigned long>(g.Data4[0]),
                                              static_cast<unsigned long>(g.Data4[1]), node));
    if (!fields) return nullptr;
    // The first positional parameter of uuid.UUID is the hex text, so the tuple has to go by
    // keyword. PyObject_Call wants a positional tuple even when it is empty.
    PyRef kwargs = PyRef::steal(PyDict_New());
    PyRef noArgs = PyRef::steal(PyTuple_New(0));
    if (!kwargs || !noArgs || PyDict_SetItemString(kwargs.get(), "fields", fields.get()) < 0) return nullptr;
    return PyObject_Call(uuid, noArgs.get(), kwargs.get());
}

PyObject* FromBytes(const char* p, uint32_t n) {
    if (!p) Py_RETURN_NONE;  // nothing to read
    // The bytes are copied, so the object does not depend on the host's buffer afterwards. A
    // length of 0 with a non-null pointer gives empty bytes, not None.
    return PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(n));
}

// The type code decides which union member is read. Codes without a case, such as VTYPE_EMPTY,
// VTYPE_NULL and VTYPE_INTERFACE, become None, so a null result is left to mean that an error is
// raised.
PyObject* Convert(const tVariant& v, IMemoryManager* alloc) {
    switch (v.vt) {
    case VTYPE_I2: return PyLong_FromLong(v.shortVal);
    case VTYPE_I4:
    case VTYPE_ERROR:
    case VTYPE_INT:
    case VTYPE_HRESULT: return PyLong_FromLong(v.lVal);
    case VTYPE_I1: return PyLong_FromLong(v.i8Val);
    case VTYPE_UI1: return PyLong_FromLong(v.ui8Val);
    case VTYPE_UI2: return PyLong_FromLong(v.ushortVal);
    case VTYPE_UI4:
    case VTYPE_UINT: return PyLong_FromUnsignedLong(v.ulVal);
    case VTYPE_I8: return PyLong_FromLongLong(v.llVal);
    case VTYPE_UI8: return PyLong_FromUnsignedLongLong(v.ullVal);
    case VTYPE_R4: return PyFloat_FromDouble(v.fltVal);
    case VTYPE_R8: return PyFloat_FromDouble(v.dblVal);
    case VTYPE_DATE: return FromTimestamp(v.date);
    case VTYPE_TM: return FromCalendarTime(v.tmVal);
    case VTYPE_PSTR:
    case VTYPE_BLOB: return FromBytes(v.pstrVal, v.strLen);
    case VTYPE_BOOL: {
        // Read as a byte: a host may put any non-zero byte there, which no bool may hold.
        unsigned char b = 0;
        // The flag lies at the start of the union, which starts the record, so the record's first
        // byte is the one to copy.
        std::memcpy(&b, &v, 1);
        return PyBool_FromLong(b != 0);
    }
    // The size is in bytes, two for each unit and two more: a wstrLen of 5 gives 12. The cast
    // comes before the multiplication, so with a 64-bit size_t a large length does not wrap at 32
    // bits.
    case VTYPE_PWSTR: return Sh_WideCharToPyStringLen(v.pwstrVal, alloc, 2 * static_cast<std::size_t>(v.wstrLen) + 2);
    case VTYPE_CLSID: return FromGuid(v.IDVal);
    default: Py_RETURN_NONE;
    }
}

// ---- object -> record --------------------------------------------------------------------

// Integer attribute `name` of obj within [lo, hi]; false with an error raised otherwise.
bool IntegerAttr(PyObject* obj, const char* name, long long lo, long long hi, long long* out) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(obj, name));
    if (!value) return false;
    int overflow = 0;
    // -1 is both a real value and the error mark, hence the PyErr_Occurred test. A number too big
    // for long long sets overflow without raising, so the range branch has to raise for it.
    const long long n = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    if (overflow || n < lo || n > hi) {
        PyErr_Format(PyExc_OverflowError, "%s field %s out of range", Py_TYPE(obj)->tp_name, name);
        return false;
    }
    *out = n;
    return true;
}

// A tm field from attribute `name` minus `offset`, within the range of int.
bool TmField(PyObject* obj, const char* name, long long offset, int* field) {
    long long n = 0;
    // The limits move with the offset so that the difference fits an int: for a year they are
    // -2147481748 to 2147485547, which become INT_MIN and INT_MAX after subtracting 1900.
    if (!IntegerAttr(obj, name, static_cast<long long>(INT_MIN) + offset, static_cast<long long>(INT_MAX) + offset, &n))
        return false;
    *field = static_cast<int>(n - offset);
    return true;
}

bool StoreDate(PyObject* obj, struct tm* t) {
    // The reverse of FromCalendarTime: March 2024 is stored as tm_year 124 and tm_mon 2. The &&
    // chain stops at the first failure, so no further attribute is read while an error is raised.
    return TmField(obj, "year", 1900, &t->tm_year) && TmField(obj, "month", 1, &t->tm_mon) &&
           TmField(obj, "day", 0, &t->tm_mday);
}

bool StoreTime(PyObject* obj, struct tm* t) {
    // Microseconds and the time zone have no place in the record and are dropped: 10:20:30.9 is
    // stored as 10:20:30.
    return TmField(obj, "hour", 0, &t->tm_hour) && TmField(obj, "minute", 0, &t->tm_min) &&
           TmField(obj, "second", 0, &t->tm_sec);
}

// A code 7 record of the date fields, the time fields or both; false with an error raised.
bool StoreCalendar(tVariant* var, PyObject* obj, bool date, bool time) {
    // Fields that are not asked for stay zero. A lone date therefore means midnight, and a lone
    // time has day 0, which the datetime constructor refuses if the record is converted back.
    struct tm t {};
    if ((date && !StoreDate(obj, &t)) || (time && !StoreTime(obj, &t))) return false;
    // The fields are gathered in a local first, so a failure halfway leaves the record as it was.
    var->tmVal = t;
    var->vt = VTYPE_TM;
    return true;
}

bool StoreUuid(PyObject* obj, GUID* g) {
    long long timeLow = 0, timeMid = 0, timeHi = 0, seqHi = 0, seqLow = 0;
    // Each limit is the width of the GUID member that receives the value, so the narrowing casts
    // below lose nothing.
    if (!IntegerAttr(obj, "time_low", 0, 0xFFFFFFFFLL, &timeLow) ||
        !IntegerAttr(obj, "time_mid", 0, 0xFFFF, &timeMid) ||
        !IntegerAttr(obj, "time_hi_version", 0, 0xFFFF, &timeHi) ||
        !IntegerAttr(obj, "clock_seq_hi_variant", 0, 0xFF, &seqHi) ||
        !IntegerAttr(obj, "clock_seq_low", 0, 0xFF, &seqLow))
        return false;
    PyRef nodeAttr = PyRef::steal(PyObject_GetAttrString(obj, "node"));
    if (!nodeAttr) return false;
    // The node is read as unsigned, where the error mark is the largest 64-bit value; it counts as
    // a failure only with an error raised.
    const unsigned long long node = PyLong_AsUnsignedLongLong(nodeAttr.get());
    if (node == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    g->Data1 = static_cast<uint32_t>(timeLow);
    g->Data2 = static_cast<uint16_t>(timeMid);
    g->Data3 = static_cast<uint16_t>(timeHi);
    g->Data4[0] = static_cast<uint8_t>(seqHi);
    g->Data4[1] = static_cast<uint8_t>(seqLow);
    // Shifts run 40, 32, down to 0, putting the highest byte first: 258 fills the six bytes with
    // 0, 0, 0, 0, 1, 2.
    for (int i = 0; i < 6; ++i) g->Data4[2 + i] = static_cast<uint8_t>(node >> (40 - 8 * i));
    return true;
}

// isinstance(obj, utilsTarvoNative.datetime.<className>); -1 with an error raised.
int IsDatetimeInstance(PyObject* obj, const char* className) {
    PyRef cls = PyRef::steal(DatetimeClass(className));
    return cls ? PyObject_IsInstance(obj, cls.get()) : -1;
}

// obj.__class__.__name__ == name; -1 with an error raised. Subclasses are told apart by name.
int ClassNameIs(PyObject* obj, const char* name) {
    PyRef cls = PyRef::steal(PyObject_GetAttrString(obj, "__class__"));
    if (!cls) return -1;
    PyRef clsName = PyRef::steal(PyObject_GetAttrString(cls.get(), "__name__"));
    if (!clsName) return -1;
    return PyUnicode_Check(clsName.get()) && PyUnicode_CompareWithASCIIString(clsName.get(), name) == 0;
}

int IsInstanceOf(PyObject* obj, utils_ns::Name name) {
    // Unlike the class in IsDatetimeInstance, this one is borrowed, so it must not be put in a
    // stealing PyRef.
    PyObject* cls = utils_ns::Lookup(name);
    return cls ? PyObject_IsInstance(obj, cls) : -1;
}

void StoreText(tVariant* var, PyObject* obj, IMemoryManager* alloc) {
    WCHAR_T* text = nullptr;
    const int units = Sh_PyStringToWideChar(obj, alloc, &text);
    // The pointer is stored whatever the count says, so a buffer that was handed over stays
    // reachable for VariantFree. A count of zero or below becomes length 0, and the code is still
    // VTYPE_PWSTR.
    var->pwstrVal = text;
    var->wstrLen = units > 0 ? static_cast<uint32_t>(units) : 0;
    var->vt = VTYPE_PWSTR;
}

void StoreBytes(tVariant* var, PyObject* obj, IMemoryManager* alloc) {
    char* bytes = nullptr;
    const int n = PyBytesCopy(&bytes, obj, alloc);
    var->pstrVal = bytes;
    var->strLen = n > 0 ? static_cast<uint32_t>(n) : 0;
    // Bytes are stored under this code whatever their source, so a VTYPE_PSTR record that became
    // bytes returns as VTYPE_BLOB.
    var->vt = VTYPE_BLOB;
}

// Fills the cleared record from obj; false with an error raised. The tests run in a fixed
// order (int before float, time before datetime); the first that matches decides. *carried
// becomes false for an object that no record carries.
bool Store(tVariant* var, PyObject* obj, IMemoryManager* alloc, bool* carried) {
    // Python's bool derives from int, so True is stored here as VTYPE_I4 with value 1, not as
    // VTYPE_BOOL.
    if (PyLong_Check(obj)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (n == -1 && PyErr_Occurred()) return false;
        // Integers are not widened to VTYPE_I8: 2147483647 is stored, 2147483648 raises. An 8-byte
        // host integer may thus convert to Python and fail on the way back.
        if (overflow || n < INT32_MIN || n > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
            return false;
        }
        var->lVal = static_cast<int32_t>(n);
        var->vt = VTYPE_I4;
        return true;
    }
    if (PyFloat_Check(obj)) {
        var->dblVal = PyFloat_AS_DOUBLE(obj);
        var->vt = VTYPE_R8;
        return true;
    }
    // The exact built-in types cannot be instances of the classes tested next.
    if (obj == Py_None) return true;
    if (PyUnicode_CheckExact(obj)) {
        StoreText(var, obj, alloc);
        return true;
    }
    if (PyBytes_CheckExact(obj) || PyByteArray_CheckExact(obj)) {
        StoreBytes(var, obj, alloc);
        return true;
    }

    PyObject* decimal = utils_ns::Lookup(utils_ns::Name::Decimal);
    if (!decimal) return false;
    // A rounded float comes back as a Decimal: read natively where it can be, as float() reads it.
    if (Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(decimal) && rounding::DecimalToDouble(obj, &var->dblVal)) {
        var->vt = VTYPE_R8;
        return true;
    }
    int is = PyObject_IsInstance(obj, decimal);
    if (is < 0) return false;
    if (is) {
        // Reached by Decimal subclasses and by values DecimalToDouble did not take. -1.0 is also a
        // legitimate result, so it is an error only when one is raised.
        const double d = PyFloat_AsDouble(obj);
        if (d == -1.0 && PyErr_Occurred()) return false;
        var->dblVal = d;
        var->vt = VTYPE_R8;
        return true;
    }
    if ((is = IsInstanceOf(obj, utils_ns::Name::Uuid)) < 0) return false;
    if (is) {
        GUID g{};
        if (!StoreUuid(obj, &g)) return false;
        var->IDVal = g;
        var->vt = VTYPE_CLSID;
        return true;
    }
    if ((is = IsDatetimeInstance(obj, "date")) < 0) return false;
    // datetime derives from date, so a datetime passes the isinstance test too. The name check
    // turns it down here and lets it reach the datetime test below; without it the time of day
    // would be lost.
    if (is && (is = ClassNameIs(obj, "date")) < 0) return false;
    if (is) return StoreCalendar(var, obj, true, false);
    if ((is = IsDatetimeInstance(obj, "time")) < 0) return false;
    // No name check here, so subclasses of time are stored as well, whereas a renamed subclass of
    // date or datetime matches none of these branches.
    if (is) return StoreCalendar(var, obj, false, true);
    if ((is = IsDatetimeInstance(obj, "datetime")) < 0) return false;
    if (is && (is = ClassNameIs(obj, "datetime")) < 0) return false;
    if (is) return StoreCalendar(var, obj, true, true);
    // Exact str, bytes and bytearray objects were stored earlier, so what matches from here on is
    // a subclass of one of them.
    if (PyUnicode_Check(obj)) {
        StoreText(var, obj, alloc);
        return true;
    }
    if (PyBytes_Check(obj) || PyByteArray_Check(obj)) {
        StoreBytes(var, obj, alloc);
        return true;
    }
    *carried = false;
    return true;  // anything else stays empty, which is no error
}

}  // namespace

PyObject* Variant2Object(const tVariant* var, IMemoryManager* alloc) {
    if (!var) Py_RETURN_NONE;
    // On failure the exception stays raised for the caller to handle, unlike in Object2Variant,
    // which reports it and leaves none.
    PyObject* result = Convert(*var, alloc);
    if (!result) TARVO_TRACEBACK("utilsTarvoNative.Variant2Object");
    return result;
}

Stored Object2Variant(tVariant* var, PyObject* obj, IMemoryManager* alloc) {
    if (!var) return Stored::Value;
    // Old contents are overwritten, not freed: a record that still owns a buffer must go through
    // VariantFree first. Zeroing also sets the code to VTYPE_EMPTY, which is how a null object or
    // None ends up as an empty record.
    std::memset(var, 0, sizeof *var);
    bool carried = true;
    if (!obj) return Stored::Value;
    if (Store(var, obj, alloc, &carried)) return carried ? Stored::Value : Stored::NotCarried;
    // Only the steps before text and bytes can fail, so no buffer is attached here.
    std::memset(var, 0, sizeof *var);
    ReportUnraisable("utilsTarvoNative.Object2Variant");
    return Stored::Failed;
}

PyObject* VarArr2ObjList(const tVariant* arr, long count, IMemoryManager* alloc) {
    if (!arr || count == 0) Py_RETURN_NONE;
    // A negative count gives an empty list, while a count of 0 or a null array has already given
    // None.
    const Py_ssize_t n = count < 0 ? 0 : static_cast<Py_ssize_t>(count);
    PyRef list = PyRef::steal(PyList_New(n));
    if (!list) {
        TARVO_TRACEBACK("utilsTarvoNative.VarArr2ObjList");
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = Variant2Object(arr + i, alloc);
        if (!item) {
            TARVO_TRACEBACK("utilsTarvoNative.VarArr2ObjList");
            // Dropping the unfinished list releases the items stored so far; slots not yet filled
            // are null, which list deallocation accepts.
            return nullptr;
        }
        // The macro takes over the reference to item, so it is not released here.
        PyList_SET_ITEM(list.get(), i, item);
    }
    return list.release();
}

void VariantFree(tVariant* var, IMemoryManager* alloc) {
    if (!var || !alloc) return;
    // The code has to be checked before the pointer is read, because in other records the same
    // bytes hold a number, a date or a GUID.
    if (var->vt != VTYPE_PSTR && var->vt != VTYPE_PWSTR && var->vt != VTYPE_BLOB) return;
    // The pointer members of codes 8, 22 and 23 share the record's first bytes.
    void* block = var->pstrVal;
    if (!block) return;
    alloc->FreeMemory(&block);
    // Whatever FreeMemory leaves in the pointer goes back into the record. The code and the length
    // keep their values, so the record is not an empty one afterwards.
    var->pstrVal = static_cast<char*>(block);
}
