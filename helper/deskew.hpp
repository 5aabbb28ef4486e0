#pragma once
// Standing a photographed or scanned page upright before its words are read for tables: a page
// on its side reads as letter soup, and a page tilted by a degree puts the end of one line at the
// height of the next, so that a table's rows merge. Leptonica turns and finds the tilt; it is
// opened at run time like Tesseract.
#include <vector>

namespace trellick {

// An 8-bit grey picture, rows packed.
struct Grey {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
};

// Keeps Leptonica's notes ("Error in boxClipToRectangle: box outside rectangle") off standard
// error, where they would reach the user: Tesseract's own use of it writes them too.
void quiet_leptonica();

// Turns the picture clockwise by a quarter turn (90), a half turn (180) or three quarters (270),
// pixel for pixel; any other value leaves it as it is.
void turn_quarters(Grey& grey, int clockwise_degrees);

// Turns the picture clockwise by `degrees` about its centre, the new parts white; from a degree on
// the picture grows so that no corner is lost. False (the picture unchanged) when Leptonica is missing or fails.
bool turn(Grey& grey, double degrees);

// Turns a page whose lines tilt by less than `range` degrees either way level (the default covers
// the tilt of a hand-held photo; a wider search costs more). Answers the turn applied in degrees,
// 0 when the page was straight enough, its tilt unclear, or Leptonica missing.
double straighten(Grey& grey, double range = 15);

// Whether the page's lines plainly tilt by about `range` degrees or more, past what straighten
// with that range levels.
bool tilted_past(const Grey& grey, double range);

// How many pixels the edges of the picture's ink take to go from paper to ink, the middle one of
// its strong edges along rows that cross several (rows through text; a shadow's rim is crossed once):
// about 1 for a sharp print, 2.5 times the radius for a blurred one. 0 without such edges.
double edge_width(const Grey& grey);

}  // namespace trellick
