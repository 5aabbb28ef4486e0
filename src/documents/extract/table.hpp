#pragma once
// Table mode: the column boundaries of each page found in the white space between words, and
// every line of text made a row of cells.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "documents/extract/words.hpp"

namespace harlum {
class App;
}

namespace harlum::extract {

using Row = std::vector<std::string>;

struct Table {
    std::vector<Row> rows;
    size_t columns = 0;
    std::int64_t pages_read = 0;
    std::int64_t page_count = 0;  // of the whole input; more than pages_read when the page limit cut it
};

// The most pages one table run reads.
inline constexpr std::uint32_t kTablePageLimit = 200;

// The typical width of one character on a page: the median of word width / characters.
double character_width(const std::vector<Line>& lines);
// The column separators of one page's lines, ascending.
std::vector<double> find_separators(const std::vector<Line>& lines, double cw);
// The lines of one page as rows split at the separators.
std::vector<Row> rows_of_page(const std::vector<Line>& lines);
// The rows of all pages, padded to the widest row; fails when there is no text at all.
Result<Table> table_from_pages(const std::vector<PageWords>& pages);

// With `unread`, the pages of a scan that could not be read.
Result<Table> extract_table(App& app, const std::filesystem::path& input, UnreadPages* unread = nullptr);

}  // namespace harlum::extract
