/*
 * Turns UTF-8 into code points and back, and asks ICU for character classes and case mappings.
 * Splitting decodes the whole text, gathers each word as code points and encodes it again, so the
 * words are strings of their own and do not depend on the input. The functions share no state and
 * need no order of calls.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace harlum::unicode {

std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // Length 0 marks a byte that cannot start a character: a continuation byte, or 0xF8 and
        // above.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // ASCII needs its own case: the mask for length 1 would be 0x3F and turn "A" (0x41) into
        // 1.
        char32_t c = len == 1 ? b : (b & (0xFF >> (len + 1)));
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            // Only one byte is skipped, so the rest of a broken sequence is judged anew: E2 82 41
            // gives U+FFFD twice and then "A", where text::next_code_point gives it once.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += len;
    }
    return out;
}

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 2 and the low six
        // are 0x2C.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += encode(c);
    return out;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string to_lower(std::string_view s) {
    std::string out;
    // The root locale keeps the result the same for every user: "I" becomes "i" under a Turkish
    // locale too. The way through UTF-16 turns invalid bytes into U+FFFD.
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::vector<std::string> split_white_space(std::string_view s) {
    std::vector<std::string> words;
    std::u32string cur;
    for (char32_t c : decode(s)) {
        if (is_white_space(c)) {
            // An empty cur means the white space follows other white space or opens the text, so
            // no empty word is added.
            if (!cur.empty()) words.push_back(encode(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // The last word has no white space after it to close it.
    if (!cur.empty()) words.push_back(encode(cur));
    return words;
}

}  // namespace harlum::unicode
