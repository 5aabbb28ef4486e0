#pragma once
// Small text helpers shared by the engine modules.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace harlum::text {

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Without white space at either end.
inline std::string trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

// Every occurrence of `from`, left to right; replaced text is not searched again.
inline void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

}  // namespace harlum::text
