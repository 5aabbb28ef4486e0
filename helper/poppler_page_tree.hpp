#pragma once
// The page-tree check of pdf_common (page_tree_repeats) on poppler's own objects, for the part
// that reads word boxes with poppler alone and does not load qpdf.
class PDFDoc;

namespace trellick::pdf {

// Whether the tree from the catalogue's /Pages reaches one object twice, walked as
// page_tree_repeats walks it with qpdf.
bool page_tree_repeats(PDFDoc* doc);

}  // namespace trellick::pdf
