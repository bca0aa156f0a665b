// Building, copying and freeing tVariant records the way a host does.
#include "Variants.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "HostText.h"
#include "TrackingMemoryManager.h"

namespace {

// Builds tagged value records, puts them into words and moves their contents to the host. Records
// start from Zero, which clears the whole struct before one member is set, so members not written
// read as zero. Text and bytes are copied into blocks from the caller's allocator, and FreeVariant
// returns those blocks to it. CopyVariant turns a record into a HostValue that owns its data;
// TakeVariant does the same and then frees the record, checking pointer and length first when the
// allocator tracks its blocks. Describe and HostValue::describe share DescribeParts, so a live
// record and its copy are worded alike.
tVariant Zero(uint16_t vt) {
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.vt = vt;
    return v;
}

// The types that own an allocator block. Callers then use pstrVal and strLen for all three, PWSTR
// included, which relies on these sharing storage with pwstrVal and wstrLen.
bool HasBuffer(uint16_t vt) { return vt == VTYPE_PSTR || vt == VTYPE_PWSTR || vt == VTYPE_BLOB; }

// Pointer and length are set together and only after the block is granted, so a refusal leaves
// both zero.
tVariant MakeBytes(IMemoryManager& alloc, std::string_view bytes, uint16_t vt) {
    tVariant v = Zero(vt);
    void* p = nullptr;
    if (alloc.AllocMemory(&p, static_cast<unsigned long>(bytes.size())) && p) {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
        v.pstrVal = static_cast<char*>(p);
        v.strLen = static_cast<uint32_t>(bytes.size());
    }
    return v;
}

// Gives 0 to 15 for a digit in either case ('b' and 'B' give 11) and -1 for anything else, which
// ParseGuid takes as malformed.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes only the quote and the backslash; a line break in the text passes through as it is.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    char buf[4];
    // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended: 0xff prints as
    // "ff", not "ffffffff".
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Serves two callers: Describe passes null for text and bytes, so they are read through the
// record's pointers, while HostValue::describe passes its own copies because the pointer in its
// scalar is cleared. Only bounded numeric forms go through buf; text and bytes of any length are
// returned as strings.
std::string DescribeParts(uint16_t vt, const tVariant& v, const std::u16string* text, const std::string* bytes,
                          bool nullPointer) {
    char buf[96];
    std::string head = TypeName(vt);
    switch (vt) {
    case VTYPE_EMPTY:
    case VTYPE_NULL: return head;
    case VTYPE_I1: std::snprintf(buf, sizeof buf, " %d", int(v.i8Val)); break;
    case VTYPE_I2: std::snprintf(buf, sizeof buf, " %d", int(v.shortVal)); break;
    case VTYPE_I4:
    case VTYPE_INT:
    case VTYPE_ERROR:
    case VTYPE_HRESULT: std::snprintf(buf, sizeof buf, " %" PRId32, v.lVal); break;
    case VTYPE_UI1: std::snprintf(buf, sizeof buf, " %u", unsigned(v.ui8Val)); break;
    case VTYPE_UI2: std::snprintf(buf, sizeof buf, " %u", unsigned(v.ushortVal)); break;
    case VTYPE_UI4:
    case VTYPE_UINT: std::snprintf(buf, sizeof buf, " %" PRIu32, v.ulVal); break;
    case VTYPE_I8: std::snprintf(buf, sizeof buf, " %" PRId64, v.llVal); break;
    case VTYPE_UI8: std::snprintf(buf, sizeof buf, " %" PRIu64, v.ullVal); break;
    // Nine significant digits for a float, and seventeen for a double below, are enough to read
    // back the same value.
    case VTYPE_R4: std::snprintf(buf, sizeof buf, " %.9g", double(v.fltVal)); break;
    case VTYPE_R8:
    case VTYPE_DATE: std::snprintf(buf, sizeof buf, " %.17g", v.dblVal); break;
    case VTYPE_BOOL: return head + (v.bVal ? " true" : " false");
    case VTYPE_TM:
        // Widened: a library may hand back any int in the fields.
        std::snprintf(buf, sizeof buf, " %04lld-%02lld-%02d %02d:%02d:%02d", v.tmVal.tm_year + 1900LL,
                      v.tmVal.tm_mon + 1LL, v.tmVal.tm_mday, v.tmVal.tm_hour, v.tmVal.tm_min, v.tmVal.tm_sec);
        break;
    case VTYPE_CLSID: return head + " " + GuidText(v.IDVal);
    case VTYPE_PWSTR:
        // Tested before any access, so a null buffer prints as "null" and stays distinct from an
        // empty text, which prints as "".
        if (nullPointer) return head + " null";
        return head + " " + Quote(text ? FromHostText(*text) : FromHostText(v.pwstrVal, v.wstrLen));
    case VTYPE_PSTR:
    case VTYPE_BLOB:
        if (nullPointer) return head + " null";
        return head + " " + HexBytes(bytes ? *bytes : std::string(v.pstrVal, v.strLen));
    default: return head;
    }
    return head + buf;
}

}  // namespace

