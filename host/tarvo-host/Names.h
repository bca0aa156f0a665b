// Identifier matching as the host script language does it: case-insensitive, English or Russian.
#pragma once

#include <string>
#include <string_view>

namespace tarvohost {

// Lower-cases ASCII and Cyrillic letters of a UTF-8 text; other characters stay. Ё and е stay
// distinct, as the host keeps them.
std::string FoldCase(std::string_view utf8);

enum class Keyword {
    None,
    True,
    False,
    Undefined,
    Message,
    AddIn,
    Try,
    Except,
    EndTry,
    ErrorDescription,
};

// The keyword an identifier spells in either language, or Keyword::None.
Keyword KeywordOf(std::string_view identifier);

// The English spelling, for messages.
const char* KeywordName(Keyword k);

}  // namespace tarvohost
