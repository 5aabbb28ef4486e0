// Signing: one page is replaced by a picture of itself with the signature drawn on it.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "base/temp_files.hpp"
#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"
#include "pdf_pictures.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using namespace pdf;

// The flattened page is drawn at two pixels per point.
constexpr double kPixelsPerPoint = 2;

// Kept in points with y upwards, as the page box is; the flip to the downward axis of the drawing
// comes later, in cmd_pdf_sign.
struct Placement {
    double x, y, w, h;  // lower-left corner and size, page space
};

// The width is a fraction of the page width, the height follows the picture's proportions, and the
// margin is 6% of the page width on both axes. On a 600 × 800 box at the origin, a 400 × 200
// picture at 0.25 is 150 × 75 with a margin of 36, so bottom-right puts it at (414, 36). An
// unknown corner also ends up bottom-right.
Placement place_signature(const Box& b, double width_option, double picture_w, double picture_h,
                          const std::string& corner) {
    double f = width_option > 0.9 ? 0.9 : std::max(width_option, 0.05);
    // NaN passes through the clamp above: it is not greater than 0.9, and std::max returns its
    // first argument when the comparison is false.
    if (std::isnan(width_option)) f = 0.05;
    double sw = f * b.width();
    double sh = sw * (picture_h / std::max(picture_w, 1.0));
    double m = 0.06 * b.width();
    if (corner == "top-left") return {b.x0 + m, b.y1 - m - sh, sw, sh};
    if (corner == "top-right") return {b.x1 - m - sw, b.y1 - m - sh, sw, sh};
    if (corner == "bottom-left") return {b.x0 + m, b.y0 + m, sw, sh};
    if (corner == "centre") return {(b.x0 + b.x1) / 2 - sw / 2, (b.y0 + b.y1) / 2 - sh / 2, sw, sh};
    return {b.x1 - m - sw, b.y0 + m, sw, sh};
}

}  // namespace

// Poppler and cairo make the new page as a bitmap, which goes through a one-page scratch PDF; qpdf
// then swaps it into the document, so the other pages are not redrawn.
Json cmd_pdf_sign() {
    auto path = positional_arg(1);
    auto signature = option_value("--signature");
    auto out = option_value("--out");
    if (!path || !signature || !out)
        fail_with_code(
            "pdf-sign <file.pdf> --signature sig.png --out signed.pdf [--page -1] [--corner bottom-right] [--width 0.25]");
    auto opened = open_document(*path);
    if (!opened.doc) return unopened_pdf(*path, opened);
    auto picture = read_picture(*signature);
    if (!picture) return error_answer(cannot_read(*signature, "that signature image could not be read"));
    int n = poppler_document_get_n_pages(opened.doc.get());
    auto requested = integer_option("--page", -1);
    // Counted from zero: of 5 pages, both -1 and 9 give index 4. The minimum is taken in 64 bits,
    // before the cast can cut a huge number short.
    int p = requested < 0 ? n - 1 : static_cast<int>(std::min<std::int64_t>(requested, n - 1));
    auto page = page_at(opened.doc.get(), p);
    if (!page) return error_answer("no such page");
    if (auto ok = refuse_same_file(*path, *out); !ok) return error_answer(ok.error().message);
    Box b = media_box_of(opened.boxes, p, page.get());
    int sig_w = cairo_image_surface_get_width(picture->get()), sig_h = cairo_image_surface_get_height(picture->get());
    auto place = place_signature(b, decimal_option("--width", 0.25), sig_w, sig_h,
                                 option_value("--corner").value_or("bottom-right"));

    // The cast drops any fraction of a pixel, and a very thin box still gets one.
    int px_w = std::max(1, static_cast<int>(b.width() * kPixelsPerPoint));
    int px_h = std::max(1, static_cast<int>(b.height() * kPixelsPerPoint));
    auto flat = render_page(opened, p, page.get(), b, px_w, px_h);
    // Drawing the page is all render_page does: any failure but a picture too large to draw is a
    // failure to draw.
    if (!flat && flat.error().is(harlum::ErrorKind::too_large)) return error_answer(harlum::ErrorKind::too_large, flat.error().message);
    if (!flat) return error_answer("could not draw the signature");
    std::string placed_at;
    {
        cairo_t* cr = cairo_create(flat->get());
        // Uses the real pixel size, not kPixelsPerPoint, because of that rounding: 595.3 points
        // become 1190 pixels, slightly under two per point.
        cairo_scale(cr, px_w / std::max(b.width(), 1e-9), px_h / std::max(b.height(), 1e-9));
        // The picture's origin is the box's top-left corner: page space minus the box origin, flipped.
        cairo_translate(cr, place.x - b.x0, b.y1 - (place.y + place.h));
        // Innermost step: from here one unit is one picture pixel, so 400 pixels span a 150-point
        // width at 0.375 each.
        cairo_scale(cr, place.w / sig_w, place.h / sig_h);
        cairo_set_source_surface(cr, picture->get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    auto page_pdf = harlum::new_scratch_file("sign-page", "pdf");
    if (!page_pdf) return error_answer("could not draw the signature");
    {
        PicturePdf writer(page_pdf->string());
        if (!writer.ok()) return error_answer("could not draw the signature");
        writer.add(flat->get(), b.width(), b.height());
        if (!writer.finish()) return error_answer("could not draw the signature");
    }
    try {
        // Both stay open until the write below, as streams copied from the drawn page may still be
        // read from its file then.
        QPDF doc, drawn;
        open_qpdf(doc, *path);
        open_qpdf(drawn, page_pdf->string());
        QPDFPageDocumentHelper pages(doc);
        auto all = pages.getAllPages();
        // The index was checked against poppler's page count, and qpdf may count a damaged file
        // differently.
        if (static_cast<size_t>(p) >= all.size()) return error_answer("no such page");
        auto old_page = all[static_cast<size_t>(p)];
        auto new_page = QPDFPageDocumentHelper(drawn).getAllPages().at(0);
        // Inserted before the old page, which then goes, so the new one ends at index p.
        pages.addPageAt(new_page, false, old_page);
        pages.removePage(old_page);
        // Fetched again because qpdf copies a page from another document: new_page still refers to
        // the one in the scratch PDF.
        auto placed = pages.getAllPages()[static_cast<size_t>(p)];
        placed.getObjectHandle().replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle({b.x0, b.y0, b.x1, b.y1}));
        if (b.rotation != 0) placed.getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(b.rotation));
        // The picture is drawn from (0, 0), so a box starting at (10, 20) needs its contents moved
        // by as much.
        if (b.x0 != 0 || b.y0 != 0) {
            placed.addPageContents(QPDFObjectHandle::newStream(&doc, "q 1 0 0 1 " + QUtil::double_to_string(b.x0) + " " +
                                                                        QUtil::double_to_string(b.y0) + " cm\n"),
                                   true);
            // Closes the q put in front; the line break keeps it apart from the last operator.
            placed.addPageContents(QPDFObjectHandle::newStream(&doc, "\nQ\n"), false);
        }
        auto written = write_pdf(*out, [&](const std::string& scratch) {
            QPDFWriter writer(doc);
            auto sink = pdf::write_into_scratch(writer, scratch);
            writer.write();
            sink.close();
        });
        if (!written) return failure_answer(written.error());
        placed_at = *written;
    } catch (const std::exception&) {
        return error_answer("could not draw the signature");
    }
    // Counted from one here, unlike --page.
    return Json{{"out", placed_at}, {"page", p + 1}};
}

}  // namespace trellick
