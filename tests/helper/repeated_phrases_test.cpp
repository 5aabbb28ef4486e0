// A phrase the page prints several times, read once with a word a mark off, directly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "repeated_phrases.hpp"

using namespace trellick;

namespace {

// Builds the page a case describes, one OcrLine for each string, holding both the whole text and
// its words split at white space, so "-Wall." keeps its full stop. The test lays out each case
// with it, lets take_page_spelling change the page in place, and compares the result line by line.
OcrResult page_of(const std::vector<std::string>& lines) {
    OcrResult page{{}, 1000, 1000};
    for (size_t l = 0; l < lines.size(); ++l) {
        OcrLine line;
        line.text = lines[l];
        std::istringstream words(lines[l]);
        double x = 0.05;
        // Words start 0.1 apart and are 0.08 wide, which leaves a gap of 0.02; the second word of
        // the third line starts at x 0.15 and y 0.04.
        for (std::string w; words >> w; x += 0.1) line.words.push_back(OcrWord{w, x, 0.02 * static_cast<double>(l), 0.08, 0.015, 0, 0.9f});
        page.lines.push_back(std::move(line));
    }
    return page;
}

}  // namespace

TEST(RepeatedPhrases, AWordAMarkOffTakesThePagesOwnSpellingOfItsPhrase) {
    struct Case {
        const char* why;
        std::vector<std::string> lines, after;  // `after` empty: the page stays as read
    };
    // The first two cases are changed, the others must stay as read. Two other times that agree
    // are enough to mend -WaII, one is not enough for -Wal1, and a third spelling, -WalI, stops
    // the change even though -Wall stands there twice. In the first case one of the phrases runs
    // over a line end.
    const std::vector<Case> cases{
        {"a 1 for an l, the phrase five times besides",
         {"Warn if text after column 72. This is not set with -Wall.", "Warn dangling items. This is not set with -Wall.",
          "Warn about END-XXX. This is not set with -Wal1.", "Warn on truncation. This is not set with", "-Wall.",
          "Warn if unreachable. This is not set with -Wall."},
         {"Warn if text after column 72. This is not set with -Wall.", "Warn dangling items. This is not set with -Wall.",
          "Warn about END-XXX. This is not set with -Wall.", "Warn on truncation. This is not set with", "-Wall.",
          "Warn if unreachable. This is not set with -Wall."}},
        {"capital Is for ls, the phrase told by the words after it",
         {"-Wall enables these warnings", "-WaII enables these warnings", "-Wall enables these warnings"},
         {"-Wall enables these warnings", "-Wall enables these warnings", "-Wall enables these warnings"}},
        {"the phrase only twice", {"This is not set with -Wall.", "This is not set with -Wal1."}, {}},
        {"the other times disagree",
         {"This is not set with -Wall.", "This is not set with -Wal1.", "This is not set with -WalI.", "This is not set with -Wall."}, {}},
        {"letters that are not drawn alike",
         {"This is not set with -Wall.", "This is not set with -Wail.", "This is not set with -Wall."}, {}},
        {"a word the page holds once in that phrase",
         {"static void funcl(void);", "int main calls func1 first", "then funcl and funcl again"}, {}},
        {"into an amount", {"Total due today 16.17", "Total due today l6.17", "Total due today 16.17"}, {}},
        {"out of an amount", {"page of chapter ll", "page of chapter 11", "page of chapter ll"}, {}},
        {"a mark beside a digit", {"built for the x11 port", "built for the xl1 port", "built for the x11 port"}, {}},
    };
    for (const auto& c : cases) {
        OcrResult page = page_of(c.lines);
        const auto& expected = c.after.empty() ? c.lines : c.after;
        take_page_spelling(page);
        // A different number of lines ends the test here, because the loop below indexes
        // page.lines by the size of expected.
        ASSERT_EQ(page.lines.size(), expected.size()) << c.why;
        for (size_t l = 0; l < expected.size(); ++l) {
            EXPECT_EQ(page.lines[l].text, expected[l]) << c.why;
            // page_of splits the expected line to get its word count, so a respelling may not join
            // or split words: the first line of the first case must keep 12.
            ASSERT_EQ(page.lines[l].words.size(), page_of({expected[l]}).lines[0].words.size()) << c.why;
        }
    }
}
