// A word read as one block that the layout finding's reading of the page reads the same but for
// letters that look alike, directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "look_alikes.hpp"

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
