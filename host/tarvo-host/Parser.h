// Parses host script text into statements, reporting errors with line and column.
#pragma once

#include <string_view>

#include "Script.h"

namespace tarvohost {

// How deep parentheses, signs, call arguments, operations and Try blocks may nest. Parsing,
// evaluating and freeing a script recurse as deep as it nests; past this a script is
// refused with a syntax error instead of running out of stack.
constexpr int kMaxNesting = 256;

struct ParseOptions {
    // Interactive mode: a bare expression is a statement that shows its value, and the
    // last statement needs no semicolon (as in files).
    bool allowBareExpressions = false;
};

// Throws SyntaxError.
Script ParseScript(std::string_view source, const ParseOptions& options = ParseOptions());

}  // namespace tarvohost
