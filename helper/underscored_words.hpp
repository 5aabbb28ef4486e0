#pragma once
// Names joined by underscores (TYPE_HLS_8, md5_ctx). Read as one block with a ruled table's rules
// taken out, Tesseract measures a row of capitals and digits as having no descenders, cuts its line
// picture off just below the letters, and an underscore lying lower than that is lost: the name
// comes apart into words ("TYPE HLS 8"). The reading with the page's layout found, rules left in as
// the library's own command reads them, keeps the name whole.
#include <cstddef>

#include "upright_reading.hpp"

namespace trellick {

// Takes into `rows` (a reading across the rows of `picture`) each name that `laid_out` (a reading
// of the same page with its layout found) reads joined by underscores where `rows` reads the same
// letters as words apart: each gap `rows` leaves between them is joined by the underscore read
// there, or, where it read none, by one drawn there (a low bar below the letters' foot, across the
// gap, no longer than the gap: an underline runs on under the words). The words' boxes become one
// box. Answers how many names were joined.
std::size_t join_underscored_names(OcrResult& rows, const Grey& picture, const Pose& rows_pose, const OcrResult& laid_out,
                                   const Pose& laid_out_pose);

}  // namespace trellick
