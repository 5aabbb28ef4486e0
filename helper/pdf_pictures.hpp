#pragma once
// Pictures for PDF pages: JPEG encoding of a drawn page and pictures read from files (libvips).
#include <string>

#include "pdf_common.hpp"

namespace trellick::pdf {

// The picture as JPEG bytes at quality 0..100.
Result<std::string> encode_jpeg(cairo_surface_t* picture, int quality);
// A picture file as a premultiplied ARGB surface; any format libvips reads.
Result<Surface> read_picture(const std::string& path);

// Recognition reads no more than a page's worth of pixels (an A4 page at 400 pixels per inch is 15.5
// million): a picture past it is read reduced to it.
inline constexpr double kMostPixelsRecognised = 16e6;

// The scale (pixels to the point) at which to draw a page for recognition: `at_least`, or, when
// most of the page is one picture (a scan), that picture's own resolution, finer or coarser, so
// that the scan is read pixel for pixel as the picture itself would be; up to
// kMostPixelsRecognised, to which a larger page is drawn reduced whatever `at_least` says. The page's pictures
// must fit the limit of pictures (page_pictures_fit): the largest one is decoded.
double recognition_scale(PopplerPage* page, const Box& media, double at_least);

// Makes a PDF of one page per call of `add` (width, height in points, the picture filling it).
class PicturePdf {
public:
    explicit PicturePdf(const std::string& path);
    ~PicturePdf();
    bool ok() const;
    // With jpeg bytes, cairo embeds them as they are; otherwise the picture is stored losslessly.
    void add(cairo_surface_t* picture, double width, double height, const std::string* jpeg = nullptr);
    // Ends the file; false when cairo reported an error.
    bool finish();

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

}  // namespace trellick::pdf
