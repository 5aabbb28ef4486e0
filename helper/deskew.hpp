#pragma once
// Straightening a photographed or scanned page before its words are read for tables: a page
// tilted by a degree puts the end of one line at the height of the next, and a table's rows
// then merge. Leptonica finds the tilt; it is opened at run time like Tesseract.
#include <vector>

namespace trellick {

// Turns the 8-bit grey picture (width × height, rows packed) upright in place, the size kept and
// the corners filled with white. Answers the turn applied in degrees, 0 when the page was
// straight enough, its tilt unclear, or Leptonica missing.
double straighten(std::vector<unsigned char>& grey, int width, int height);

}  // namespace trellick
