#include "reading_order.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace trellick {
namespace {

// A line of prose holds at least this many words: a column of a newspaper four or five, a price,
// a date, a table's cell one to three.
constexpr size_t kProseWords = 4;
// A gap wider than this many times its line's letters is no space between words (a third of
// that, a little more where a line is set justified): a gutter, or the gap before a price.
constexpr double kWideGap = 1.2;
// Lines that run on across a gutter at one place down the page before it counts as a column's.
constexpr size_t kCrossingLines = 3;

struct Span {
    double x0, x1;  // pixels
};

double middle_of(std::vector<double> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::ranges::nth_element(values, middle);
    return *middle;
}

// The gaps of a line wider than its words' spacing with prose either side, in pixels.
std::vector<Span> gutters_of(const OcrLine& line, double W, double H) {
    std::vector<const OcrWord*> words;
    std::vector<double> heights;
    // Leader dots running to a page number read as low words of no letters: they would make the
    // letters' height a dot's, and every space between words a gap.
    for (const auto& w : line.words)
        if (w.turn == 0 && holds_letters(w, line)) words.push_back(&w), heights.push_back(w.h * H);
    std::ranges::sort(words, {}, [](const OcrWord* w) { return w->x; });
    const double letters = middle_of(heights);
    std::vector<Span> gutters;
    if (words.size() < 2 * kProseWords || letters <= 0) return gutters;
    // Runs of words without a wide gap: how many words each, and the gap before the next.
    size_t run = 1;
    std::optional<Span> before;  // the wide gap that ended the run before this one
    size_t run_before = 0;
    for (size_t i = 1; i <= words.size(); ++i) {
        bool ends = i == words.size();
        double gap = 0;
        if (!ends) gap = (words[i]->x - (words[i - 1]->x + words[i - 1]->w)) * W;
        if (!ends && gap <= kWideGap * letters) {
            ++run;
            continue;
        }
        if (before && run_before >= kProseWords && run >= kProseWords) gutters.push_back(*before);
        if (!ends) before = Span{(words[i - 1]->x + words[i - 1]->w) * W, words[i]->x * W};
        run_before = run;
        run = 1;
    }
    return gutters;
}

// Whether no word of one line stands above or below a word of the other.
bool side_by_side(const OcrLine& a, const OcrLine& b) {
    return std::ranges::none_of(a.words, [&](const OcrWord& u) {
        return std::ranges::any_of(b.words, [&](const OcrWord& v) { return u.x < v.x + v.w && v.x < u.x + u.w; });
    });
}

constexpr double kSameRow = 0.5;

struct Block {
    std::vector<size_t> lines;
    bool prose = false;
    double x0 = 1, x1 = 0, y0 = 1, y1 = 0;  // fractions, y down
};

// The reading's blocks in their order; a line read on its own is a block of its own.
std::vector<Block> blocks_of(const OcrResult& result, std::vector<size_t>& block_of_line) {
    std::vector<Block> blocks;
    std::map<int, size_t> by_number;
    block_of_line.assign(result.lines.size(), 0);
    for (size_t i = 0; i < result.lines.size(); ++i) {
        const auto& line = result.lines[i];
        size_t at = blocks.size();
        if (line.block >= 0) {
            auto [it, added] = by_number.try_emplace(line.block, blocks.size());
            at = it->second;
            if (added) blocks.emplace_back();
        } else {
            blocks.emplace_back();
        }
        auto& block = blocks[at];
        block.lines.push_back(i);
        block.x0 = std::min(block.x0, line.x), block.x1 = std::max(block.x1, line.x + line.w);
        block.y0 = std::min(block.y0, top_of(line)), block.y1 = std::max(block.y1, bottom_of(line));
        block_of_line[i] = at;
    }
    for (auto& block : blocks) {
        std::vector<double> counts;
        for (size_t i : block.lines) counts.push_back(static_cast<double>(result.lines[i].words.size()));
        block.prose = middle_of(counts) >= static_cast<double>(kProseWords);
    }
    return blocks;
}

void rebuild(OcrLine& line) {
    std::ranges::stable_sort(line.words, {}, &OcrWord::x);
    double left = 1, top = 1, right = 0, bottom = 0, confidence = 0;
    line.text.clear();
    for (const auto& w : line.words) {
        line.text += (line.text.empty() ? "" : " ") + w.text;
        left = std::min(left, w.x), top = std::min(top, w.y);
        right = std::max(right, w.x + w.w), bottom = std::max(bottom, w.y + w.h);
        confidence += w.confidence;
    }
    if (line.words.empty()) return;
    line.x = left, line.w = right - left, line.h = bottom - top, line.y = 1 - bottom;
    line.confidence = static_cast<float>(confidence / static_cast<double>(line.words.size()));
}

// Leaders read as several low words without letters ("cece eee") after a title's words; drawn at
// 150 dpi close to the title, they read as the tail of its last word ("md5_ctx.....").
constexpr size_t kLeaderWords = 3, kTitleWords = 2;
constexpr size_t kLeaderDots = 4;
bool led(const OcrLine& line) {
    const auto low = static_cast<size_t>(std::ranges::count_if(line.words, [&](const OcrWord& w) { return !holds_letters(w, line); }));
    const bool tail = line.words.size() >= kTitleWords && std::ranges::any_of(line.words, [&](const OcrWord& w) {
                          return holds_letters(w, line) && w.text.find(std::string(kLeaderDots, '.')) != std::string::npos;
                      });
    return (low >= kLeaderWords && line.words.size() >= low + kTitleWords) || tail;
}

size_t letter_words(const OcrLine& line) {
    return static_cast<size_t>(std::ranges::count_if(line.words, [&](const OcrWord& w) { return holds_letters(w, line); }));
}

// The right edges (fractions) of the bare bands that part columns of entries: at the left edge of a
// line in leaders, several lines in leaders end left of it and several begin there or right of it,
// level with each other, and no line crosses it between their tops and feet.
std::vector<double> gutters_between_entries(const OcrResult& result) {
    const auto& lines = result.lines;
    std::vector<double> gutters;
    for (const auto& line : lines) {
        if (!led(line)) continue;
        // Half a line's height left of its left edge: the lines of a column begin a pixel or two
        // apart.
        const double g = line.x - line.h * result.height / std::max(result.width, 1) / 2;
        double left_top = 1, left_foot = 0, right_top = 1, right_foot = 0, bare_from = 0, bare_to = 1;
        size_t left = 0, right = 0;
        for (const auto& other : lines) {
            if (other.x + other.w <= g) bare_from = std::max(bare_from, other.x + other.w);
            if (other.x >= g) bare_to = std::min(bare_to, other.x);
            if (!led(other)) continue;
            if (other.x + other.w <= g) ++left, left_top = std::min(left_top, top_of(other)), left_foot = std::max(left_foot, bottom_of(other));
            if (other.x >= g) ++right, right_top = std::min(right_top, top_of(other)), right_foot = std::max(right_foot, bottom_of(other));
        }
        const double top = std::max(left_top, right_top), foot = std::min(left_foot, right_foot);
        if (left < kCrossingLines || right < kCrossingLines || foot <= top) continue;
        const bool crossed = std::ranges::any_of(lines, [&](const OcrLine& o) {
            return o.x < g && g < o.x + o.w && top_of(o) < foot && bottom_of(o) > top;
        });
        // One band, found from each line that begins at it.
        if (!crossed && std::ranges::find(gutters, bare_to) == gutters.end() && bare_from < bare_to) gutters.push_back(bare_to);
    }
    return gutters;
}

}  // namespace

