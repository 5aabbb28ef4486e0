#include "word_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace trellick {
namespace {

// A space the recogniser left inside a word is at least this share of the ordinary spaces of its
// line and of the page (a line's spaces vary a little with the letters either side of them), and
// this many times as wide as the gaps between the letters of words, plus a pixel: a letter's gap
// never comes near a space in a proportional face.
constexpr double kSpaceShare = 0.85;
constexpr double kLetterGaps = 2.5;
// Fewer ordinary spaces than these, on a line or on the page, say too little of how wide its
// spaces are (a figure's scraps, a table's header of one word a cell).
constexpr size_t kLineSpacesToTell = 2;
constexpr size_t kSpacesToTell = 4;
// Letters' boxes of a word read at a guess are guesses too.
constexpr float kSureWord = 0.6f;

std::optional<double> middle_of(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, middle);
    return *middle;
}

UChar32 first_of(const Glyph& glyph) {
    UChar32 c = 0;
    int32_t at = 0;
    U8_NEXT(glyph.text.data(), at, static_cast<int32_t>(glyph.text.size()), c);
    return c;
}

// Whether a space may stand between two letters: letters or digits either side (the dots of
// leaders and a fixed-pitch face's punctuation stand apart within words), not two digits (a 1
// stands in a digit's full width, far from its neighbours).
bool may_part(const Glyph& before, const Glyph& after) {
    UChar32 a = first_of(before), b = first_of(after);
    return a > 0 && b > 0 && u_isalnum(a) && u_isalnum(b) && (u_isalpha(a) || u_isalpha(b));
}

// Whether a word's letters can be trusted for its gaps: as many as its text holds, in order along
// an upright line.
bool letters_in_order(const OcrWord& word, const std::vector<Glyph>& letters) {
    if (word.turn != 0 || letters.size() < 2) return false;
    std::string text;
    for (size_t i = 0; i < letters.size(); ++i) {
        if (letters[i].right <= letters[i].left) return false;
        if (i > 0 && letters[i].left < letters[i - 1].left) return false;
        text += letters[i].text;
    }
    return text == word.text;
}

// The widest run of columns from `from` to `to` (pixels, `to` one past) that hold no ink over the
// rows of `word`: ink is darker than halfway between the word's darkest and lightest pixels.
int clear_columns(const unsigned char* grey, int stride, const OcrResult& result, const OcrWord& word, int from, int to) {
    const int top = std::max(0, static_cast<int>(word.y * result.height));
    const int bottom = std::min(result.height, static_cast<int>(std::ceil((word.y + word.h) * result.height)));
    const int left = std::max(0, static_cast<int>(word.x * result.width));
    const int right = std::min(result.width, static_cast<int>(std::ceil((word.x + word.w) * result.width)));
    from = std::max(from, 0), to = std::min(to, result.width);
    if (bottom <= top || right <= left || to <= from) return 0;
    unsigned char darkest = 255, lightest = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const unsigned char v = grey[static_cast<std::ptrdiff_t>(y) * stride + x];
            darkest = std::min(darkest, v), lightest = std::max(lightest, v);
        }
    const int ink = (darkest + lightest) / 2;
    int widest = 0, run = 0;
    for (int x = from; x < to; ++x) {
        bool inked = false;
        for (int y = top; y < bottom && !inked; ++y) inked = grey[static_cast<std::ptrdiff_t>(y) * stride + x] < ink;
        run = inked ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

}  // namespace

