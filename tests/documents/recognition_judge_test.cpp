// The measure the recognition tables hold every path to, on readings written out here: what it
// counts as a sentence broken or out of order decides whether a real page passes.
#include <gtest/gtest.h>

#include "documents/recognition_reference.hpp"

using namespace harlum::test::recognition;

namespace {

std::string lines(const std::vector<std::string>& parts, const char* between = "\n") {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : between) + p;
    return text;
}

// A reserved-words table: a word and whether it is supported. The page's text gives it column
// after column, as the command reads it; read as a table, row by row. Both readings misread a
// zero as an O, as the command does on such a page, so the words' column is no sentence of theirs.
const std::vector<std::string> kWords{"COLUMN-FONT", "COMMA", "COMMIT", "COMMON", "COMP-0", "CONSTANT", "CONTENT", "CONTROL"};
const std::vector<std::string> kSupported{"Yes (C/S)", "Yes", "Yes", "Yes (C/S)", "Yes", "Yes", "Yes (C/S)", "Yes"};

std::vector<std::string> misread(std::vector<std::string> words) {
    for (auto& w : words)
        if (w == "COMP-0") w = "COMP-O";
    return words;
}
std::string table_by_columns(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    return "Appendix B: Reserved Words\n\n" + lines(first) + "\n\n" + lines(second) + "\n";
}
std::string table_by_rows(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::string text = "Appendix B: Reserved Words\n";
    for (size_t i = 0; i < first.size(); ++i) text += first[i] + " " + second[i] + "\n";
    return text;
}

// Options, each with the same closing sentence.
std::string options(const std::vector<std::string>& closing) {
    const std::vector<std::string> names{"-Wcall-params", "-Wcolumn-overflow", "-Wlinkage", "-Wterminator"};
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += names[i] + "\nWarn if option number " + std::to_string(i + 1) + " is met. This is not set with " + closing[i] + ".\n";
    return text;
}

struct Case {
    std::string name;
    std::string truth, command, ours;
    size_t sentences, whole, ordered;
    bool pass;
};

// A case is named by its name alone in the test's listing and its failures.
[[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RecognitionJudge : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(RecognitionJudge, CountsSentencesAsAReaderWould) {
    const Case& c = GetParam();
    Reading reading{"ocr", c.ours, {}, false, 1.0};
    auto verdict = judge(reading, Reference{c.command, 1.0}, Page{c.truth, true});
    EXPECT_EQ(verdict.sentences, c.sentences) << verdict.why;
    EXPECT_EQ(verdict.whole, c.whole) << verdict.why;
    EXPECT_EQ(verdict.ordered, c.ordered) << verdict.why;
    EXPECT_EQ(verdict.pass, c.pass) << verdict.why;
}

const std::vector<std::string> kFirstOf{"this", "that", "these", "those", "then", "there", "thus", "thence"};
const std::vector<std::string> kWall(4, "-Wall");

INSTANTIATE_TEST_SUITE_P(
    Readings, RecognitionJudge,
    ::testing::Values(
        // A column of repeated values is no sentence: read row by row, each beside its word.
        Case{"table_read_by_rows", table_by_columns(kWords, kSupported), table_by_columns(misread(kWords), kSupported),
             table_by_rows(misread(kWords), kSupported), 1, 1, 1, true},
        // A column of words that do not repeat still reads down: run into another column, it breaks.
        Case{"list_run_across", table_by_columns(kWords, kFirstOf), table_by_columns(misread(kWords), kFirstOf),
             table_by_rows(misread(kWords), kFirstOf), 2, 1, 1, false},
        // A sentence printed again and misread once, where the command misreads another: one broken
        // there, and the rest in order.
        Case{"repeated_sentence_misread_once", options(kWall), options({"-Wall", "-Wall", "-Wall", "-Wal1"}),
             options({"-Wall", "-Wal1", "-Wall", "-Wall1"}), 7, 6, 6, false},
        Case{"repeated_sentence_read_whole", options(kWall), options(kWall), options(kWall), 8, 8, 8, true},
        // Sentences taken out of order are so still.
        Case{"paragraphs_swapped", "One sentence stands first here.\n\nAnother sentence stands second here.\n",
             "One sentence stands first here.\n\nAnother sentence stands second here.\n",
             "Another sentence stands second here.\n\nOne sentence stands first here.\n", 2, 2, 1, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });
