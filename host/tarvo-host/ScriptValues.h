// Values of the script: host value copies, built from literals, shown, combined, sent back.
#pragma once

#include <ctime>
#include <string>

#include "Script.h"
#include "Variants.h"

namespace tarvohost {

// A value error of the script (adding a date to a string, dividing by zero); the interpreter
// reports it at the expression's position.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

HostValue FromLiteral(const Literal& literal);

// The host has one kind of number: whole values that fit 32 bits travel as I4, others as R8.
HostValue MakeNumber(double value);
HostValue MakeWholeNumber(int64_t value);
bool IsNumber(const HostValue& v);
HostValue MakeText(const std::string& utf8);

// How Message shows a value and how + turns it into text.
std::string ShowValue(const HostValue& v);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string Hex(const std::string& bytes);

// Calendar time as "YYYY-MM-DD hh:mm:ss"; fields outside the calendar are shown as they stand.
std::string CalendarText(const struct tm& t);

HostValue Negate(const HostValue& v);
HostValue Combine(const HostValue& lhs, char op, const HostValue& rhs);

// A record for the component with its text and bytes in blocks from the allocator; numbers
// as the host sends them (I4 or R8), every other value as it came.
tVariant ToRecord(IMemoryManager& alloc, const HostValue& v);

}  // namespace tarvohost