size_t part_joined_words(OcrResult& result, const LineGlyphs& glyphs, const unsigned char* grey, int stride) {
    if (glyphs.size() != result.lines.size()) return 0;
    const double W = std::max(result.width, 1), H = std::max(result.height, 1);
    // The page's spaces: gaps between the words of a line narrower than the line is high (wider
    // ones part a table's columns or a price from its item); and its gaps between letters.
    std::vector<double> spaces, letter_gaps;
    std::vector<std::optional<double>> line_space(result.lines.size());
    for (size_t l = 0; l < result.lines.size(); ++l) {
        const auto& line = result.lines[l];
        const double height = line.h * H;
        std::vector<double> own;
        for (size_t i = 1; i < line.words.size(); ++i) {
            const auto& a = line.words[i - 1];
            const auto& b = line.words[i];
            double gap = (b.x - (a.x + a.w)) * W;
            if (gap <= 0 || gap >= height || a.turn != 0 || b.turn != 0) continue;
            spaces.push_back(gap);
            own.push_back(gap);
        }
        if (own.size() >= kLineSpacesToTell) line_space[l] = middle_of(std::move(own));
        if (glyphs[l].size() != line.words.size()) continue;
        for (size_t w = 0; w < line.words.size(); ++w) {
            const auto& letters = glyphs[l][w];
            if (!letters_in_order(line.words[w], letters)) continue;
            for (size_t i = 1; i < letters.size(); ++i) letter_gaps.push_back(std::max(0, letters[i].left - letters[i - 1].right));
        }
    }
    if (spaces.size() < kSpacesToTell) return 0;
    const double space = *middle_of(spaces);
    const double letter_gap = middle_of(letter_gaps).value_or(0);
    const double wide = std::max(kSpaceShare * space, kLetterGaps * letter_gap + 1);
    if (wide >= space) return 0;

    size_t parted = 0;
    for (size_t l = 0; l < result.lines.size(); ++l) {
        auto& line = result.lines[l];
        if (glyphs[l].size() != line.words.size() || !line_space[l]) continue;
        const double enough = std::max(wide, kSpaceShare * *line_space[l]);
        std::vector<OcrWord> words;
        bool changed = false;
        for (size_t w = 0; w < line.words.size(); ++w) {
            const auto& word = line.words[w];
            const auto& letters = glyphs[l][w];
            if (word.confidence < kSureWord || !letters_in_order(word, letters)) {
                words.push_back(word);
                continue;
            }
            size_t from = 0;
            auto piece = [&](size_t to) {
                OcrWord part = word;
                part.text.clear();
                for (size_t i = from; i < to; ++i) part.text += letters[i].text;
                part.x = letters[from].left / W;
                part.w = (letters[to - 1].right - letters[from].left) / W;
                words.push_back(std::move(part));
            };
            // Seen in the picture, between the two letters' middles.
            auto clear = [&](const Glyph& a, const Glyph& b) {
                const int gap = b.left - a.right;
                return !grey || 2 * clear_columns(grey, stride, result, word, (a.left + a.right) / 2, (b.left + b.right) / 2 + 1) >= gap;
            };
            for (size_t i = 1; i < letters.size(); ++i)
                if (letters[i].left - letters[i - 1].right >= enough && may_part(letters[i - 1], letters[i]) && clear(letters[i - 1], letters[i])) {
                    piece(i);
                    from = i;
                    changed = true;
                }
            if (from == 0) words.push_back(word);
            else piece(letters.size()), ++parted;
        }
        if (!changed) continue;
        line.words = std::move(words);
        line.text.clear();
        for (const auto& word : line.words) line.text += (line.text.empty() ? "" : " ") + word.text;
    }
    return parted;
}

