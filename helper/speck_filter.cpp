#include "speck_filter.hpp"

#include <algorithm>
#include <cstddef>

namespace trellick {
namespace {

unsigned char middle_of(unsigned char a, unsigned char b, unsigned char c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Each pixel the darkest (or the lightest) of the three beside it in a row, then in a column.
Grey extreme_around(const Grey& grey, bool lightest) {
    const int w = grey.width, h = grey.height;
    auto pick = [lightest](unsigned char a, unsigned char b) { return lightest ? std::max(a, b) : std::min(a, b); };
    Grey across = grey;
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = grey.pixels.data() + static_cast<std::size_t>(y) * w;
        unsigned char* out = across.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            unsigned char v = in[x];
            if (x > 0) v = pick(v, in[x - 1]);
            if (x + 1 < w) v = pick(v, in[x + 1]);
            out[x] = v;
        }
    }
    Grey result = across;
    for (int y = 0; y < h; ++y) {
        unsigned char* out = result.pixels.data() + static_cast<std::size_t>(y) * w;
        const unsigned char* at = across.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            unsigned char v = at[x];
            if (y > 0) v = pick(v, at[x - w]);
            if (y + 1 < h) v = pick(v, at[x + w]);
            out[x] = v;
        }
    }
    return result;
}

}  // namespace

Grey without_lone_specks(const Grey& grey) {
    const int w = grey.width, h = grey.height;
    if (w < 3 || h < 3) return grey;
    Grey middle = grey;
    // Each column of three sorted once; the middle of nine is then the middle of the darkest of
    // the lightest, the middle of the middles and the lightest of the darkest of three columns.
    std::vector<unsigned char> low(static_cast<std::size_t>(w)), mid(low.size()), high(low.size());
    for (int y = 1; y + 1 < h; ++y) {
        const unsigned char* up = grey.pixels.data() + static_cast<std::size_t>(y - 1) * w;
        const unsigned char* at = up + w;
        const unsigned char* down = at + w;
        for (int x = 0; x < w; ++x) {
            unsigned char a = up[x], b = at[x], c = down[x];
            if (a > b) std::swap(a, b);
            if (b > c) std::swap(b, c);
            if (a > b) std::swap(a, b);
            low[static_cast<std::size_t>(x)] = a, mid[static_cast<std::size_t>(x)] = b, high[static_cast<std::size_t>(x)] = c;
        }
        unsigned char* out = middle.pixels.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 1; x + 1 < static_cast<std::size_t>(w); ++x) {
            unsigned char lightest_low = std::max({low[x - 1], low[x], low[x + 1]});
            unsigned char darkest_high = std::min({high[x - 1], high[x], high[x + 1]});
            out[x] = middle_of(lightest_low, middle_of(mid[x - 1], mid[x], mid[x + 1]), darkest_high);
        }
    }
    return extreme_around(extreme_around(middle, false), true);
}

}  // namespace trellick
