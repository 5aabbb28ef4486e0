#pragma once
// Salt-and-pepper noise taken out of a grey picture: lone light or dark specks of a pixel or two
// go, strokes two pixels wide or wider stay.
#include "deskew.hpp"

namespace trellick {

// The picture with each pixel the middle level of the 3 × 3 around it, then opened (the darkest
// of the 3 × 3 around, then the lightest): the middle level takes lone specks of either kind
// away, and the opening the few light ones left over, which would otherwise stand for the paper
// near them. A dark stroke keeps its width. The edge rows and columns stay as they are.
Grey without_lone_specks(const Grey& grey);

}  // namespace trellick