tVariant MakeEmpty() { return Zero(VTYPE_EMPTY); }
tVariant MakeNull() { return Zero(VTYPE_NULL); }
tVariant MakeOfType(uint16_t vt) { return Zero(vt); }

tVariant MakeI1(int8_t x) {
    tVariant v = Zero(VTYPE_I1);
    v.i8Val = x;
    return v;
}
tVariant MakeI2(int16_t x) {
    tVariant v = Zero(VTYPE_I2);
    v.shortVal = x;
    return v;
}
tVariant MakeI4(int32_t x) {
    tVariant v = Zero(VTYPE_I4);
    v.lVal = x;
    return v;
}
tVariant MakeI8(int64_t x) {
    tVariant v = Zero(VTYPE_I8);
    v.llVal = x;
    return v;
}
tVariant MakeUI1(uint8_t x) {
    tVariant v = Zero(VTYPE_UI1);
    v.ui8Val = x;
    return v;
}
tVariant MakeUI2(uint16_t x) {
    tVariant v = Zero(VTYPE_UI2);
    v.ushortVal = x;
    return v;
}
tVariant MakeUI4(uint32_t x) {
    tVariant v = Zero(VTYPE_UI4);
    v.ulVal = x;
    return v;
}
tVariant MakeUI8(uint64_t x) {
    tVariant v = Zero(VTYPE_UI8);
    v.ullVal = x;
    return v;
}
tVariant MakeR4(float x) {
    tVariant v = Zero(VTYPE_R4);
    v.fltVal = x;
    return v;
}
tVariant MakeR8(double x) {
    tVariant v = Zero(VTYPE_R8);
    v.dblVal = x;
    return v;
}
tVariant MakeBool(bool x) {
    tVariant v = Zero(VTYPE_BOOL);
    v.bVal = x;
    return v;
}
// Written through date, and MakeError through errCode, while DescribeParts prints dblVal and lVal
// for these types; the members have to share storage for the value to show.
tVariant MakeDate(double s) {
    tVariant v = Zero(VTYPE_DATE);
    v.date = s;
    return v;
}
tVariant MakeError(int32_t code) {
    tVariant v = Zero(VTYPE_ERROR);
    v.errCode = code;
    return v;
}

// Converts calendar numbers to the offsets struct tm uses: 2013 and month 5 become tm_year 113 and
// tm_mon 4, which DescribeParts adds back. The weekday, day of the year and daylight fields stay
// zero, and nothing is normalized.
tVariant MakeTm(int year, int month, int day, int hour, int minute, int second) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    // Saturated rather than overflowing for years and months no host writes.
    t.tm_year = static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(year) - 1900));
    t.tm_mon = static_cast<int>(std::max<long long>(INT_MIN, static_cast<long long>(month) - 1));
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return MakeTm(t);
}

tVariant MakeTm(const struct tm& t) {
    tVariant v = Zero(VTYPE_TM);
    v.tmVal = t;
    return v;
}

tVariant MakeString16(IMemoryManager& alloc, std::u16string_view units) {
    tVariant v = Zero(VTYPE_PWSTR);
    if (WCHAR_T* w = NewHostText(alloc, units)) {
        v.pwstrVal = w;
        v.wstrLen = static_cast<uint32_t>(units.size());
    }
    return v;
}

tVariant MakeString(IMemoryManager& alloc, std::string_view utf8) {
    // The converted text is a temporary that lives until the end of this return expression, so the
    // view is valid while MakeString16 copies it.
    return MakeString16(alloc, std::u16string_view(ToHostText(utf8)));
}

tVariant MakePstr(IMemoryManager& alloc, std::string_view bytes) { return MakeBytes(alloc, bytes, VTYPE_PSTR); }
tVariant MakeBlob(IMemoryManager& alloc, std::string_view bytes) { return MakeBytes(alloc, bytes, VTYPE_BLOB); }

tVariant MakeGuid(const GUID& g) {
    tVariant v = Zero(VTYPE_CLSID);
    v.IDVal = g;
    return v;
}

