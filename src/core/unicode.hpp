#pragma once
// Unicode-aware character classes and case mapping over UTF-8 text (ICU underneath).
#include <string>
#include <string_view>
#include <vector>

namespace harlum::unicode {

// The code points of valid UTF-8 (an invalid byte becomes U+FFFD).
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
std::string encode(char32_t c);

bool is_alphanumeric(char32_t c);  // Alphabetic, or a number (Nd, Nl, No)
bool is_white_space(char32_t c);   // the White_Space property

// Full case mapping of the whole text (a character may become several).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Splits at runs of Unicode white space; no empty words.
std::vector<std::string> split_white_space(std::string_view s);

}  // namespace harlum::unicode
