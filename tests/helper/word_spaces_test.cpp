// Spaces the recogniser left inside its words, found from its letters' boxes.
#include <gtest/gtest.h>

#include "word_spaces.hpp"

using namespace trellick;

namespace {

// One line as the recogniser gave it: `words` apart by ordinary spaces (14 pixels); within a word
// a `_` is a gap of `inside` pixels between two letters, which are 15 pixels wide and 3 apart.
struct Line {
    OcrResult result;
    LineGlyphs glyphs;
};

Line line_of(const std::vector<std::string>& words, int inside, float confidence = 0.92f) {
    Line made;
    made.result.width = 2000, made.result.height = 1000;
    OcrLine line;
    line.h = 30.0 / 1000;
    std::vector<std::vector<Glyph>> letters;
    int x = 100;
    for (const auto& spelled : words) {
        OcrWord word;
        word.confidence = confidence;
        word.y = 0.5, word.h = line.h;
        std::vector<Glyph> glyphs;
        int left = x;
        for (size_t i = 0; i < spelled.size(); ++i) {
            if (spelled[i] == '_') {
                x += inside - 3;
                continue;
            }
            glyphs.push_back(Glyph{std::string(1, spelled[i]), x, x + 15});
            word.text += spelled[i];
            x += 18;
        }
        word.x = left / 2000.0, word.w = (x - 3 - left) / 2000.0;
        line.text += (line.text.empty() ? "" : " ") + word.text;
        line.words.push_back(word);
        letters.push_back(std::move(glyphs));
        x += 14 - 3;
    }
    made.result.lines.push_back(std::move(line));
    made.glyphs.push_back(std::move(letters));
    return made;
}

// That line first on a page whose other lines set its ordinary spaces.
Line page_with(const std::vector<std::string>& words, int inside, float confidence = 0.92f) {
    auto page = line_of(words, inside, confidence);
    for (int i = 0; i < 3; ++i) {
        auto other = line_of({"the", "river", "rose", "slowly"}, 14);
        page.result.lines.push_back(other.result.lines[0]);
        page.glyphs.push_back(other.glyphs[0]);
    }
    return page;
}

}  // namespace

TEST(WordSpaces, AWordIsPartedOnlyWhereItsLettersStandASpaceApart) {
    struct Case {
        const char* why;
        std::vector<std::string> words;
        int inside;
        float confidence;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a one-letter word run into its neighbours", {"Brass", "desk", "shade", "and_a_long", "cable"}, 14, 0.92f, "Brass desk shade and a long cable"},
        {"a gap a little narrower than the line's spaces", {"glass", "shade", "of_these", "days", "now"}, 12, 0.92f, "glass shade of these days now"},
        {"a gap well short of a space", {"glass", "shade", "an_d", "days", "now"}, 9, 0.92f, "glass shade and days now"},
        {"a dot standing apart in a fixed-pitch face", {"open", "the", "mime_._cache", "file", "now"}, 14, 0.92f, "open the mime.cache file now"},
        {"leaders", {"Contents", "of", "the", "Preface_._._._.", "vii"}, 14, 0.92f, "Contents of the Preface.... vii"},
        {"a narrow digit within a number", {"see", "section", "2_1_1", "and", "after"}, 14, 0.92f, "see section 211 and after"},
        {"a word read at a guess", {"Brass", "desk", "shade", "an_da", "cable"}, 14, 0.3f, "Brass desk shade anda cable"},
        {"a line with one space says nothing of its spaces", {"Item", "Desc_ription"}, 14, 0.92f, "Item Description"},
    };
    for (const auto& c : cases) {
        auto [result, glyphs] = page_with(c.words, c.inside, c.confidence);
        part_joined_words(result, glyphs);
        const auto& line = result.lines[0];
        EXPECT_EQ(line.text, c.text) << c.why;
        std::string words;
        for (const auto& word : line.words) words += (words.empty() ? "" : " ") + word.text;
        EXPECT_EQ(words, c.text) << c.why;
    }
}

// The parts keep their letters' places and their word's height and confidence.
TEST(WordSpaces, APartedWordsPiecesStandWhereTheirLettersDo) {
    auto [result, glyphs] = page_with({"glass", "shade", "and_a_long", "cable"}, 16);
    ASSERT_EQ(part_joined_words(result, glyphs), 1u);
    const auto& words = result.lines[0].words;
    ASSERT_EQ(words.size(), 6u);
    const auto& joined = glyphs[0][2];
    EXPECT_DOUBLE_EQ(words[2].x * 2000, joined[0].left);
    EXPECT_DOUBLE_EQ((words[2].x + words[2].w) * 2000, joined[2].right);
    EXPECT_DOUBLE_EQ(words[3].x * 2000, joined[3].left);
    EXPECT_DOUBLE_EQ(words[3].w * 2000, 15);
    EXPECT_DOUBLE_EQ((words[4].x + words[4].w) * 2000, joined.back().right);
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(words[i].h, words[0].h);
        EXPECT_EQ(words[i].confidence, 0.92f);
    }
}

