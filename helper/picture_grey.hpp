#pragma once
// A colour picture as the grey one recognition reads. Luminance keeps black ink on any paper and
// text over a highlighter's colour; it leaves little of yellow or light-coloured ink on white (a
// yellow 255,230,0 is grey 211), which one colour channel shows at full contrast. The recogniser's
// own thresholding judges each channel for that reason.
#include <cstddef>

#include "deskew.hpp"

namespace trellick {

// Where a pixel's channels lie in its bytes; `alpha` below 0 for an opaque picture.
struct PixelLayout {
    int bytes = 3;
    int red = 0, green = 1, blue = 2, alpha = -1;
};

// Cairo's ARGB32 as it lies in memory on this machine.
PixelLayout cairo_layout();

// The grey picture of `width` × `height` pixels, `stride` bytes a row: luminance, or the one colour
// channel whose ink stands out from the paper far more than in luminance. Transparent parts are
// laid on white.
Grey grey_of_colour(const unsigned char* pixels, int width, int height, std::size_t stride, const PixelLayout& layout);

}  // namespace trellick
