// Text of values and host text for trace lines, independent of the C runtime's locale.
#pragma once

#include <string>

#include "Variants.h"

namespace tarvohost {

// `I4 42`, `R8 0.1`, `PWSTR "abc"`. Numbers are written the same whatever locale the
// component sets with SetLocale.
std::string TraceValue(const HostValue& v);
std::string TraceValue(const tVariant& v);
// A quoted text, with quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& utf8);
// A boolean answer of a call: `true` or `false`.
inline const char* TraceAnswer(bool r) { return r ? "true" : "false"; }

}  // namespace tarvohost
