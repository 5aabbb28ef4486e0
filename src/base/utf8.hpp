#pragma once
// UTF-8: the one decoder, validity check, repair and trim of the program. Free of other
// libraries, so the helper, which does not link the core library, builds the same rules
// (it compiles utf8.cpp).
#include <cstddef>
#include <string>
#include <string_view>

namespace harlum {

namespace utf8 {

// Decodes the sequence that starts at byte `i` of `s`. Returns its length and sets `cp`; returns
// 0 when it is invalid (overlong forms, surrogates, code points beyond U+10FFFF, a cut or broken
// sequence) and sets `bad` to the length of the maximal bad piece: the longest prefix a valid
// sequence could start with, at least one byte. Each such piece is one replacement character.
inline size_t decode(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char x = b(k);
        bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
        if (!ok) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (x & 0x3F);
    }
    return len;
}

}  // namespace utf8

// The length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when it is invalid.
inline size_t utf8_sequence_length(std::string_view s) {
    char32_t cp;
    size_t bad;
    return utf8::decode(s, 0, cp, bad);
}

// Text from outside (child processes, files, paths) as valid UTF-8: each maximal bad piece
// becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace harlum

namespace harlum::text {

bool is_valid_utf8(std::string_view s);

// Decodes the code point at `i` and moves `i` past it; a bad piece is U+FFFD.
inline char32_t next_code_point(std::string_view s, size_t& i) {
    char32_t cp;
    size_t bad = 1;
    size_t len = utf8::decode(s, i, cp, bad);
    if (len == 0) {
        i += bad;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// The Unicode White_Space property.
inline bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Without white space at both ends (or the end).
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace harlum::text
