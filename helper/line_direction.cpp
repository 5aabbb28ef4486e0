#include "line_direction.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

namespace trellick {
namespace {

struct Box {
    int x0, y0, x1, y1;  // inclusive
};

// The crop with each pixel the middle level of the 3 × 3 around it: grain and JPEG noise make
// no marks, a letter's strokes stay.
std::vector<unsigned char> middle_levels(const Grey& g) {
    std::vector<unsigned char> out = g.pixels;
    for (int y = 1; y + 1 < g.height; ++y)
        for (int x = 1; x + 1 < g.width; ++x) {
            std::array<unsigned char, 9> around{};
            size_t k = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) around[k++] = g.pixels[static_cast<size_t>(y + dy) * g.width + x + dx];
            std::ranges::nth_element(around, around.begin() + 4);
            out[static_cast<size_t>(y) * g.width + x] = around[4];
        }
    return out;
}

// Marks darker than halfway from the ink (the level one pixel in a hundred reaches) to the paper
// (the level nine in ten reach), so faint ink counts as well as black; none where the two lie
// too close to tell ink from the paper's own grain.
constexpr int kLeastContrast = 12;

// The boxes of the marks (pixels joined to their eight neighbours), leaving out specks and what
// spans a third of the crop (a rule, a picture's edge). More than so many marks is a texture.
constexpr size_t kMostMarks = 3000;
constexpr int kLeastArea = 6;

std::vector<Box> marks(const Grey& g) {
    const int w = g.width, h = g.height;
    const std::vector<unsigned char> p = middle_levels(g);
    std::array<size_t, 256> histogram{};
    for (unsigned char v : p) ++histogram[v];
    size_t seen = 0;
    int paper = 255, ink = 0;
    while (paper > 0 && (seen += histogram[static_cast<size_t>(paper)]) < p.size() / 10) --paper;
    seen = 0;
    while (ink < 255 && (seen += histogram[static_cast<size_t>(ink)]) < p.size() / 100) ++ink;
    if (paper - ink < kLeastContrast) return {};
    const int threshold = (paper + ink) / 2;
    std::vector<char> dark(p.size());
    for (size_t i = 0; i < p.size(); ++i) dark[i] = p[i] < threshold;
    std::vector<Box> boxes;
    std::vector<size_t> stack;
    for (size_t start = 0; start < dark.size(); ++start) {
        if (!dark[start]) continue;
        Box b{INT_MAX, INT_MAX, -1, -1};
        dark[start] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            const int x = static_cast<int>(i % static_cast<size_t>(w)), y = static_cast<int>(i / static_cast<size_t>(w));
            b = Box{std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    size_t n = static_cast<size_t>(ny) * w + nx;
                    if (dark[n]) dark[n] = 0, stack.push_back(n);
                }
        }
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        if (bw * bh < kLeastArea || 3 * bw >= w || 3 * bh >= h) continue;
        boxes.push_back(b);
        if (boxes.size() > kMostMarks) return {};
    }
    return boxes;
}

// Enough marks with a neighbour to tell by, and twice as many sitting beside theirs one way as
// the other. On pages and receipts upright, a letter's nearest neighbour is the next letter of
// its line, closer than the line above or below: 0.6 to 1 of them lie across on every receipt
// and page tried (faded, blurred, grainy, askew, photographed), 0 to 0.4 on their side.
constexpr int kLeastVotes = 12;
constexpr int kPlainly = 2;

}  // namespace

MarkNeighbours mark_neighbours(const Grey& crop) {
    MarkNeighbours counted;
    if (crop.width < 16 || crop.height < 16) return counted;
    const std::vector<Box> boxes = marks(crop);
    for (const Box& a : boxes) {
        // The nearest mark sharing rows with it (beside it across) or columns (above or below).
        int nearest = INT_MAX;
        const Box* next = nullptr;
        for (const Box& b : boxes) {
            if (&a == &b) continue;
            const int gap_x = std::max({0, b.x0 - a.x1 - 1, a.x0 - b.x1 - 1});
            const int gap_y = std::max({0, b.y0 - a.y1 - 1, a.y0 - b.y1 - 1});
            if (gap_y == 0 && gap_x > 0 && gap_x < nearest) nearest = gap_x, next = &b;
            if (gap_x == 0 && gap_y > 0 && gap_y < nearest) nearest = gap_y, next = &b;
        }
        if (!next) continue;
        const bool beside = std::max({0, next->y0 - a.y1 - 1, a.y0 - next->y1 - 1}) == 0;
        if (beside) {
            ++counted.across;
            continue;
        }
        ++counted.down;
        counted.left_edges += std::abs(a.x0 - next->x0) <= 1;
        counted.right_edges += std::abs(a.x1 - next->x1) <= 1;
    }
    return counted;
}

bool marks_run_down(const MarkNeighbours& marks) {
    return marks.across + marks.down >= kLeastVotes && marks.down >= kPlainly * marks.across;
}

int likelier_quarter(const MarkNeighbours& marks) { return marks.left_edges > marks.right_edges ? 270 : 90; }

}  // namespace trellick
