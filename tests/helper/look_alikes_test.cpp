// A word read as one block that the layout finding's reading of the page reads the same but for
// letters that look alike, directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "look_alikes.hpp"
#include "word_spaces.hpp"

using namespace trellick;

namespace {

OcrWord word(std::string text, double x, float confidence) { return OcrWord{std::move(text), x, 0.40, 0.20, 0.02, 0, confidence}; }

OcrResult one_line(std::vector<OcrWord> words) {
    OcrLine line;
    for (const auto& w : words) line.text += (line.text.empty() ? "" : " ") + w.text;
    line.words = std::move(words);
    return OcrResult{{std::move(line)}, 1000, 1000};
}

}  // namespace

TEST(LookAlikes, AWordTakesTheLayoutsLettersOnlyWhereTheyOnlyLookAlike) {
    struct Case {
        const char* why;
        OcrWord rows, laid_out;
        std::string text;  // the rows' word after
    };
    const std::vector<Case> cases{
        {"a 1 before letters, read as surely", word("1ibcob", 0.3, 0.58f), word("libcob", 0.3, 0.57f), "libcob"},
        {"an 8 for a 3, read more surely", word("cmsUInt82Number", 0.3, 0.79f), word("cmsUInt32Number", 0.3, 0.89f), "cmsUInt32Number"},
        {"an e for a c, read more surely", word("emsUInt8Number", 0.3, 0.58f), word("cmsUInt8Number", 0.3, 0.81f), "cmsUInt8Number"},
        {"the layout's reading less sure", word("cmsUInt32Number", 0.3, 0.78f), word("cmsUInt82Number", 0.3, 0.62f), "cmsUInt32Number"},
        {"a 1 before letters, read far less surely", word("1ibcob", 0.3, 0.58f), word("libcob", 0.3, 0.40f), "1ibcob"},
        {"a letter coming in before digits", word("16.17kg", 0.3, 0.50f), word("l6.17kg", 0.3, 0.95f), "16.17kg"},
        {"a letter coming in among an amount's digits", word("12.50EUR", 0.3, 0.50f), word("12.5OEUR", 0.3, 0.95f), "12.50EUR"},
        {"a letter coming in between a letter and a digit", word("cmsUInt16Number", 0.3, 0.60f), word("cmsUInti6Number", 0.3, 0.90f),
         "cmsUInt16Number"},
        {"letters that do not look alike", word("emsUInt8Number", 0.3, 0.58f), word("amsUInt8Number", 0.3, 0.95f), "emsUInt8Number"},
        {"another word, a letter longer", word("cmsUInt8Number", 0.3, 0.58f), word("cmsUInt16Number", 0.3, 0.95f), "cmsUInt8Number"},
        {"the same word elsewhere", word("cmsUInt82Number", 0.3, 0.58f), word("cmsUInt32Number", 0.6, 0.95f), "cmsUInt82Number"},
        {"a word read surely", word("func1", 0.3, 0.92f), word("funcl", 0.3, 0.97f), "func1"},
        {"a word of letters only", word("httos", 0.3, 0.12f), word("https", 0.3, 0.90f), "httos"},
        {"a version number", word("0.1p12", 0.3, 0.50f), word("0.lp12", 0.3, 0.95f), "0.1p12"},
        {"a short name", word("bzip2", 0.3, 0.50f), word("bzipZ", 0.3, 0.95f), "bzip2"},
    };
    for (const auto& c : cases) {
        OcrResult rows = one_line({word("if", 0.05, 0.96f), c.rows, word("Ptr))", 0.55, 0.93f)});
        const OcrResult laid_out = one_line({word("if", 0.05, 0.90f), c.laid_out});
        const bool identifier = c.rows.text != "httos" && c.rows.text != "0.1p12" && c.rows.text != "bzip2";
        EXPECT_EQ(doubts_look_alikes(rows), identifier && c.rows.confidence < 0.8f) << c.why;
        take_look_alikes(rows, laid_out);
        ASSERT_EQ(rows.lines.size(), 1u) << c.why;
        ASSERT_EQ(rows.lines[0].words.size(), 3u) << c.why;
        // Only the word's text: its row, its place and its neighbours stay.
        EXPECT_EQ(rows.lines[0].text, "if " + c.text + " Ptr))") << c.why;
        EXPECT_EQ(rows.lines[0].words[1].x, c.rows.x) << c.why;
    }
}

