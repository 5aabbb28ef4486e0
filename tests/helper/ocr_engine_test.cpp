// The text recogniser's language names and word split, directly.
#include <gtest/gtest.h>

#include "ocr_engine.hpp"

using namespace trellick;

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
