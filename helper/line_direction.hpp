#pragma once
// Which way the lines of a few lines of text run, and on which side their letters stand, told
// from where each mark's nearest neighbour lies, before any reading.
#include "deskew.hpp"

namespace trellick {

// The marks of a crop (a part of a page, a few lines cut across) counted by where each one's
// nearest neighbour lies, and, of neighbours above or below one another, how many line up their
// left edges and how many their right.
struct MarkNeighbours {
    int across = 0, down = 0;
    int left_edges = 0, right_edges = 0;
};
MarkNeighbours mark_neighbours(const Grey& crop);

// Whether the marks sit beside their nearest neighbours down the crop rather than across it,
// plainly: its lines run down, the page lies on its side. False when that is not sure (too few
// marks, too faint, a texture).
bool marks_run_down(const MarkNeighbours& marks);

// The quarter turn clockwise (90 or 270) likelier to stand such a crop upright: letters stand on
// a common baseline, their tops differ (capitals and small letters, a full stop's), so the side
// where more neighbours line up their edges is the lines' foot. 90 when it tells nothing.
int likelier_quarter(const MarkNeighbours& marks);

}  // namespace trellick
