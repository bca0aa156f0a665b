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

// Parameter arrays are stepped by sizeof(tVariant); hosts of each platform agree on it.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(tVariant) == 48, "tVariant must be 48 bytes on 32-bit Windows");
#elif defined(__linux__) && defined(__x86_64__)
static_assert(sizeof(tVariant) == 64, "tVariant must be 64 bytes on Linux x86-64");
#endif
static_assert(offsetof(tVariant, pwstrVal) == 0, "the value union starts the record");
