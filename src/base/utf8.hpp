#pragma once
// Text from outside (child processes, files) as valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace harlum {

// The length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when it is
// invalid (overlong forms, surrogates and code points beyond U+10FFFF included). Inline so the
// helper, which does not link the core library, reads text by the same rule.
inline size_t utf8_sequence_length(std::string_view s) {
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
    constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Each invalid byte sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Without white space (blank, tab, line breaks) at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace harlum
