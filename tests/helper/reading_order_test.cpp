// The order of a page's lines as its layout was found: rows of a table of contents or an index
// joined across their gaps, never across the gutter between two columns of entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reading_order.hpp"

using namespace trellick;

namespace {

constexpr int kWidth = 1275, kHeight = 1650, kLineHeight = 14;

// A line of `block` from x0 to x1 (pixels) whose top is at `top`, its words spread over it.
OcrLine line(int block, int x0, int x1, int top, const std::string& text) {
    OcrLine made;
    made.block = block;
    made.text = text;
    made.x = static_cast<double>(x0) / kWidth, made.w = static_cast<double>(x1 - x0) / kWidth;
    made.h = static_cast<double>(kLineHeight) / kHeight, made.y = 1 - static_cast<double>(top + kLineHeight) / kHeight;
    made.confidence = 0.9f;
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const double step = made.w / static_cast<double>(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        made.words.push_back(OcrWord{words[i], made.x + static_cast<double>(i) * step, static_cast<double>(top) / kHeight, step * 0.9,
                                     made.h, 0, 0.9f});
    return made;
}

std::vector<std::string> texts(const OcrResult& result) {
    std::vector<std::string> out;
    for (const auto& l : result.lines) out.push_back(l.text);
    return out;
}

}  // namespace

TEST(ReadingOrder, EntriesJoinAcrossTheirRowsButNotAcrossAGutter) {
    struct Case {
        const char* why;
        std::vector<OcrLine> lines;  // in the reading's order
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases{
        {"an index in two columns, a letter heading and a wrapped entry in the right one, each column's numbers found apart",
         {line(1, 190, 500, 200, "struct ccm_ctx.........."), line(1, 190, 480, 222, "struct des_ctx........"),
          line(1, 190, 520, 244, "struct eax_key............"), line(1, 190, 470, 266, "struct md5_ctx......."),
          line(2, 657, 900, 200, "struct umac32_ctx......"), line(2, 657, 910, 222, "struct umac64_ctx......."),
          line(2, 657, 920, 244, "twofish_set_key........"), line(3, 657, 681, 266, "X"),
          line(4, 657, 1005, 288, "XEX-based tweaked-codebook mode with"), line(4, 695, 1040, 310, "ciphertext stealing........."),
          line(5, 600, 615, 200, "53"), line(5, 600, 615, 222, "31"), line(5, 600, 615, 244, "45"), line(5, 600, 615, 266, "19"),
          line(6, 1070, 1086, 200, "65"), line(6, 1070, 1086, 222, "65"), line(6, 1070, 1086, 244, "35"), line(6, 1070, 1086, 310, "42")},
         {"struct ccm_ctx.......... 53", "struct des_ctx........ 31", "struct eax_key............ 45", "struct md5_ctx....... 19",
          "struct umac32_ctx...... 65", "struct umac64_ctx....... 65", "twofish_set_key........ 35", "X", "XEX-based tweaked-codebook mode with",
          "ciphertext stealing......... 42"}},
        {"a table of contents whose section numbers, titles and page numbers are found as blocks apart, titles of many words",
         {line(0, 200, 230, 100, "4.8."), line(0, 200, 230, 122, "4.9."), line(0, 200, 230, 210, "5.2."),
          line(1, 1105, 1124, 100, "84"), line(1, 1105, 1124, 122, "86"), line(1, 1105, 1124, 166, "87"), line(1, 1105, 1124, 210, "91"),
          line(2, 238, 768, 100, "Memory Pools: describing and working with custom allocators"),
          line(3, 238, 664, 122, "Debugging MPI Parallel Programs with Valgrind ."),
          line(3, 250, 612, 166, "4.9.1. Building and installing the wrappers ....."),
          line(4, 238, 627, 210, "Using Cachegrind, cg_annotate and cg_merge")},
         // Each row where its title stands: the number found in an early block does not take its
         // title ahead of the entries before it.
         {"4.8. Memory Pools: describing and working with custom allocators 84", "4.9. Debugging MPI Parallel Programs with Valgrind . 86",
          "4.9.1. Building and installing the wrappers ..... 87", "5.2. Using Cachegrind, cg_annotate and cg_merge 91"}},
    };
    for (const auto& c : cases) {
        OcrResult result{c.lines, kWidth, kHeight};
        EXPECT_EQ(texts(rows_joined_across_cells(result, true)), c.rows) << c.why;
    }
}