namespace {

// A glyph narrower than this share of its word's height is a cut box, not a letter of its own.
constexpr double kLeastLetterWidth = 0.1;
// A word is short of room for its letters when it is narrower than the line's letters, on
// average, take for all but half of one of them.
constexpr double kOneLetterShort = 0.5;

// Whether two neighbouring glyphs, each a letter's width, lie over the same columns: they share
// more than half the narrower one's.
bool over_each_other(const Glyph& a, const Glyph& b, double least) {
    const int wa = a.right - a.left, wb = b.right - b.left;
    const int shared = std::min(a.right, b.right) - std::max(a.left, b.left);
    return std::min(wa, wb) >= least && 2 * shared > std::min(wa, wb);
}

// One glyph read as a letter in both its cases ("LabvV2_8", the v over the V's left half): the
// word's letters cannot tell which case it is, so the word is noted with either left out.
void note_letters_read_in_both_cases(OcrWord& word, const std::vector<Glyph>& letters, double least) {
    word.read_once.clear();
    for (size_t i = 1; i < letters.size(); ++i) {
        const UChar32 a = first_of(letters[i - 1]), b = first_of(letters[i]);
        if (a == b || !u_isalpha(a) || !u_isalpha(b) || u_tolower(a) != u_tolower(b) || !over_each_other(letters[i - 1], letters[i], least))
            continue;
        for (size_t gone : {i - 1, i}) {
            std::string once;
            for (size_t k = 0; k < letters.size(); ++k)
                if (k != gone) once += letters[k].text;
            word.read_once.push_back(std::move(once));
        }
    }
}

}  // namespace

size_t drop_letters_read_twice(OcrResult& result, LineGlyphs& glyphs) {
    if (glyphs.size() != result.lines.size()) return 0;
    const double W = std::max(result.width, 1), H = std::max(result.height, 1);
    size_t dropped = 0;
    for (size_t l = 0; l < result.lines.size(); ++l) {
        auto& line = result.lines[l];
        if (glyphs[l].size() != line.words.size()) continue;
        bool changed = false;
        for (size_t w = 0; w < line.words.size(); ++w) {
            auto& word = line.words[w];
            auto& letters = glyphs[l][w];
            if (!letters_in_order(word, letters)) continue;
            const double least = kLeastLetterWidth * word.h * H;
            note_letters_read_in_both_cases(word, letters, least);
            // A glyph read twice leaves its word narrower than its letters' count says: the
            // line's other words give the width a letter takes there.
            double others_width = 0, others_letters = 0;
            for (size_t k = 0; k < line.words.size(); ++k)
                if (k != w) {
                    others_width += line.words[k].w * W;
                    others_letters += static_cast<double>(std::ranges::count_if(line.words[k].text, [](char c) { return (c & 0xC0) != 0x80; }));
                }
            if (others_letters == 0 || word.w * W >= (static_cast<double>(letters.size()) - kOneLetterShort) * others_width / others_letters)
                continue;
            for (size_t i = 1; i < letters.size();) {
                const Glyph& a = letters[i - 1];
                const Glyph& b = letters[i];
                UChar32 ca = first_of(a), cb = first_of(b);
                const int wa = a.right - a.left, wb = b.right - b.left;
                const int shared = std::min(a.right, b.right) - std::max(a.left, b.left);
                bool mixed = u_isdigit(ca) != u_isdigit(cb) && u_isalnum(ca) && u_isalnum(cb);
                if (!mixed || std::min(wa, wb) < least || 2 * shared <= std::min(wa, wb)) {
                    ++i;
                    continue;
                }
                // The word's other letters say which reading is of its kind.
                int digits = 0, others = 0;
                for (size_t k = 0; k < letters.size(); ++k) {
                    if (k + 1 == i || k == i) continue;
                    UChar32 c = first_of(letters[k]);
                    if (u_isdigit(c)) ++digits;
                    else if (u_isalpha(c)) ++others;
                }
                if (digits == others) {
                    ++i;
                    continue;
                }
                const bool keep_digit = digits > others;
                const size_t gone = u_isdigit(ca) == keep_digit ? i : i - 1;
                letters.erase(letters.begin() + static_cast<std::ptrdiff_t>(gone));
                word.text.clear();
                for (const auto& g : letters) word.text += g.text;
                ++dropped;
                changed = true;
            }
        }
        if (!changed) continue;
        line.text.clear();
        for (const auto& word : line.words) line.text += (line.text.empty() ? "" : " ") + word.text;
    }
    return dropped;
}

}  // namespace trellick
