// Parses host script text into statements, reporting errors with line and column.
#pragma once

#include <string_view>

#include "Script.h"

namespace tarvohost {

struct ParseOptions {
    // Interactive mode: a bare expression is a statement that shows its value, and the
    // last statement needs no semicolon (as in files).
    bool allowBareExpressions = false;
};

// Throws SyntaxError.
Script ParseScript(std::string_view source, const ParseOptions& options = ParseOptions());

}  // namespace tarvohost