// Collects hex digits in pairs, hi holding the first digit of a pair or -1 between pairs. Dashes
// are skipped only at their four usual positions and are not required, so 32 bare digits parse
// too.
GUID ParseGuid(std::string_view text) {
    GUID g;
    std::memset(&g, 0, sizeof g);
    uint8_t bytes[16];
    std::size_t nb = 0;
    int hi = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-' && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
        const int d = HexDigit(c);
        // The nb test also stops a 33rd digit before it could lead to a write past the array.
        if (d < 0 || nb == 16) return GUID{};
        if (hi < 0) {
            hi = d;
        } else {
            bytes[nb++] = static_cast<uint8_t>(hi * 16 + d);
            hi = -1;
        }
    }
    // Rejects a text that is too short or ends in the middle of a pair.
    if (nb != 16 || hi >= 0) return GUID{};
    // Shifts build the number from its written order whatever the platform's byte order:
    // "00112233" gives 0x00112233. The casts keep a high first byte from shifting into the sign
    // bit of an int.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    return g;
}

tVariant MakeGuid(std::string_view text) { return MakeGuid(ParseGuid(text)); }

std::string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08" PRIx32 "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

void FreeVariant(IMemoryManager& alloc, tVariant& v) {
    if (HasBuffer(v.vt) && v.pstrVal) {
        void* p = v.pstrVal;
        alloc.FreeMemory(&p);
    }
    // With type and pointer cleared, a second call on the same record frees nothing.
    v = Zero(VTYPE_EMPTY);
}

std::string TypeName(uint16_t vt) {
    // Indexed by type code, so the order must follow the code values: names[22] is "PWSTR". The
    // table ends at 24, and code 25 gives "VT(25)".
    static const char* const names[] = {"EMPTY",     "NULL",  "I2",   "I4",      "R4",    "R8",   "DATE", "TM",  "PSTR",
                                        "INTERFACE", "ERROR", "BOOL", "VARIANT", "I1",    "UI1",  "UI2",  "UI4", "I8",
                                        "UI8",       "INT",   "UINT", "HRESULT", "PWSTR", "BLOB", "CLSID"};
    if (vt < sizeof names / sizeof names[0]) return names[vt];
    return "VT(" + std::to_string(vt) + ")";
}

std::string Describe(const tVariant& v) {
    return DescribeParts(v.vt, v, nullptr, nullptr, HasBuffer(v.vt) && v.pstrVal == nullptr);
}

std::string HostValue::utf8() const { return vt == VTYPE_PWSTR ? FromHostText(text) : std::string(); }

std::string HostValue::describe() const { return DescribeParts(vt, scalar, &text, &bytes, nullPointer); }

HostValue CopyVariant(const tVariant& v) {
    HostValue h;
    h.vt = v.vt;
    h.scalar = v;
    if (HasBuffer(v.vt)) {
        // The copy must not carry a pointer that dies with the record; the length member stays as
        // it was.
        h.scalar.pstrVal = nullptr;
        if (!v.pstrVal) {
            h.nullPointer = true;
        } else if (v.vt == VTYPE_PWSTR) {
            h.text.assign(v.pwstrVal, v.wstrLen);
        } else {
            h.bytes.assign(v.pstrVal, v.strLen);
        }
    }
    return h;
}

HostValue TakeVariant(IMemoryManager& alloc, tVariant& v) {
    // Only a tracking allocator can tell whether the pointer and length hold, so with another
    // allocator the record is copied as it stands.
    if (auto* tracking = dynamic_cast<TrackingMemoryManager*>(&alloc); tracking && HasBuffer(v.vt) && v.pstrVal) {
        if (!tracking->owns(v.pstrVal)) {
            // Copies an empty record of the same type instead, so nothing is read through the
            // unknown pointer; the result also has nullPointer set.
            HostValue h = CopyVariant(MakeOfType(v.vt));
            h.foreignPointer = true;
            FreeVariant(alloc, v);  // counted as an unknown free, not touched
            return h;
        }
        // blockSize is in bytes but a PWSTR length counts units: a 10-byte block holds 5 two-byte
        // units.
        const std::size_t unit = v.vt == VTYPE_PWSTR ? sizeof(WCHAR_T) : 1;
        const std::size_t fits = tracking->blockSize(v.pstrVal) / unit;
        if (v.strLen > fits) {
            // Shares the buffer with v and differs only in length, so it must not be freed itself;
            // v is freed below.
            tVariant cut = v;
            cut.strLen = static_cast<uint32_t>(fits);
            HostValue h = CopyVariant(cut);
            // Keeps the length the record claimed, while text or bytes hold just what fitted.
            h.scalar.strLen = v.strLen;
            h.lengthBeyondBlock = true;
            FreeVariant(alloc, v);
            return h;
        }
    }
    HostValue h = CopyVariant(v);
    FreeVariant(alloc, v);
    return h;
}
