#pragma once
// Where each word of a row is set in a searchable copy's invisible layer. Tesseract's word boxes
// are estimates, and a word's box can reach over the next word's: set as boxed, the second word's
// first letters lie over the first word's last, and a reader of the layer (pdftotext) takes the
// row apart there ("s" / "truct").
#include <vector>

namespace trellick {

// One word of a row, along it: the pixels it spans (`left` to `right`, in reading order), its
// characters, and whether it lies along the row (a word standing on end keeps its place).
struct RowRun {
    double left = 0, right = 0;
    int characters = 1;
    bool along = true;
};

// Sets each two neighbouring words of a row `least_gap` apart where their boxes come closer,
// taking the room from both sides of the two boxes, each keeping most of its own run (and at
// least half that gap between them). Where one box reaches over so much of the other that this
// leaves them closer, the two share what both span in proportion to their characters, one after
// the other, `least_gap` apart. A word whose box starts before its neighbour's is left as it is.
void keep_words_apart(std::vector<RowRun>& row, double least_gap);

}  // namespace trellick
