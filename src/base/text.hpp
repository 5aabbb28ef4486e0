#pragma once
// Unicode text helpers: character classes, splitting and case mapping (UTF-8 decoding, checks
// and trimming are in utf8.hpp, which this includes).
// Character counts are code points; white space is the Unicode White_Space property.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"  // decoding, validity, is_space, trim

namespace harlum::text {

void append_utf8(std::string& out, char32_t c);
// The code point that ends just before byte `i` (> 0) of valid UTF-8.
char32_t code_point_before(std::string_view s, size_t i);
// The offset of the first white space at or after `i`, else the size.
size_t next_space(std::string_view s, size_t i);

bool is_alphabetic(char32_t c);
// Alphabetic or numeric (decimal digits, letter numbers and other numbers).
bool is_alphanumeric(char32_t c);

// The pieces between every `sep` (an empty text gives one empty piece).
std::vector<std::string_view> split(std::string_view s, char sep);
// The line at `pos`, without its line feed and a carriage return before it; moves `pos` past
// it. False when no line is left.
bool next_line(std::string_view s, size_t& pos, std::string_view& line);
// The lines that `pick` keeps (it answers the text to show, empty to skip), joined by one space
// and cut to `max_chars` characters.
std::string joined_lines(std::string_view s, size_t max_chars, const std::function<std::string_view(std::string_view)>& pick);
// The pieces between runs of white space.
std::vector<std::string_view> split_whitespace(std::string_view s);
size_t count_words(std::string_view s);

size_t char_count(std::string_view s);
// The first `n` characters.
std::string_view take_chars(std::string_view s, size_t n);
// A file name made from user text: at most `max_chars` characters and at most 200 bytes, cut at a
// character boundary (a name of 80 four-byte characters would pass the file system's 255 bytes).
std::string_view cut_name(std::string_view s, size_t max_chars = 80);
// Text for a name without what a name must not hold unseen: control characters (C0, DEL, C1)
// and the marks that turn the direction of text (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069), with which "bill<U+202E>gpj.exe" shows as "billexe.jpg". A run of line breaks
// and tabs (U+0085, U+2028 and U+2029 among them) becomes one space, so the words on either side
// stay apart. Invalid UTF-8 becomes U+FFFD.
std::string without_controls(std::string_view s);
// Whether a character takes no visible shape: white space, and the characters drawn as nothing
// (zero-width and other format characters, variation selectors, tags, the Hangul fillers U+115F,
// U+1160, U+3164 and U+FFA0, the braille blank U+2800).
bool is_blank(char32_t c);
// Whether every character of the text is blank (true for the empty text): a name made of them
// shows as nothing.
bool shows_nothing(std::string_view s);
// Without blank characters at both ends.
std::string_view trim_blank(std::string_view s);
// Byte offset of character `n` (the size when the text is shorter).
size_t byte_offset_of_char(std::string_view s, size_t n);

// Full Unicode lower-casing, independent of the user's locale.
std::string to_lower(std::string_view s);
// The same into `out`, whose capacity is reused.
void to_lower_into(std::string_view s, std::string& out);
// For a byte offset in `lowered` (to_lower(s)), the index of the character of `s` it came from.
size_t source_char_of_lowered(std::string_view s, std::string_view lowered, size_t lowered_offset);

}  // namespace harlum::text

namespace harlum::text {

// Lower-cases ASCII letters only (identifiers, file names, digests).
std::string ascii_lower(std::string_view s);
// Standard base64 (RFC 4648, with padding) of the bytes.
std::string base64(std::string_view bytes);
// Replaces every occurrence of `from`, left to right; replaced text is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// Full Unicode upper-casing, independent of the user's locale.
std::string to_upper(std::string_view s);
// The code points of valid UTF-8, and back.
std::u32string code_points(std::string_view s);
std::string from_code_points(std::u32string_view s);

}  // namespace harlum::text
