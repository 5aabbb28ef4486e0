#pragma once
// A page drawn in a child process of its own. Poppler cannot be stopped in the middle of drawing a
// page, and a page can take far longer to draw than to read (one picture of 15000 by 15000 pixels,
// 200 KB compressed, is decoded whole): drawn in the reading's own process, such a page would use
// up the limit of the whole reading and lose every other page. Drawn apart, the child is given the
// page's allowance and no more; one that runs over is ended, and only that page is lost.
#include <cstddef>
#include <functional>

#include "pdf_common.hpp"

namespace trellick::pdf {

struct DrawnPage {
    Surface picture;
    double scale = 0;  // pixels to the point it was drawn at
};

// Runs `draw` in a child process under what is left of the page's allowance of processor time (no
// more than the whole document has left; five times as long on the clock) and hands back its
// picture, of at most `most_pixels`, through memory both share. The child's processor time counts
// against the whole document's. A child that runs over, or ends without a picture, is that page's
// failure: too_large, "the page needs more work than 10 seconds of processor time to draw".
Result<DrawnPage> draw_apart(const std::function<Result<DrawnPage>()>& draw, double most_pixels);

}  // namespace trellick::pdf
