/*
 * Trims, cuts and compares UTF-8 text. Trimming walks forward with decode and backward with
 * previous_start, and what it and prefix_chars answer are views into the caller's text, which must
 * outlive them. The decoder is lenient and does not check continuation bytes, so callers should
 * pass valid UTF-8.
 */
#include "core/text.hpp"

#include <cstdint>

namespace harlum::text {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at s[i]; returns its length (1 for a stray byte).
size_t decode(std::string_view s, size_t i, char32_t& out) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end is read as a single byte, so nothing past the end is touched.
    if (i + len > s.size()) len = 1;
    if (len == 1) {
        out = b;
        return 1;
    }
    // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F.
    char32_t c = b & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out = c;
    return len;
}

// Start of the character that ends just before `end`.
size_t previous_start(std::string_view s, size_t end) {
    // end must be above 0. The walk passes at most three continuation bytes, as many as a
    // character can have.
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        size_t n = decode(s, i, c);
        if (!is_white_space(c)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = previous_start(s, end);
        char32_t c;
        decode(s, start, c);
        if (!is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view prefix_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < s.size(); ++n) {
        char32_t c;
        // A count beyond the end stops at the end and gives the whole text.
        i += decode(s, i, c);
    }
    return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Comparing sizes first spares the two copies when they differ; lower-casing ASCII never
    // changes a size.
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace harlum::text
