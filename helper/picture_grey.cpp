#include "picture_grey.hpp"

#include "upright_reading.hpp"

#include <array>
#include <bit>

namespace trellick {
namespace {

// The range of levels that holds all but one pixel in a thousand at each end: the ink of a sparse
// page still counts, a speck of dust does not.
int spread(const std::array<std::size_t, 256>& histogram, std::size_t total) {
    const std::size_t tail = total / 1000;
    std::size_t seen = 0;
    int low = 0;
    while (low < 255 && (seen += histogram[static_cast<std::size_t>(low)]) <= tail) ++low;
    seen = 0;
    int high = 255;
    while (high > 0 && (seen += histogram[static_cast<std::size_t>(high)]) <= tail) --high;
    return high > low ? high - low : 0;
}

// A channel is read instead of luminance only when its ink stands out clearly further: black ink
// reaches full contrast in luminance and in every channel alike, and luminance then keeps it.
constexpr double kClearlyWider = 1.5;
constexpr int kWiderBy = 40;

}  // namespace

PixelLayout cairo_layout() {
    if constexpr (std::endian::native == std::endian::little) return PixelLayout{4, 2, 1, 0, -1};
    return PixelLayout{4, 1, 2, 3, -1};
}

Grey grey_of_colour(const unsigned char* pixels, int width, int height, std::size_t stride, const PixelLayout& layout) {
    Grey grey;
    if (width <= 0 || height <= 0) return grey;
    grey.width = width, grey.height = height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    grey.pixels.resize(count);
    // Each channel laid on white as far as the pixel is transparent.
    auto on_white = [&](const unsigned char* p, int channel) -> unsigned {
        unsigned v = p[channel];
        if (layout.alpha < 0) return v;
        unsigned a = p[layout.alpha];
        return (v * a + 255 * (255 - a) + 127) / 255;
    };
    std::array<std::array<std::size_t, 256>, 4> histograms{};  // luminance, red, green, blue
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(layout.bytes);
            unsigned r = on_white(p, layout.red), g = on_white(p, layout.green), b = on_white(p, layout.blue);
            unsigned luma = (299u * r + 587u * g + 114u * b + 500) / 1000;
            grey.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<unsigned char>(luma);
            ++histograms[0][luma], ++histograms[1][r], ++histograms[2][g], ++histograms[3][b];
        }
    }
    const int luma_spread = spread(histograms[0], count);
    int best = 0, best_spread = luma_spread;
    for (int c = 1; c <= 3; ++c) {
        int s = spread(histograms[static_cast<std::size_t>(c)], count);
        if (s > best_spread && s >= kClearlyWider * luma_spread && s >= luma_spread + kWiderBy) best = c, best_spread = s;
    }
    if (best == 0) return grey;
    const int channel = best == 1 ? layout.red : best == 2 ? layout.green : layout.blue;
    Grey picked = grey;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            picked.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<unsigned char>(on_white(row + static_cast<std::size_t>(x) * static_cast<std::size_t>(layout.bytes), channel));
    }
    // The wider spread must be ink: a colour gradient or a coloured photo spreads a channel
    // without a mark in it, and would be read as letter soup where luminance shows no text.
    return holds_marks(picked) ? picked : grey;
}

}  // namespace trellick
