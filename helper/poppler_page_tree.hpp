#pragma once
// The page-tree check of pdf_common (page_tree_fault) on poppler's own objects, for the part
// that reads word boxes with poppler alone and does not load qpdf.
#include "pdf_common.hpp"

class PDFDoc;

namespace trellick::pdf {

// Whether the tree from the catalogue's /Pages reaches one object twice or nests too deep,
// walked as page_tree_fault walks it with qpdf.
PageTreeFault page_tree_fault(PDFDoc* doc);

}  // namespace trellick::pdf
