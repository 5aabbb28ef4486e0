#include "look_alikes.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace trellick {
namespace {

// Below this a word is read unsurely: clean identifiers read at 0.85 and more.
constexpr float kDoubted = 0.8f;
// An identifier: six letters and digits or more, two letters among them. A version number
// ("0.1p12") or a name such as "bzip2" on a page of prose is read so often unsurely that checking
// it would double such a page's cost, for nothing.
constexpr std::ptrdiff_t kShortest = 6, kLetters = 2;
// Two readings' boxes of one word cover nearly the same pixels.
constexpr double kSamePlace = 0.6;
// A reading whose letters fall in with their neighbours' kind is taken a little less sure.
constexpr float kLittleLess = 0.05f;

bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Letters and digits mixed, as an identifier's are.
bool mixed(const std::string& text) {
    return std::ranges::count_if(text, alnum) >= kShortest && std::ranges::any_of(text, digit) &&
           std::ranges::count_if(text, [](char c) { return alnum(c) && !digit(c); }) >= kLetters;
}

bool doubted(const OcrWord& word) { return word.turn == 0 && word.confidence < kDoubted && mixed(word.text); }

// Marks a recogniser takes for one another.
constexpr std::array<std::string_view, 7> kLookAlike{"1lIi|!]", "0OoDQ", "83B", "6bG", "5Ss", "2Zz", "ceo"};
bool look_alike(char a, char b) {
    return std::ranges::any_of(kLookAlike, [&](std::string_view group) {
        return group.find(a) != std::string_view::npos && group.find(b) != std::string_view::npos;
    });
}

// Whether the character at `i` falls in with the letters and digits beside it: a digit beside a
// digit or beside neither (the 3 of "UInt32"), a letter beside no digit. A 1 before letters
// ("1ibcob") does not, nor an l before digits ("l6.17"), nor an i between a letter and a digit
// ("cmsUInti6Number"): an amount never takes a letter in.
bool fits(const std::string& text, size_t i) {
    bool letter_beside = false, digit_beside = false;
    for (size_t j : {i - 1, i + 1})
        if (j < text.size() && alnum(text[j])) (digit(text[j]) ? digit_beside : letter_beside) = true;
    return digit(text[i]) ? digit_beside || !letter_beside : !digit_beside;
}

double shared_area(const OcrWord& a, const OcrWord& b) {
    const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x), h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool same_place(const OcrWord& a, const OcrWord& b) {
    const double shared = shared_area(a, b), both = a.w * a.h + b.w * b.h - shared;
    return both > 0 && shared >= kSamePlace * both;
}

// Whether `other` is `word` read again but for letters that look alike, and is to be taken.
bool better_look_alike(const OcrWord& word, const OcrWord& other) {
    const std::string &ours = word.text, &theirs = other.text;
    if (other.turn != word.turn || ours.size() != theirs.size() || ours == theirs) return false;
    bool falls_in = false;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        // Never a letter beside a digit (an amount keeps its digits) nor a digit among letters
        // only: what comes in falls in with its neighbours.
        if (!look_alike(ours[i], theirs[i]) || !fits(theirs, i)) return false;
        if (!fits(ours, i)) falls_in = true;
    }
    return other.confidence >= word.confidence || (falls_in && other.confidence + kLittleLess >= word.confidence);
}

// Whether `shorter` is `text` with one glyph (a character of up to four bytes) left out.
bool one_glyph_less(std::string_view text, std::string_view shorter) {
    if (shorter.size() >= text.size() || text.size() - shorter.size() > 4) return false;
    size_t front = 0, back = 0;
    while (front < shorter.size() && text[front] == shorter[front]) ++front;
    while (back < shorter.size() - front && text[text.size() - 1 - back] == shorter[shorter.size() - 1 - back]) ++back;
    return front + back == shorter.size();
}

// Whether `other` reads once the glyph `word` read twice, in one of its two cases.
bool reads_once(const OcrWord& word, const OcrWord& other) {
    return other.turn == word.turn && one_glyph_less(word.text, other.text) && std::ranges::find(word.read_once, other.text) != word.read_once.end();
}

}  // namespace

bool doubts_look_alikes(const OcrResult& reading) {
    return std::ranges::any_of(reading.lines, [](const OcrLine& line) { return std::ranges::any_of(line.words, doubted); });
}

namespace {

size_t take_from(OcrResult& rows, const OcrResult& laid_out, bool look_alikes) {
    size_t changed = 0;
    for (auto& line : rows.lines) {
        size_t before = changed;
        for (auto& word : line.words) {
            if (!doubted(word) || (!look_alikes && word.read_once.empty())) continue;
            const OcrWord* match = nullptr;
            size_t at_place = 0;
            for (const auto& other_line : laid_out.lines)
                for (const auto& other : other_line.words)
                    if (same_place(word, other)) match = &other, ++at_place;
            if (at_place != 1 || !(reads_once(word, *match) || (look_alikes && better_look_alike(word, *match)))) continue;
            word.text = match->text;
            word.confidence = match->confidence;
            word.read_once.clear();
            ++changed;
        }
        if (changed == before) continue;
        retext(line);
    }
    return changed;
}

}  // namespace

size_t take_look_alikes(OcrResult& rows, const OcrResult& laid_out) { return take_from(rows, laid_out, true); }

size_t take_glyphs_read_once(OcrResult& rows, const OcrResult& laid_out) { return take_from(rows, laid_out, false); }

}  // namespace trellick
