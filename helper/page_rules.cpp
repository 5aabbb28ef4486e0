#include "page_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace trellick {
namespace {

// Tesseract divides ink from paper with Otsu's threshold: what it sees as a rule is what lies at
// or below it. A grey rule lighter than the letters falls on the paper's side and is left alone.
int otsu_threshold(const std::vector<unsigned char>& pixels) {
    std::array<double, 256> histogram{};
    for (unsigned char v : pixels) ++histogram[v];
    const double total = static_cast<double>(pixels.size());
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += v * histogram[static_cast<size_t>(v)];
    double below = 0, below_sum = 0, best = -1;
    int threshold = 0;
    for (int t = 0; t < 255; ++t) {
        below += histogram[static_cast<size_t>(t)];
        below_sum += t * histogram[static_cast<size_t>(t)];
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double mean_below = below_sum / below, mean_above = (sum - below_sum) / above;
        const double between = below * above * (mean_below - mean_above) * (mean_below - mean_above);
        if (between > best) best = between, threshold = t;
    }
    return threshold;
}

// The shade nine in ten pixels reach: the paper.
unsigned char paper_of(const std::vector<unsigned char>& pixels) {
    std::array<size_t, 256> histogram{};
    for (unsigned char v : pixels) ++histogram[v];
    size_t lighter = 0;
    int paper = 255;
    while (paper > 0 && (lighter += histogram[static_cast<size_t>(paper)]) < pixels.size() / 10) --paper;
    return static_cast<unsigned char>(paper);
}

constexpr int kLongest = 255;  // runs are counted up to this, far past any rule's thickness

unsigned char capped(int n) { return static_cast<unsigned char>(std::min(n, kLongest)); }

// How many separate rules the marked pixels make, up to two: a run of marked pixels along one row
// (`across`) or one column that neither touches nor lies beside one already counted.
int rules_among(const std::vector<unsigned char>& rule, int w, int h, bool across) {
    const int lines = across ? h : w, along = across ? w : h;
    auto at = [&](int line, int k) { return rule[across ? static_cast<size_t>(line) * w + k : static_cast<size_t>(k) * w + line]; };
    int count = 0;
    bool previous = false;  // the line before held a marked pixel
    for (int line = 0; line < lines; ++line) {
        bool marked = false;
        for (int k = 0; k < along && !marked; ++k) marked = at(line, k) != 0;
        if (marked && !previous && ++count >= 2) return count;
        previous = marked;
    }
    return count;
}

}  // namespace

size_t erase_rules(Grey& grey) {
    const int longest = std::max(grey.width, grey.height);
    // A tenth of the long side is more than a word's stroke at any size a page is set in; a
    // two-hundredth is a rule's thickness at any resolution a page is read at, and less than the
    // bar of a heading's letter long enough to count.
    return erase_rules(grey, std::max(32, longest / 10), std::max(3, longest / 200));
}

