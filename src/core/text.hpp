#pragma once
// Small UTF-8 text helpers shared by the features.
#include <string>
#include <string_view>

namespace harlum::text {

// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The first `count` characters (Unicode scalar values) of valid UTF-8; never splits a character.
std::string_view prefix_chars(std::string_view s, size_t count);

// Lower-case ASCII A-Z only.
std::string ascii_lower(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace harlum::text
