// Building, copying and freeing tVariant records the way a host does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "IMemoryManager.h"
#include "tVariant.h"

// Scalar records: every byte not named is zero.
tVariant MakeEmpty();
tVariant MakeNull();
tVariant MakeI1(int8_t v);
tVariant MakeI2(int16_t v);
tVariant MakeI4(int32_t v);
tVariant MakeI8(int64_t v);
tVariant MakeUI1(uint8_t v);
tVariant MakeUI2(uint16_t v);
tVariant MakeUI4(uint32_t v);
tVariant MakeUI8(uint64_t v);
tVariant MakeR4(float v);
tVariant MakeR8(double v);
tVariant MakeBool(bool v);
tVariant MakeDate(double secondsSince1970);
tVariant MakeError(int32_t code);
// Any type code with a zero value (for codes 25 and above, or odd ones).
tVariant MakeOfType(uint16_t vt);

// Code 7 from calendar fields as people write them (year 2013, month 1..12).
tVariant MakeTm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
tVariant MakeTm(const struct tm& t);

// Code 22: a zero-terminated copy in a block from the allocator, wstrLen = units without the
// terminator. A refused block gives code 22 with a null pointer and length 0.
tVariant MakeString(IMemoryManager& alloc, std::string_view utf8);
tVariant MakeString16(IMemoryManager& alloc, std::u16string_view units);
// Code 8 (PSTR) and code 23 (BLOB): the bytes in a block from the allocator, length in
// bytes; a refused block gives a null pointer and length 0.
tVariant MakePstr(IMemoryManager& alloc, std::string_view bytes);
tVariant MakeBlob(IMemoryManager& alloc, std::string_view bytes);

// Code 24. Data1..Data3 are numbers (stored in platform order), Data4 the last 8 bytes.
tVariant MakeGuid(const GUID& g);
// From the usual text form "00112233-4455-6677-8899-aabbccddeeff" (as uuid.UUID prints it);
// a malformed text gives the zero GUID.
tVariant MakeGuid(std::string_view text);
GUID ParseGuid(std::string_view text);
std::string GuidText(const GUID& g);

// Frees the buffer of a code 8, 22 or 23 record through the allocator and sets the record to
// code 0 with every byte zero. Other codes are only cleared.
void FreeVariant(IMemoryManager& alloc, tVariant& v);

// A one-line human-readable form, e.g. `I4 42`, `PWSTR "abc"`, `TM 2013-05-17 10:20:30`.
std::string Describe(const tVariant& v);
// Name of a type code ("EMPTY", "I4", "PWSTR", ...; "VT(99)" for unknown ones).
std::string TypeName(uint16_t vt);

// A host-side copy of a record: owns its text and bytes, no pointer into anyone's memory.
struct HostValue {
    uint16_t vt = VTYPE_EMPTY;
    tVariant scalar{};         // the record with its pointer member cleared
    std::u16string text;       // code 22: the wstrLen units
    std::string bytes;         // codes 8 and 23: the strLen bytes
    bool nullPointer = false;  // code 8/22/23 arrived with a null pointer
    // TakeVariant from a TrackingMemoryManager: the length ran past the block (copy cut to it)
    // or the pointer was not one of its live blocks.
    bool lengthBeyondBlock = false;
    bool foreignPointer = false;

    bool isEmpty() const { return vt == VTYPE_EMPTY; }
    std::string utf8() const;  // code 22 text as UTF-8; "" otherwise
    int32_t i4() const { return scalar.lVal; }
    double r8() const { return scalar.dblVal; }
    bool boolean() const { return scalar.bVal; }
    std::string describe() const;
};

// Copies a record without touching its buffers.
HostValue CopyVariant(const tVariant& v);
// Copies a record the host now owns, then frees its buffer through the allocator (code 0).
// With a TrackingMemoryManager the copy never reads past the block it checks the pointer for.
HostValue TakeVariant(IMemoryManager& alloc, tVariant& v);