size_t erase_rules(Grey& grey, const int kRuleLength, const int kRuleThickness) {
    const int w = grey.width, h = grey.height;
    // Bars set close along a row (a heading between rows of "=" signs) are one rule to Tesseract's
    // own line finding, which closes such hairline gaps and takes the row out; read as one block
    // with the bars left in, the heading between them is not read at all. An eight-hundredth of
    // the long side is 4 pixels at 300 dpi: narrower than a word's space, wide as the gap between
    // two "=" signs.
    const int kBridged = std::max(2, std::max(w, h) / 800);
    if (w < kRuleLength && h < kRuleLength) return 0;
    const size_t n = grey.pixels.size();
    const int threshold = otsu_threshold(grey.pixels);
    auto dark = [&](size_t i) { return grey.pixels[i] <= threshold; };

    // How far the ink at each pixel runs down the picture and across it, counted to kLongest.
    std::vector<unsigned char> down(n, 0), across(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            if (dark(i)) down[i] = capped(y > 0 ? down[i - static_cast<size_t>(w)] + 1 : 1);
        }
    std::vector<int> below(static_cast<size_t>(w), 0);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            auto& b = below[static_cast<size_t>(x)];
            b = dark(i) ? std::min(b + 1, kLongest) : 0;
            if (b > 0) down[i] = capped(down[i] + b - 1);
        }
    for (int y = 0; y < h; ++y) {
        size_t row = static_cast<size_t>(y) * w;
        for (int x = 0; x < w;) {
            if (!dark(row + x)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < w && dark(row + end)) ++end;
            std::fill(across.begin() + static_cast<std::ptrdiff_t>(row + x), across.begin() + static_cast<std::ptrdiff_t>(row + end),
                      capped(end - x));
            x = end;
        }
    }

    // A run long enough is a rule when, along most of it, the ink is thin the other way: where a
    // letter or another rule crosses it the ink runs on, and a dark band is thick all along.
    std::vector<unsigned char> across_rule(n, 0), down_rule(n, 0);
    std::vector<unsigned char> thickness;
    // Only the ink of a run counts: the gaps bridged in it are paper. A run of bars bridged
    // together must be thin nearly all along: the feet of small letters set close ("ILLC" in a
    // typewriter face on a small picture) line up into one bridged run too, but stems rise from
    // a good part of it, where a row of "=" signs has none.
    auto judge = [&](auto&& pixel_at, int length, const std::vector<unsigned char>& other_way, std::vector<unsigned char>& rule,
                     bool bridged) {
        thickness.clear();
        for (int k = 0; k < length; ++k)
            if (dark(pixel_at(k))) thickness.push_back(other_way[pixel_at(k)]);
        if (thickness.empty()) return;
        auto at = thickness.begin() + static_cast<std::ptrdiff_t>(bridged ? thickness.size() * 9 / 10 : thickness.size() / 2);
        std::ranges::nth_element(thickness, at);
        if (*at > kRuleThickness) return;
        for (int k = 0; k < length; ++k)
            if (dark(pixel_at(k))) rule[pixel_at(k)] = 1;
    };
    for (int y = 0; y < h; ++y) {
        size_t row = static_cast<size_t>(y) * w;
        for (int x = 0; x < w;) {
            if (!dark(row + x)) {
                ++x;
                continue;
            }
            int end = x;
            bool bridged = false;
            for (;;) {
                while (end < w && dark(row + end)) ++end;
                int next = end;
                while (next < w && next - end <= kBridged && !dark(row + next)) ++next;
                if (next == end || next >= w || next - end > kBridged) break;
                end = next, bridged = true;
            }
            if (end - x >= kRuleLength) judge([&](int k) { return row + static_cast<size_t>(x + k); }, end - x, down, across_rule, bridged);
            x = end;
        }
    }
    // Down the picture row by row, where each column's run of ink began (-1: on paper).
    std::vector<int> began(static_cast<size_t>(w), -1);
    auto ended = [&](int x, int end) {
        int start = std::exchange(began[static_cast<size_t>(x)], -1);
        if (end - start >= kRuleLength)
            judge([&](int k) { return static_cast<size_t>(start + k) * w + static_cast<size_t>(x); }, end - start, across, down_rule, false);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool ink = dark(static_cast<size_t>(y) * w + x);
            if (ink && began[static_cast<size_t>(x)] < 0) began[static_cast<size_t>(x)] = y;
            else if (!ink && began[static_cast<size_t>(x)] >= 0) ended(x, y);
        }
    for (int x = 0; x < w; ++x)
        if (began[static_cast<size_t>(x)] >= 0) ended(x, h);

    // One rule alone (a line under a large page number or a signature) is left: read without it a
    // lone figure can read as another ("4" as "A"), and a table or form draws more than one.
    if (rules_among(across_rule, w, h, true) + rules_among(down_rule, w, h, false) < 2) return 0;

    // With the pixel either side of it: a rule's soft edge, too light for one threshold, is ink to
    // a threshold that follows the light.
    const unsigned char paper = paper_of(grey.pixels);
    size_t painted = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            bool on = across_rule[i] || down_rule[i] || (y > 0 && across_rule[i - static_cast<size_t>(w)]) ||
                      (y + 1 < h && across_rule[i + static_cast<size_t>(w)]) || (x > 0 && down_rule[i - 1]) || (x + 1 < w && down_rule[i + 1]);
            if (on && grey.pixels[i] != paper) grey.pixels[i] = paper, ++painted;
        }
    return painted;
}

}  // namespace trellick
