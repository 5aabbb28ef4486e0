// The text recogniser's language names and word split, directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/instrumented.hpp"
#include "ocr_engine.hpp"
#include "support/support.hpp"

using namespace trellick;

namespace {

// The grey pixels of a picture ImageMagick draws at run time (`convert` arguments before the output,
// which is an 8-bit PGM of width × height).
std::string drawn_grey(const harlum::test::TempDir& dir, std::vector<std::string> convert, int width, int height) {
    auto page = dir / "page.pgm";
    convert.insert(convert.end(), {"-depth", "8", page.string()});
    auto drawn = harlum::test::run_program(convert);
    EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
    std::string bytes = harlum::test::read_text(page);
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    EXPECT_TRUE(bytes.starts_with(header));
    return bytes.starts_with(header) ? bytes.substr(header.size()) : std::string();
}

}  // namespace

TEST(OcrEngine, LanguageNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"en", "eng"}, {"en-US", "eng"}, {"de_DE", "deu"}, {"FR", "fra"},
        {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"zh-TW", "chi_tra"}, {"eng", "eng"}, {" en", " en"},
    };
    for (const auto& [bcp47, name] : cases) EXPECT_EQ(tesseract_language(bcp47), name) << bcp47;
}

TEST(OcrEngine, WordsSplitAtUnicodeWhiteSpace) {
    auto words = [](std::string_view line) {
        std::vector<std::string> out;
        for (auto [from, to] : split_words(line)) out.emplace_back(line.substr(from, to - from));
        return out;
    };
    EXPECT_EQ(words("Total  12.50"), (std::vector<std::string>{"Total", "12.50"}));
    EXPECT_EQ(words("\tA\u00a0B\u2003 C\n"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(words("caf\u00e9 \u00fcber"), (std::vector<std::string>{"caf\u00e9", "\u00fcber"}));
    EXPECT_TRUE(words(" \u00a0 ").empty());
}

// A page given an allowance of processor time is given up once it is used, as that page's own
// failure (too_large), long before its reading would end; the engine then reads the next page whole.
TEST(OcrEngine, GivesUpAPageOnceItsAllowanceIsUsed) {
    harlum::test::TempDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "river stone market lantern harbour garden window copper " + std::to_string(i) + "\n";
    const std::string grey = drawn_grey(dir, {"convert", "-size", "2000x2800", "xc:white", "-font", "DejaVu-Serif", "-pointsize", "28",
                                              "-annotate", "+100+120", text}, 2000, 2800);
    ASSERT_EQ(grey.size(), 2000u * 2800u);
    const auto* pixels = reinterpret_cast<const unsigned char*>(grey.data());
    auto engine = OcrEngine::create({"eng"});
    ASSERT_TRUE(engine) << engine.error().message;

    // The engine widens an allowance in an instrumented build, but the library doing the reading
    // is not instrumented: 0.3 s of its work either way.
    (*engine)->give_up_after(0.3 / harlum::kInstrumentedSlowdown);
    harlum::test::WorkClock given_up;
    auto cut = (*engine)->recognise(pixels, 2000, 2800, 2000);
    const double cut_seconds = given_up.elapsed().count();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(harlum::ErrorKind::too_large)) << cut.error().message;
    EXPECT_TRUE(cut.error().message.starts_with("ocr failed: the page needs more work than ")) << cut.error().message;

    (*engine)->give_up_after(0);
    harlum::test::WorkClock whole;
    auto read = (*engine)->recognise(pixels, 2000, 2800, 2000);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_GE(read->lines.size(), 40u);
    EXPECT_LT(cut_seconds, 0.5 * whole.elapsed().count());
}

// Read as one block, Tesseract at times boxes a word short of a letter its text holds ("11" round
// its second 1 only): the ink left outside is that word's, and reads into no word of its own,
// where a word the reading left out altogether is read again where it stands.
TEST(OcrEngine, InkBesideAReadWordIsThatWordsOwn) {
    harlum::test::TempDir dir;
    const std::string grey = drawn_grey(dir, {"convert", "-size", "1600x260", "xc:white", "-font", "Nimbus-Roman-Regular", "-pointsize", "56",
                                              "-kerning", "6", "-interword-spacing", "40", "-annotate", "+120+150", "Release 3.19.0 11 Apr 2022"},
                                        1600, 260);
    ASSERT_EQ(grey.size(), 1600u * 260u);
    const auto* pixels = reinterpret_cast<const unsigned char*>(grey.data());
    auto engine = OcrEngine::create({"eng"});
    ASSERT_TRUE(engine) << engine.error().message;
    (*engine)->read_as_one_block(true);
    auto read = (*engine)->recognise(pixels, 1600, 260, 1600);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->lines.size(), 1u);
    ASSERT_EQ(read->lines[0].text, "Release 3.19.0 11 Apr 2022");

    struct Case {
        const char* why;
        std::string word;
        double keep_from, keep_to;  // the share of the word's box left, from its left edge
        std::string text;
    };
    const std::vector<Case> cases{
        {"a number boxed round its last digit", "11", 0.6, 1.0, "Release 3.19.0 11 Apr 2022"},
        {"a number boxed round its first digit", "11", 0.0, 0.4, "Release 3.19.0 11 Apr 2022"},
        {"a word left out", "Apr", 0.0, 0.0, "Release 3.19.0 11 Apr 2022"},
    };
    for (const auto& c : cases) {
        OcrResult result = *read;
        auto& words = result.lines[0].words;
        auto at = std::ranges::find(words, c.word, &OcrWord::text);
        ASSERT_NE(at, words.end()) << c.why;
        const double left = at->x, width = at->w;
        if (c.keep_to <= c.keep_from) {
            words.erase(at);
        } else {
            at->x = left + c.keep_from * width;
            at->w = (c.keep_to - c.keep_from) * width;
        }
        result.lines[0].text.clear();
        for (const auto& w : words) result.lines[0].text += (result.lines[0].text.empty() ? "" : " ") + w.text;
        auto again = (*engine)->read_uncovered_ink(result, pixels, 1600, 260, 1600);
        ASSERT_TRUE(again) << again.error().message;
        ASSERT_EQ(result.lines.size(), 1u) << c.why;
        EXPECT_EQ(result.lines[0].text, c.text) << c.why;
        // The word's box takes in the ink it was cut short of.
        if (c.keep_to > c.keep_from) {
            auto word = std::ranges::find(result.lines[0].words, c.word, &OcrWord::text);
            ASSERT_NE(word, result.lines[0].words.end()) << c.why;
            EXPECT_LE(word->x, left + 0.1 * width) << c.why;
            EXPECT_GE(word->x + word->w, left + 0.9 * width) << c.why;
        }
    }
}
