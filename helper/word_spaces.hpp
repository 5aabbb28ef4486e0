#pragma once
// Spaces inside the recogniser's words. Tesseract decides a row's spaces from its gaps before it
// reads the letters, and read as one block a row holding the wide gaps of a table's columns can
// take an ordinary space for a gap between letters: "and a long" came back as one word,
// "andalong", though the boxes of its letters stand a space apart. Its letters' boxes show where
// its words part.
#include <string>
#include <vector>

#include "ocr_engine.hpp"

namespace trellick {

// One letter of a word as the recogniser placed it: its text and the columns it covers, in pixels
// (`right` one past its last).
struct Glyph {
    std::string text;
    int left = 0, right = 0;
};

// The letters of each word of each line: glyphs[line][word], beside result.lines and their words;
// a line whose letters are unknown has none.
using LineGlyphs = std::vector<std::vector<std::vector<Glyph>>>;

// Parts each word where a gap between two of its letters is as wide as the spaces the recogniser
// found between words elsewhere on the page (and on its line), and many times the gaps between
// letters within words; the line's text follows. Answers how many words were parted.
// `grey` (`stride` bytes a row), when given, is the picture read: the recogniser places some
// letters' boxes apart from their ink (after a hyphen within a word, a letter's box cut to a
// sliver), and a gap is a space only where the picture's columns between the two letters stay
// clear of ink over the word's height for half the gap's width.
size_t part_joined_words(OcrResult& result, const LineGlyphs& glyphs, const unsigned char* grey = nullptr, int stride = 0);

// Read as one block, the recogniser at times reads one glyph twice, as a letter and as a digit
// ("01" as "O01", the O and the 0 over the same columns). Where two neighbouring letters of a word,
// one a letter and one a digit, each wider than a tenth of the word's height, share more than half
// the columns of the narrower, in a word too narrow for its letters (by the width a letter takes
// in the line's other words, short of room for half a letter or more), the one whose kind the
// word's other letters hold the most of is kept (none goes where they tell neither); the word's
// text and the line's follow, and its glyphs stay beside its letters. Answers how many letters went.
// Two such letters that are one letter in both its cases ("vV"), whatever the word's width, are
// left as read and noted in the word's `read_once` for another reading to tell.
size_t drop_letters_read_twice(OcrResult& result, LineGlyphs& glyphs);

}  // namespace trellick
