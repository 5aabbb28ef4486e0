#pragma once
// Unicode helpers for recognised text: white space, letters and case by the Unicode tables, and
// UTF-8 that is always valid (invalid bytes become U+FFFD).
#include <string>
#include <string_view>
#include <vector>

namespace harlum::text {

std::u32string code_points(std::string_view utf8);
std::string utf8(std::u32string_view points);
// The text with every invalid byte sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

bool is_white_space(char32_t c);
// Alphabetic, or of a Number category.
bool is_alphanumeric(char32_t c);

// Full Unicode lower-casing.
std::string lower_case(std::string_view utf8);
std::string trim(std::string_view utf8);
// The words between runs of white space; no empty words.
std::vector<std::string> split_words(std::string_view utf8);

}  // namespace harlum::text
