#pragma once
// A phrase a page prints again and again ("This is not set with -Wall." after each of a list's
// warnings), set in a typewriter face whose l and 1 are drawn alike, can come back once with a
// word a mark off ("-Wal1") where every other time it reads the same. The page's own spelling of
// that phrase is the evidence for the one time it was misread.
#include <cstddef>

#include "ocr_engine.hpp"

namespace trellick {

// Each word that stands in a phrase the page holds three times or more (the same three words
// before it, or the same three after it, in reading order), where every other time the phrase
// holds one same word that differs from it only in marks drawn alike (1 l I), takes that word's
// text. Never a word that is an amount, or would become one, nor a mark beside a digit. Only a
// word's text changes. Answers how many words changed.
std::size_t take_page_spelling(OcrResult& reading);

}  // namespace trellick
