// The host's value record and the scalar types that cross the add-in boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Host text unit: always 16 bits (UTF-16), whatever the width of wchar_t.
typedef char16_t WCHAR_T;

#ifdef _WIN32
#include <guiddef.h>
#else
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
#endif

// Type codes of tVariant::vt.
enum TYPEVAR : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_NULL = 1,
    VTYPE_I2 = 2,
    VTYPE_I4 = 3,
    VTYPE_R4 = 4,
    VTYPE_R8 = 5,
    VTYPE_DATE = 6,
    VTYPE_TM = 7,
    VTYPE_PSTR = 8,
    VTYPE_INTERFACE = 9,
    VTYPE_ERROR = 10,
    VTYPE_BOOL = 11,
    VTYPE_VARIANT = 12,
    VTYPE_I1 = 13,
    VTYPE_UI1 = 14,
    VTYPE_UI2 = 15,
    VTYPE_UI4 = 16,
    VTYPE_I8 = 17,
    VTYPE_UI8 = 18,
    VTYPE_INT = 19,
    VTYPE_UINT = 20,
    VTYPE_HRESULT = 21,
    VTYPE_PWSTR = 22,
    VTYPE_BLOB = 23,
    VTYPE_CLSID = 24,
};

struct tVariant {
    union {
        int8_t i8Val;
        int16_t shortVal;
        int32_t lVal;
        int32_t intVal;
        uint32_t uintVal;
        int64_t llVal;
        uint8_t ui8Val;
        uint16_t ushortVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t errCode;
        int32_t hRes;
        float fltVal;
        double dblVal;
        bool bVal;
        char chVal;
        double date;
        GUID IDVal;
        struct tm tmVal;
        struct {
            void* pInterfaceVal;
            GUID InterfaceID;
        };
        struct {
            char* pstrVal;
            uint32_t strLen;
        };
        struct {
            WCHAR_T* pwstrVal;
            uint32_t wstrLen;
        };
    };
    uint32_t cbElements;
    uint16_t vt;
};

// The record's layout is what the host of each platform compiled: parameter arrays are stepped
// by sizeof(tVariant), and the host reads the members at these offsets.
//
//                        size  align  strLen, wstrLen, InterfaceID  cbElements  vt   struct tm
//   Linux x86-64          64     8              8                    56        60     56
//   Linux i386            52     4              4                    44        48     44
//   Windows x86 (32-bit)  48     8              4                    40        44     36
//
// The union's members all start at 0; its size is that of struct tm. glibc's tm adds tm_gmtoff
// and tm_zone to the nine int fields, the Windows tm has only the nine. 64-bit members (double,
// int64_t) are aligned to 8 in records on Windows x86 but to 4 by the System V i386 ABI, so the
// Windows union is padded from 36 to 40 bytes and the record from 46 to 48.
static_assert(sizeof(WCHAR_T) == 2 && sizeof(TYPEVAR) == 2, "host text units and type codes are 16 bits");
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
static_assert(offsetof(tVariant, pwstrVal) == 0 && offsetof(tVariant, pstrVal) == 0 &&
                  offsetof(tVariant, pInterfaceVal) == 0 && offsetof(tVariant, tmVal) == 0 &&
                  offsetof(tVariant, IDVal) == 0 && offsetof(tVariant, dblVal) == 0,
              "the value union starts the record");
#if defined(__linux__) && defined(__x86_64__)
static_assert(sizeof(struct tm) == 56, "glibc's struct tm is 56 bytes on Linux x86-64");
static_assert(sizeof(tVariant) == 64 && alignof(tVariant) == 8, "tVariant must be 64 bytes on Linux x86-64");
static_assert(offsetof(tVariant, strLen) == 8 && offsetof(tVariant, wstrLen) == 8 &&
                  offsetof(tVariant, InterfaceID) == 8,
              "a length or interface id follows an 8-byte pointer on Linux x86-64");
static_assert(offsetof(tVariant, cbElements) == 56 && offsetof(tVariant, vt) == 60,
              "element count and type code follow the union on Linux x86-64");
#elif defined(__linux__) && defined(__i386__)
static_assert(sizeof(struct tm) == 44, "glibc's struct tm is 44 bytes on Linux i386");
static_assert(sizeof(tVariant) == 52 && alignof(tVariant) == 4, "tVariant must be 52 bytes on Linux i386");
static_assert(offsetof(tVariant, strLen) == 4 && offsetof(tVariant, wstrLen) == 4 &&
                  offsetof(tVariant, InterfaceID) == 4,
              "a length or interface id follows a 4-byte pointer on Linux i386");
static_assert(offsetof(tVariant, cbElements) == 44 && offsetof(tVariant, vt) == 48,
              "element count and type code follow the union on Linux i386");
#elif defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(struct tm) == 36, "the Windows struct tm is 36 bytes");
static_assert(sizeof(tVariant) == 48 && alignof(tVariant) == 8, "tVariant must be 48 bytes on 32-bit Windows");
static_assert(offsetof(tVariant, strLen) == 4 && offsetof(tVariant, wstrLen) == 4 &&
                  offsetof(tVariant, InterfaceID) == 4,
              "a length or interface id follows a 4-byte pointer on 32-bit Windows");
static_assert(offsetof(tVariant, cbElements) == 40 && offsetof(tVariant, vt) == 44,
              "element count and type code follow the padded union on 32-bit Windows");
#endif
