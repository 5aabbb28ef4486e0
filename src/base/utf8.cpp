/*
 * Checks, repairs and trims UTF-8 by the decoding rules of the header. The repair runs the
 * validity check first, so a valid text is simply copied. The trims answer views into the caller's
 * text, which must outlive them.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace harlum {

std::string to_valid_utf8(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        size_t bad = 1;
        size_t len = utf8::decode(bytes, i, cp, bad);
        if (len == 0) {
            // One mark stands for the whole bad piece: in E2 82 41 the cut sequence E2 82 gives a
            // single U+FFFD, and reading goes on at "A".
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace harlum

namespace harlum::text {

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            // Skip ASCII eight bytes at a time: most text is mostly ASCII.
            if (i + 8 <= s.size()) {
                std::uint64_t w;
                std::memcpy(&w, s.data() + i, 8);
                // Tests the top bit of all eight bytes at once, so the byte order of w does not
                // matter.
                if (!(w & 0x8080808080808080ull)) {
                    i += 8;
                    continue;
                }
            }
            ++i;
            continue;
        }
        char32_t cp;
        size_t bad;
        size_t len = utf8::decode(s, i, cp, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_end(std::string_view s) {
    // Walk forward so multi-byte spaces are recognised; remember where the last non-space ended.
    size_t end = 0, i = 0;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        if (!is_space(c)) end = i;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t at = i;
        if (!is_space(next_code_point(s, i))) {
            // Decoding has moved i past the first visible character, so it goes back to its start.
            // In a text of white space alone, i ends at the size and trim_end gets an empty view.
            i = at;
            break;
        }
    }
    return trim_end(s.substr(i));
}

}  // namespace harlum::text
