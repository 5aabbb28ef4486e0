#pragma once
// ASCII-only classes and case for keys, names and numbers that are stored or typed: the C
// library's versions follow the user's locale, and under a Turkish one "I" does not lower to "i".
#include <cstddef>
#include <string_view>

namespace harlum::text {
constexpr bool ascii_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_is_alpha(char c) { return ascii_is_upper(c) || ascii_is_lower(c); }
constexpr bool ascii_is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_alnum(char c) { return ascii_is_alpha(c) || ascii_is_digit(c); }
constexpr bool ascii_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char ascii_lower_char(char c) { return ascii_is_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ascii_upper_char(char c) { return ascii_is_lower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }
// Equal when the texts differ at most in the case of ASCII letters.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}
}  // namespace harlum::text
