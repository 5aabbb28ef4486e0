#pragma once
// The direction a page is read in: the way most of its letters run. The core turns a page's words
// by it before extraction, and the helper its text layer before writing it out; both must agree,
// or a page would be read one way as words and another as text.
#include <array>
#include <cstddef>

namespace harlum::text {

// Letters counted by the way their words run, in quarter turns clockwise: 0 left to right, 1
// downwards, 2 upside down, 3 upwards.
using LettersByTurn = std::array<std::size_t, 4>;

// The turn most letters run in (0 to 3). A tie goes to the smaller turn, so a page with as much
// upright as sideways text, or none at all, is read upright.
int main_turn(const LettersByTurn& letters);

}  // namespace harlum::text
