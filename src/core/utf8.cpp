/*
 * Repairs byte strings into valid UTF-8 and trims ASCII white space off text. The repair walks the
 * input from the front, copying each sequence that passes a full check and replacing what fails.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace harlum {
namespace {

// The length of the valid sequence at the start of `s`, or 0 when it is invalid.
size_t valid_sequence(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return 1;
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > s.size()) return 0;
    std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogates and values past U+10FFFF are refused: C0 80 decodes to 0, below
    // the 0x80 that two bytes must reach.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t len = valid_sequence(bytes);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is dropped, so that the next valid character is found: E2 82 41 gives
            // two U+FFFD and then A.
            len = 1;
        } else {
            out.append(bytes.substr(0, len));
        }
        bytes.remove_prefix(len);
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(kSpace);
    return text.substr(start, end - start + 1);
}

}  // namespace harlum
