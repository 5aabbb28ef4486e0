/*
 * Decodes UTF-8 into code points with ICU, works on those and encodes the result again. Trimming
 * and splitting share this path, so malformed input comes out of them as U+FFFD; lower-casing lets
 * ICU do both conversions. Text of pure ASCII takes a shortcut where no conversion is needed.
 */
#include "speech/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace harlum::text {

std::u32string code_points(std::string_view bytes) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    std::u32string out;
    out.reserve(static_cast<size_t>(s.length()));
    // ICU holds UTF-16, so a character above U+FFFF takes two units and i must advance by 2 to
    // skip its second half.
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

// Points are encoded as given, with no test for surrogates or values above U+10FFFF; those from
// code_points are already valid. Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string utf8(std::u32string_view points) {
    std::string out;
    out.reserve(points.size());
    for (char32_t c : points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string valid_utf8(std::string_view bytes) {
    // ASCII is valid as it stands; the first higher byte sends the whole text through decoding and
    // encoding. The loop variable is unsigned because a signed char would never reach 0x80.
    for (unsigned char c : bytes)
        if (c >= 0x80) return utf8(code_points(bytes));
    return std::string(bytes);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_isUAlphabetic(cp)) return true;
    auto type = u_charType(cp);
    // The number categories add what is not alphabetic, such as the digit 7 or the fraction ½.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower_case(std::string_view bytes) {
    bool ascii = true;
    for (unsigned char c : bytes) ascii = ascii && c < 0x80;
    std::string out;
    if (ascii) {
        out.assign(bytes);
        for (auto& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    // The root locale keeps the result independent of the user's language: under Turkish rules "I"
    // would become a dotless i.
    s.toLower(icu::Locale::getRoot());
    s.toUTF8String(out);
    return out;
}

std::string trim(std::string_view bytes) {
    auto points = code_points(bytes);
    size_t b = 0, e = points.size();
    while (b < e && is_white_space(points[b])) ++b;
    while (e > b && is_white_space(points[e - 1])) --e;
    // For a text of white space only, b has reached e and the result is empty.
    return utf8(std::u32string_view(points).substr(b, e - b));
}

std::vector<std::string> split_words(std::string_view bytes) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : code_points(bytes)) {
        if (is_white_space(c)) {
            if (!current.empty()) words.push_back(utf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last word has no white space after it to push it out.
    if (!current.empty()) words.push_back(utf8(current));
    return words;
}

}  // namespace harlum::text
