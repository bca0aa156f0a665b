// Splits host script text into tokens with their positions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Script.h"

namespace tarvohost {

struct Token {
    enum class Kind { Identifier, Number, String, Date, Punct, End };
    Kind kind = Kind::End;
    Pos pos;
    std::string text;  // Identifier, Number: as written; Punct: the character
    Literal literal;   // Number, String, Date: the value
};

// Throws SyntaxError at the offending character.
std::vector<Token> Tokenize(std::string_view source);

}  // namespace tarvohost