// One glyph read twice as a letter in both its cases ("TYPE_LabvV2_8", the v over the V's left
// half) is read once where the layout finding's reading of the same place reads it once; glyphs
// side by side, or two letters that are not one in two cases, stay as read.
TEST(LookAlikes, AGlyphReadInBothCasesIsReadOnceWhereTheLayoutReadsItOnce) {
    struct Case {
        const char* why;
        std::vector<Glyph> twins;  // the rows' two glyphs after "TYPE_Lab", as the recogniser placed them
        std::string laid_out;      // the layout's word at the same place
        std::string text;          // the rows' word after
    };
    const std::vector<Case> cases{
        {"v over the V, the layout reading V", {{"v", 633, 648}, {"V", 640, 667}}, "TYPE_LabV2_8", "TYPE_LabV2_8"},
        {"v over the V, the layout reading v", {{"v", 633, 648}, {"V", 640, 667}}, "TYPE_Labv2_8", "TYPE_Labv2_8"},
        {"the layout reading both as well", {{"v", 633, 648}, {"V", 640, 667}}, "TYPE_LabvV2_8", "TYPE_LabvV2_8"},
        {"the layout reading another letter off", {{"v", 633, 648}, {"V", 640, 667}}, "TYPE_LabV3_8", "TYPE_LabvV2_8"},
        {"v and V side by side", {{"v", 636, 648}, {"V", 650, 667}}, "TYPE_LabV2_8", "TYPE_LabvV2_8"},
        {"two letters that are not one", {{"u", 633, 648}, {"V", 640, 667}}, "TYPE_LabV2_8", "TYPE_LabuV2_8"},
    };
    for (const auto& c : cases) {
        std::vector<Glyph> letters{{"T", 417, 443}, {"Y", 445, 474}, {"P", 479, 503}, {"E", 509, 533}, {"_", 535, 563},
                                   {"L", 565, 586}, {"a", 589, 612}, {"b", 614, 636}};
        letters.insert(letters.end(), c.twins.begin(), c.twins.end());
        letters.insert(letters.end(), {Glyph{"2", 670, 692}, Glyph{"_", 693, 721}, Glyph{"8", 721, 743}});
        std::string read;
        for (const auto& g : letters) read += g.text;
        // A table's row of one name on a page 2550 pixels wide, its letters 42 high.
        OcrResult rows{{}, 2550, 3300};
        OcrLine line;
        line.text = read;
        line.words = {OcrWord{read, 417 / 2550.0, 0.45, 326 / 2550.0, 42 / 3300.0, 0, 0.41f}};
        rows.lines.push_back(line);
        LineGlyphs glyphs{{letters}};
        drop_letters_read_twice(rows, glyphs);
        OcrResult laid_out = rows;
        laid_out.lines[0].words[0].text = laid_out.lines[0].text = c.laid_out;
        laid_out.lines[0].words[0].confidence = 0.69f;
        laid_out.lines[0].words[0].read_once.clear();
        OcrResult elsewhere = laid_out;
        elsewhere.lines[0].words[0].y += 0.1;
        OcrResult both = rows;
        take_glyphs_read_once(rows, elsewhere);
        EXPECT_EQ(rows.lines[0].text, read) << c.why << ": read once by a word elsewhere";
        take_glyphs_read_once(rows, laid_out);
        EXPECT_EQ(rows.lines[0].text, c.text) << c.why;
        EXPECT_EQ(rows.lines[0].words[0].text, c.text) << c.why;
        take_look_alikes(both, laid_out);
        EXPECT_EQ(both.lines[0].words[0].text, c.text) << c.why << ": with letters that look alike";
    }
}
