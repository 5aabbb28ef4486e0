// Where the words of a row are set in a searchable copy's invisible layer: one after the other,
// each apart from the next, whatever boxes the recogniser gave them.
#include <gtest/gtest.h>

#include "row_runs.hpp"

using namespace trellick;

namespace {

struct RowCase {
    const char* name;
    std::vector<RowRun> boxes;  // as the recogniser boxed the row's words, pixels along it
};

constexpr double kGap = 12.6;  // a quarter of a line 44 pixels high, set at 1.15 times that

}  // namespace

TEST(RowRuns, EachWordFollowsTheOneBeforeApartFromIt) {
    const RowCase cases[] = {
        {"apart already", {{100, 300, 8}, {330, 380, 2}, {400, 520, 5}}},
        // A word's box reaching into the one-letter word after it ("remember a").
        {"box reaching into a letter", {{100, 300, 8}, {292, 312, 1}, {330, 400, 3}}},
        // "typedef struct_cmsDICTentry_ struct {" at 300 dpi: the name's box runs over all of the
        // "struct" after it, to within its last letter.
        {"box over the next word", {{355, 504, 7}, {520, 1097, 20}, {983, 1088, 6}, {1113, 1124, 1}}},
        // The next word's box lies wholly within the name's.
        {"box holding the next word", {{100, 700, 20}, {400, 500, 4}, {720, 760, 1}}},
        // Three words boxed over one another in turn.
        {"boxes over one another", {{100, 400, 10}, {300, 600, 10}, {500, 800, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = c.boxes;
        keep_words_apart(row, kGap);
        double first = c.boxes.front().left, last = 0;
        for (const auto& box : c.boxes) last = std::max(last, box.right);
        for (size_t k = 0; k < row.size(); ++k) {
            EXPECT_GT(row[k].right, row[k].left) << "word " << k;
            EXPECT_GE(row[k].left, first - 1e-9) << "word " << k;
            EXPECT_LE(row[k].right, last + 1e-9) << "word " << k;
            if (k + 1 < row.size()) {
                EXPECT_GE(row[k + 1].left - row[k].right, kGap / 2 - 1e-9) << "words " << k << " and " << k + 1;
            }
        }
    }
}

TEST(RowRuns, KeepsWordsWhereTheyWereBoxedWhenTheyCan) {
    // Boxes apart stay as they are; a slight overlap is taken from both sides, each word keeping
    // most of its own run; a word standing on end beside a row keeps its place.
    std::vector<RowRun> apart{{100, 300, 8}, {330, 380, 2}};
    keep_words_apart(apart, kGap);
    EXPECT_DOUBLE_EQ(apart[0].right, 300);
    EXPECT_DOUBLE_EQ(apart[1].left, 330);

    std::vector<RowRun> touching{{100, 300, 8}, {296, 316, 1}};
    keep_words_apart(touching, kGap);
    EXPECT_NEAR(touching[0].right, 298 - kGap / 2, 1e-9);
    EXPECT_NEAR(touching[1].left, 316 - 0.6 * 20, 1e-9);

    std::vector<RowRun> standing{{100, 300, 8}, {290, 330, 3, false}};
    keep_words_apart(standing, kGap);
    EXPECT_DOUBLE_EQ(standing[0].right, 300);
    EXPECT_DOUBLE_EQ(standing[1].left, 290);

    // One box over most of the next: the two share their span by their characters.
    std::vector<RowRun> covered{{520, 1097, 20}, {983, 1088, 6}};
    keep_words_apart(covered, kGap);
    EXPECT_NEAR(covered[0].right, 520 + (1097 - 520 - kGap) * 20 / 26, 1e-9);
    EXPECT_NEAR(covered[1].left, covered[0].right + kGap, 1e-9);
    EXPECT_DOUBLE_EQ(covered[1].right, 1097);
}