bool rows_cross_columns(const OcrResult& rows) {
    const double W = std::max(rows.width, 1), H = std::max(rows.height, 1);
    std::vector<Span> gutters;
    for (const auto& line : rows.lines)
        for (const auto& g : gutters_of(line, W, H)) gutters.push_back(g);
    // One gutter down the page: the middle of one line's gap lies in the gaps of others.
    return std::ranges::any_of(gutters, [&](const Span& g) {
        double middle = (g.x0 + g.x1) / 2;
        return static_cast<size_t>(std::ranges::count_if(gutters, [&](const Span& o) { return o.x0 <= middle && middle <= o.x1; })) >=
               kCrossingLines;
    });
}

bool leaders_along_rows(const OcrResult& rows) {
    return static_cast<size_t>(std::ranges::count_if(rows.lines, led)) >= kCrossingLines;
}

bool prose_side_by_side(const OcrResult& laid_out) {
    std::vector<size_t> block_of_line;
    auto blocks = blocks_of(laid_out, block_of_line);
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j) {
            const auto &a = blocks[i], &b = blocks[j];
            if (!a.prose || !b.prose || a.lines.size() < 2 || b.lines.size() < 2) continue;
            bool beside = a.x1 <= b.x0 || b.x1 <= a.x0;
            bool level = std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
            if (beside && level) return true;
        }
    return false;
}

