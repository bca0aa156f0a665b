// Text helpers of the settings and of the choice of Python they make.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// `s` without white space at either end.
inline std::string_view Trim(std::string_view s) {
    constexpr const char* kSpace = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// `s` in double quotes, as the one-line reports show names and values.
inline std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace settings
