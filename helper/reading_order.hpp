#pragma once
// The order a page's lines are given in. A page is read across its rows first, so that a price
// stays beside its item; but prose set in columns, read so, runs each line of one column into
// the same line of the next. Such a page is taken in the order of Tesseract's own layout, block
// after block, and only what stands on one row across a gap that is no gutter between prose (a
// price beside its item, a table's cells) is joined into that row.
#include "ocr_engine.hpp"

namespace trellick {

// Whether a reading across the rows runs on across a gutter: lines of several words either side
// of a wide gap, the gap at one place down the page on several lines.
bool rows_cross_columns(const OcrResult& rows);

// Whether a reading across the rows is of a table of contents: several lines whose titles run on in
// dotted leaders to a page number. Read as one block, the numbers at the leaders' ends are misread
// (a 61 as "OL") that the layout finding reads right.
bool leaders_along_rows(const OcrResult& rows);

// Whether a reading with its layout found holds blocks of prose side by side: columns, a sidebar.
bool prose_side_by_side(const OcrResult& laid_out);

// The lines of a reading with its layout found, block after block in its own order; a line that
// stands on one row with a line of another block, across a gap that is not a gutter between two
// blocks of prose, is joined into that line, its words in order across the row.
// `entries`: the page is a table of contents or an index, whose every row is an entry (a section's
// number, its title, leaders, its page number), however many words its title has: what stands on
// one row is joined, except across a gutter between columns of entries (a bare band down the page
// with titles running on in leaders either side), and each row stands where its title stands in
// the reading's order, not where its number does.
OcrResult rows_joined_across_cells(OcrResult laid_out, bool entries = false);

}  // namespace trellick
