#pragma once
// Letters that look alike, read as one block. Tesseract reading a page as one block fits each
// row's baseline and letter height across the whole page, and an identifier in a listing or a
// link can come back a letter off where its layout finding, reading the same row in its own block,
// reads it right: "1ibcob" for "libcob", "cmsUInt82Number" for "cmsUInt32Number",
// "emsUInt8Number" for "cmsUInt8Number".
#include <cstddef>

#include "ocr_engine.hpp"

namespace trellick {

// Whether the reading holds a word that may be such a misreading: an identifier (six letters and
// digits or more, two letters and a digit among them) read unsurely.
bool doubts_look_alikes(const OcrResult& reading);

// Each word of `rows` that `laid_out` reads at the same place (their boxes mostly the same) as the
// same word but for letters that look alike (1 l I i, 8 3, 0 O o, c e o, …), at least as surely,
// or as surely less a little where only its letters and digits fall in with their neighbours,
// takes the laid-out text; so does a word in which one glyph was read twice, in both its cases,
// where `laid_out` reads it once there, in either case. Only a word's text changes: rows, their
// words and their order stay.
// Answers how many words changed.
size_t take_look_alikes(OcrResult& rows, const OcrResult& laid_out);
// Of those, only the words in which one glyph was read twice.
size_t take_glyphs_read_once(OcrResult& rows, const OcrResult& laid_out);

}  // namespace trellick
