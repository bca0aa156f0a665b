// Decoding and encoding single UTF-8 characters, for the lexer and the case folding.
#pragma once

#include <string>
#include <string_view>

namespace tarvohost {

// The character at byte i, advancing i past it. A malformed byte gives U+FFFD and advances
// one byte, so scanning always makes progress.
char32_t DecodeUtf8(std::string_view s, std::size_t& i);

void AppendUtf8(std::string& out, char32_t c);

}  // namespace tarvohost
