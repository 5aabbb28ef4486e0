/*
 * Walks UTF-8 text one code point at a time to classify, split, count, cut and re-case it.
 * Decoding goes through next_code_point, which turns each bad piece into U+FFFD; counting and
 * cutting only look for lead bytes, so they expect valid UTF-8. Functions that answer views point
 * into the caller's text, which must outlive them. Lower-casing has a fast path of its own and
 * leaves the special cases to ICU, while upper-casing goes to ICU each time. No state is kept
 * between calls.
 */
#include "base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>

#include <cstring>

namespace harlum::text {

// The value is not checked, so the caller must pass a Unicode scalar value: a surrogate would be
// encoded as it stands and give invalid UTF-8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 shows the split: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give
        // 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t code_point_before(std::string_view s, size_t i) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, then decodes forward. In
    // "aé" with i = 3, start goes from 2 to 1 and the answer is U+00E9.
    size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return next_code_point(s, start);
}

size_t next_space(std::string_view s, size_t i) {
    while (i < s.size()) {
        // next_code_point moves i past the character, so its start is kept first: the answer is
        // where the white space begins, not where it ends.
        size_t at = i;
        if (is_space(next_code_point(s, i))) return at;
    }
    return s.size();
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return is_alphabetic(c) || (c >= '0' && c <= '9');
    if (is_alphabetic(c)) return true;
    // Numbers outside the Alphabetic property need their category: U+00BD (one half) is no letter
    // but counts as an other number.
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        if (at == std::string_view::npos) break;
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    // The piece after the last separator is added even when it is empty, so n separators give n +
    // 1 pieces: "a,b," gives "a", "b" and "".
    out.push_back(s.substr(start));
    return out;
}

bool next_line(std::string_view s, size_t& pos, std::string_view& line) {
    // A line feed at the very end starts no further line: after "a\n" has been read, pos is 2, the
    // size, and the next call answers false. Empty lines in between are still given.
    if (pos >= s.size()) return false;
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    line = s.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Without a line feed this is size + 1, so callers must not use pos as an offset into s before
    // checking it.
    pos = end + 1;
    return true;
}

