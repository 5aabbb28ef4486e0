#pragma once
// Rules drawn on a page (a table's grid, a line under a heading, a form's fields) are no text.
// Tesseract's layout finding takes them out before it reads a page; read as one block, as a page is
// read across its rows, they stay, and the rows that touch them (a table's header row, its
// one-word cells, every cell of a wide table) read as scraps of the rule or not at all.
#include <cstddef>

#include "deskew.hpp"

namespace trellick {

// Paints over, in the paper's shade, the long thin runs of ink across or down the picture: ink as
// Tesseract's own threshold divides it from the paper, a run at least a tenth of the picture's long
// side and, for most of its length, no thicker than a two-hundredth of it. Letters are neither
// (a heading's bar is thick, a word's strokes short); a dark band or a shadow is too thick. A
// letter crossing a rule loses only the rule's rows. Answers how many pixels were painted over.
std::size_t erase_rules(Grey& grey);

// The same, for runs at least `length` pixels long and no thicker than `thickness`: the frame
// drawn round a label (a version number in a box), told by the size of the letters it holds.
std::size_t erase_rules(Grey& grey, int length, int thickness);

}  // namespace trellick
