#pragma once
// Page media boxes read with qpdf loaded on demand, for a part that otherwise does without it.
#include <string>
#include <vector>

#include "pdf_common.hpp"

namespace trellick::pdf {

// What media_boxes gives (each page's media box and turn as qpdf reads them; empty when qpdf
// cannot read the file or cannot be loaded), through qpdf's C interface opened only now: a part
// that needs qpdf just for a damaged file then loads it (and its TLS and big-number libraries)
// only for such a file.
std::vector<Box> media_boxes_loading_qpdf(const std::string& path);

}  // namespace trellick::pdf
