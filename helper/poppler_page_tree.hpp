#pragma once
// The page-tree check of pdf_common (page_tree_fault) on poppler's own objects, for the part
// that reads word boxes with poppler alone and does not load qpdf.
#include <vector>

#include "pdf_common.hpp"

class PDFDoc;

namespace trellick::pdf {

// What is wrong with the tree from the catalogue's /Pages, walked as page_tree_fault walks it
// with qpdf. With `boxes`, and no fault, it receives each page's media box and turn as qpdf reads
// them (media_boxes: an inherited /MediaBox of four numbers, else US Letter; an inherited integer
// /Rotate taken to a quarter turn), inherited along the /Kids the page was found through.
PageTreeFault page_tree_fault(PDFDoc* doc, std::vector<Box>* boxes = nullptr);

}  // namespace trellick::pdf