OcrResult rows_joined_across_cells(OcrResult laid_out, bool entries) {
    std::vector<size_t> block_of_line;
    auto blocks = blocks_of(laid_out, block_of_line);
    const auto& lines = laid_out.lines;
    const std::vector<double> gutters = entries ? gutters_between_entries(laid_out) : std::vector<double>{};
    auto column_of = [&](const OcrLine& line) { return std::ranges::count_if(gutters, [&](double g) { return g <= line.x; }); };
    // Lines of block b that share a row with a line of block a, beside it.
    auto aligned = [&](size_t a, size_t b) {
        return std::ranges::count_if(blocks[b].lines, [&](size_t l) {
            return std::ranges::any_of(blocks[a].lines, [&](size_t m) {
                return row_overlap(lines[l], lines[m]) >= kSameRow && side_by_side(lines[l], lines[m]);
            });
        });
    };
    // Cells, a price beside its item: never two blocks of prose. A lone line beside prose (a
    // heading atop the next column) stays where its block is; a column of them is joined.
    std::map<std::pair<size_t, size_t>, bool> judged;
    auto joins = [&](size_t a, size_t b) {
        if (entries) return true;
        if (blocks[a].prose && blocks[b].prose) return false;
        if (!blocks[a].prose && !blocks[b].prose) return true;
        auto [it, added] = judged.try_emplace({a, b}, false);
        if (added) it->second = aligned(a, b) >= 2;
        return it->second;
    };
    std::vector<OcrLine> out;
    std::vector<size_t> out_block;
    // Where each row stands in the reading's order: at its title, the part of most words.
    struct Place {
        size_t at, words;
        std::ptrdiff_t column;
    };
    std::vector<Place> places;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t mine = block_of_line[i];
        const auto column = column_of(lines[i]);
        std::optional<size_t> best;
        double best_overlap = 0;
        for (size_t o = 0; o < out.size(); ++o) {
            if (out_block[o] == mine || places[o].column != column) continue;
            double overlap = row_overlap(lines[i], out[o]);
            if (overlap < kSameRow || overlap <= best_overlap || !side_by_side(lines[i], out[o]) || !joins(out_block[o], mine))
                continue;
            best = o, best_overlap = overlap;
        }
        if (!best) {
            out.push_back(lines[i]);
            out_block.push_back(mine);
            places.push_back(Place{i, letter_words(lines[i]), column});
            continue;
        }
        auto& row = out[*best];
        for (const auto& w : lines[i].words) row.words.push_back(w);
        rebuild(row);
        if (const size_t words = letter_words(lines[i]); words > places[*best].words) places[*best].at = i, places[*best].words = words;
    }
    if (entries) {
        std::vector<size_t> order(out.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::stable_sort(order, {}, [&](size_t i) { return places[i].at; });
        std::vector<OcrLine> placed;
        for (size_t i : order) placed.push_back(std::move(out[i]));
        out = std::move(placed);
    }
    laid_out.lines = std::move(out);
    return laid_out;
}

}  // namespace trellick