std::string joined_lines(std::string_view s, size_t max_chars, const std::function<std::string_view(std::string_view)>& pick) {
    std::string joined;
    size_t pos = 0;
    // Bytes are compared first because a text never has more characters than bytes, which spares
    // the count while the text is short. The line that passes the limit goes in whole, and
    // take_chars cuts it at the end.
    std::string_view line;
    // Once past the limit the rest would be cut anyway.
    while ((joined.size() <= max_chars || char_count(joined) <= max_chars) && next_line(s, pos, line)) {
        auto shown = pick(line);
        if (shown.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += shown;
    }
    return std::string(take_chars(joined, max_chars));
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    // start is the byte where the current word began, or npos between words, so a run of white
    // space gives no empty piece.
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t at = i;
        char32_t c = next_code_point(s, i);
        if (is_space(c)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    // A word that reaches the end of the text has no white space after it to close it.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

// Counts the steps from white space into a word, which gives the same number as
// split_whitespace(s).size() without building the pieces.
size_t count_words(std::string_view s) {
    size_t words = 0, i = 0;
    bool in_word = false;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        bool space;
        if (b < 0x80) {
            // The same ASCII set as in is_space; the two must stay equal, or the count would part
            // from split_whitespace.
            space = b == ' ' || (b >= 0x09 && b <= 0x0D);
            ++i;
        } else {
            space = is_space(next_code_point(s, i));
        }
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

size_t byte_offset_of_char(std::string_view s, size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Exactly n characters lie before this lead byte, so it starts character n, counted
            // from 0: in "aéb", n = 2 gives byte 3.
            if (seen == n) return i;
            ++seen;
        }
    }
    return s.size();
}

std::string_view take_chars(std::string_view s, size_t n) { return s.substr(0, byte_offset_of_char(s, n)); }

namespace {

// A character that breaks a line or moves to a tab stop: in a one-line name it stands for a gap.
bool breaks_line(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Characters a text can hold without anything being drawn for them: the format and filler
// characters that fonts leave empty (Unicode's default-ignorable ones, among them the zero-width
// characters, soft hyphen, variation selectors, tags and the Hangul fillers) and the braille blank.
bool draws_nothing(char32_t c) {
    return c == 0xAD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

}  // namespace

std::string without_controls(std::string_view s) {
    auto unseen = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    bool gap = false;
    while (i < s.size()) {
        char32_t c = next_code_point(s, i);
        // "Line1\r\nLine2" reads as two words, not as "Line1Line2".
        if (breaks_line(c)) {
            if (!gap) out += ' ';
            gap = true;
            continue;
        }
        // Must come after the line-break test: the ranges in unseen also hold 0x09 to 0x0D and
        // U+0085, and dropping those here would join the words around them. gap is left as it is,
        // so a control character between two line breaks does not bring a second space.
        if (unseen(c)) continue;
        append_utf8(out, c);
        gap = false;
    }
    return out;
}

bool is_blank(char32_t c) { return is_space(c) || draws_nothing(c); }

// Bad bytes decode to U+FFFD, which is not blank, so a text that holds them counts as showing
// something.
bool shows_nothing(std::string_view s) {
    size_t i = 0;
    while (i < s.size())
        if (!is_blank(next_code_point(s, i))) return false;
    return true;
}

std::string_view trim_blank(std::string_view s) {
    // start equal to the size means no visible character has been met yet; end is the byte after
    // the last one met. Blanks between visible characters therefore stay, and a text of blanks
    // alone leaves end at 0 and gives an empty view.
    size_t i = 0, start = s.size(), end = 0;
    while (i < s.size()) {
        size_t at = i;
        if (!is_blank(next_code_point(s, i))) {
            if (start == s.size()) start = at;
            end = i;
        }
    }
    return start < end ? s.substr(start, end - start) : std::string_view();
}

std::string_view cut_name(std::string_view s, size_t max_chars) {
    constexpr size_t kMaxNameBytes = 200;
    s = take_chars(s, max_chars);
    if (s.size() <= kMaxNameBytes) return s;
    // s[cut] is the first byte left out. If it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte: 80 three-byte characters are 240 bytes, byte
    // 200 lies inside the one that starts at 198, and 198 bytes are kept.
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

namespace {

// U+0130 is the one character whose full lower case is longer (i and a combining dot).
bool has_dotted_capital_i(std::string_view s) { return s.find("\xC4\xB0") != std::string_view::npos; }

// edits may be null. When given, ICU notes in it which byte ranges of the source became which
// ranges of the result, for source_char_of_lowered to read.
std::string icu_lower(std::string_view s, icu::Edits* edits) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: lower-casing must not depend on the user's language.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, edits, status);
    // If ICU fails, the text comes back unchanged, so callers get no sign of the failure.
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
    std::string out;
    to_lower_into(s, out);
    return out;
}

void to_lower_into(std::string_view s, std::string& out) {
    // Full lower-casing equals the simple one-to-one mapping except for U+0130 and a final
    // capital sigma (U+03A3); texts without them, nearly all, take the fast path.
    if (has_dotted_capital_i(s) || s.find("\xCE\xA3") != std::string_view::npos) {
        // The one-to-one mapping would turn U+0130 into a plain i and each capital sigma into
        // U+03C3; ICU adds the combining dot and picks U+03C2 at the end of a word.
        out = icu_lower(s, nullptr);
        return;
    }
    out.clear();
    out.resize(s.size());
    size_t i = 0, o = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out[o++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            ++i;
            continue;
        }
        size_t at = i;
        char32_t c = next_code_point(s, i);
        char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        // The source bytes are copied rather than encoded again, so invalid bytes, which decode to
        // U+FFFD, pass through unchanged.
        if (lower == c) {
            std::memcpy(out.data() + o, s.data() + at, i - at);
            o += i - at;
        } else {
            std::string enc;
            append_utf8(enc, lower);
            if (o + enc.size() > out.size()) out.resize(out.size() + enc.size() + 16);
            std::memcpy(out.data() + o, enc.data(), enc.size());
            o += enc.size();
        }
    }
    out.resize(o);
}

size_t source_char_of_lowered(std::string_view s, std::string_view lowered, size_t lowered_offset) {
    // Only U+0130 changes the number of characters; without it, character counts agree.
    if (!has_dotted_capital_i(s)) return char_count(lowered.substr(0, lowered_offset));
    // The text is lower-cased once more just to get the edits. In "İx" the lowered x is at byte 3,
    // after an i and a two-byte dot; that maps back to source byte 2 and so to character 1, where
    // counting the lowered characters would give 2.
    icu::Edits edits;
    icu_lower(s, &edits);
    UErrorCode status = U_ZERO_ERROR;
    auto it = edits.getCoarseIterator();
    int32_t source = it.sourceIndexFromDestinationIndex(static_cast<int32_t>(lowered_offset), status);
    // The fallback count is one too high for each U+0130 that lies wholly before the offset.
    if (U_FAILURE(status) || source < 0) return char_count(lowered.substr(0, lowered_offset));
    return char_count(s.substr(0, static_cast<size_t>(source)));
}

// There is no one-to-one shortcut here, since full upper-casing can lengthen a text: "ß" becomes
// "SS".
std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    // The byte count is an upper limit for the number of code points, so the loop never
    // reallocates.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

std::string from_code_points(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Every byte of a multi-byte character is 0x80 or above, so none can be mistaken for A-Z and
    // the text stays valid UTF-8.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty()) return;
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes takes four letters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four groups of six from the top: "Man" is 0x4D616E,
        // whose first group is 19, the letter T, and the whole is "TWFu".
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One byte left gives two letters and "==", two bytes give three letters and "=". The missing
    // bits are zero: "M" becomes "TQ==".
    if (size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace harlum::text