// The picture read says whether a gap the letters' boxes show is a space: the recogniser places
// some letters' boxes apart from their ink (after a hyphen within a word, one box cut to a sliver),
// and where the ink runs on between two letters the word stays whole.
TEST(WordSpaces, AGapIsASpaceOnlyWhereThePictureShowsOne) {
    struct Case {
        const char* why;
        bool ink_runs_on;  // the joined word's ink drawn without a break from its first letter to its last
        std::string text;
    };
    const std::vector<Case> cases{
        {"the ink stands apart where the boxes do", false, "Brass desk shade and a long cable"},
        {"the ink runs on across the gap the boxes show", true, "Brass desk shade andalong cable"},
    };
    for (const auto& c : cases) {
        auto [result, glyphs] = page_with({"Brass", "desk", "shade", "and_a_long", "cable"}, 14);
        // Ink under each letter's box, over the middle of the line's height, on white paper.
        std::vector<unsigned char> grey(2000u * 1000u, 255);
        auto ink = [&](int x0, int x1) {
            for (int y = 505; y < 525; ++y)
                for (int x = x0; x < x1; ++x) grey[static_cast<size_t>(y) * 2000 + static_cast<size_t>(x)] = 20;
        };
        for (size_t w = 0; w < glyphs[0].size(); ++w) {
            const auto& letters = glyphs[0][w];
            if (c.ink_runs_on && w == 3) ink(letters.front().left, letters.back().right);
            else
                for (const auto& g : letters) ink(g.left, g.right);
        }
        part_joined_words(result, glyphs, grey.data(), 2000);
        EXPECT_EQ(result.lines[0].text, c.text) << c.why;
    }
}

// One glyph read twice, as a letter and as a digit over the same columns, is read once, as what the
// rest of its word is; letters that only touch, a box cut short, or blurred letters whose boxes run
// over each other in a word wide enough for all of them stay as read.
TEST(WordSpaces, OneGlyphReadTwiceIsReadOnce) {
    struct Case {
        const char* why;
        std::vector<Glyph> letters;  // as the recogniser placed them, on a line 30 pixels high
        std::string text;
        int pitch = 18;              // the pixels a letter takes in the line's other word
    };
    const std::vector<Case> cases{
        {"a 0 read as O and 0 before a digit", {{"O", 588, 608}, {"0", 601, 611}, {"1", 615, 630}}, "01"},
        {"an o read as o and 0 among letters", {{"b", 100, 115}, {"o", 118, 133}, {"0", 121, 131}, {"x", 136, 151}}, "box"},
        {"a letter whose box was cut to a sliver", {{"l", 1355, 1356}, {"1", 1355, 1373}, {"2", 1380, 1398}}, "l12"},
        {"kerned letters sharing a few columns", {{"T", 100, 121}, {"0", 117, 132}, {"5", 136, 151}}, "T05"},
        {"two letters of one kind over each other", {{"r", 100, 112}, {"n", 104, 119}, {"a", 122, 136}}, "rna"},
        {"the word's other letters tell neither way", {{"O", 100, 120}, {"0", 110, 121}}, "O0"},
        {"a blurred 0 and G, the word wide enough for both", {{"5", 178, 189}, {"0", 189, 203}, {"0", 190, 229}, {"G", 205, 228}}, "500G", 13},
    };
    for (const auto& c : cases) {
        OcrResult result;
        result.width = 2000, result.height = 1000;
        OcrLine line;
        line.h = 30.0 / 1000;
        OcrWord word;
        for (const auto& g : c.letters) word.text += g.text;
        word.x = c.letters.front().left / 2000.0, word.w = (c.letters.back().right - c.letters.front().left) / 2000.0;
        word.y = 0.5, word.h = line.h;
        OcrWord next{"return-char", word.x + word.w + 0.02, 0.5, 11.0 * c.pitch / 2000, line.h, 0, 0.9f};
        line.words = {word, next};
        line.text = word.text + " " + next.text;
        result.lines.push_back(line);
        LineGlyphs glyphs{{c.letters, {}}};
        drop_letters_read_twice(result, glyphs);
        EXPECT_EQ(result.lines[0].words[0].text, c.text) << c.why;
        EXPECT_EQ(result.lines[0].text, c.text + " return-char") << c.why;
        std::string kept;
        for (const auto& g : glyphs[0][0]) kept += g.text;
        EXPECT_EQ(kept, c.text) << c.why;
    }
}
