/*
 * Turns positioned words into a table by looking for white space that recurs at the same place on
 * many lines. Each page goes through the same path: its words are grouped into lines, a typical
 * character width sets the scale, wide gaps vote for separators, and each word drops into the
 * column its centre falls in. Separators belong to one page, so pages may differ in column count
 * until the rows are padded at the end.
 */
#include "documents/extract/table.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace harlum::extract {

namespace {

constexpr double kDefaultCharWidth = 0.006;
constexpr double kMinCharWidth = 0.001;
constexpr double kGapChars = 1.8;
constexpr double kMergeChars = 3.0;

struct Gap {
    double start, end;
};

}  // namespace

double character_width(const std::vector<Line>& lines) {
    std::vector<double> widths;
    for (const auto& line : lines)
        for (const auto& word : line)
            if (auto n = text::char_count(word.t); n > 0) widths.push_back(word.w / static_cast<double>(n));
    // With an even count this takes the upper of the two middle widths; the floor keeps the gap
    // thresholds built on it above zero.
    if (widths.empty()) return kDefaultCharWidth;
    std::ranges::sort(widths);
    return std::max(widths[widths.size() / 2], kMinCharWidth);
}

std::vector<double> find_separators(const std::vector<Line>& lines, double cw) {
    std::vector<std::vector<Gap>> gaps;  // per line
    for (const auto& line : lines) {
        std::vector<Gap> line_gaps;
        for (size_t i = 1; i < line.size(); ++i) {
            // Relies on the words of a line being sorted by x, as group_into_lines leaves them;
            // overlapping words give a negative gap, which never passes.
            double start = line[i - 1].x + line[i - 1].w, end = line[i].x;
            if (end - start >= kGapChars * cw) line_gaps.push_back({start, end});
        }
        gaps.push_back(std::move(line_gaps));
    }
    auto lines_with = [&](size_t at_least) {
        std::vector<const std::vector<Gap>*> chosen;
        for (const auto& g : gaps)
            if (g.size() >= at_least) chosen.push_back(&g);
        return chosen;
    };
    auto candidates = lines_with(2);
    if (candidates.size() < 2) candidates = lines_with(1);
    if (candidates.size() < 2) return {};

    size_t n = candidates.size();
    // At least half of the candidate lines, and never fewer than two, must have a gap over the
    // centre: 5 candidates need 3.
    size_t support = std::max<size_t>((n + 1) / 2, 2);
    std::vector<double> centres;
    for (const auto* line : candidates) {
        for (const auto& gap : *line) {
            double c = (gap.start + gap.end) / 2;
            size_t count = 0;
            for (const auto* other : candidates)
                if (std::ranges::any_of(*other, [&](const Gap& g) { return g.start <= c && c <= g.end; })) ++count;
            if (count >= support) centres.push_back(c);
        }
    }
    std::ranges::sort(centres);
    std::vector<double> separators;
    double sum = 0, last = 0;
    size_t members = 0;
    for (double c : centres) {
        // Measured from the previous centre, not the mean, so a run can chain: at width 0.006 the
        // limit is 0.018, and 0.300, 0.312, 0.324 become one separator at 0.312.
        if (members > 0 && c - last < kMergeChars * cw) {
            sum += c, last = c, ++members;
            continue;
        }
        if (members > 0) separators.push_back(sum / static_cast<double>(members));
        sum = c, last = c, members = 1;
    }
    if (members > 0) separators.push_back(sum / static_cast<double>(members));
    return separators;
}

std::vector<Row> rows_of_page(const std::vector<Line>& lines) {
    auto separators = find_separators(lines, character_width(lines));
    std::vector<Row> rows;
    for (const auto& line : lines) {
        Row row(separators.size() + 1);
        for (const auto& word : line) {
            double centre = word.x + word.w / 2;
            // The separators left of the centre give the column: with 0.3 and 0.6, a centre at
            // 0.45 lands in column 1.
            auto column = static_cast<size_t>(std::ranges::count_if(separators, [&](double s) { return s < centre; }));
            auto& cell = row[column];
            if (!cell.empty()) cell += ' ';
            cell += word.t;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<Table> table_from_pages(const std::vector<PageWords>& pages) {
    Table table;
    for (const auto& page : pages)
        for (auto& row : rows_of_page(group_into_lines(page.words))) table.rows.push_back(std::move(row));
    if (table.rows.empty()) return fail("no text was found on those pages");
    for (const auto& row : table.rows) table.columns = std::max(table.columns, row.size());
    for (auto& row : table.rows) row.resize(table.columns);
    return table;
}

Result<Table> extract_table(App& app, const std::filesystem::path& input, UnreadPages* unread) {
    std::int64_t page_count = 0;
    auto pages = TRY(load_page_words(app, input, kTablePageLimit, unread, &page_count));
    auto table = TRY(table_from_pages(pages));
    // Counts the pages within the limit, including blank or unreadable ones: 500 pages give 200.
    table.pages_read = std::min<std::int64_t>(kTablePageLimit, page_count);
    table.page_count = page_count;
    return table;
}

}  // namespace harlum::extract
