// Reading PDFs: the text of every page and a picture of one page (word boxes: pdf_words.cpp).
#include <cmath>
#include <cstring>

#include "base/text.hpp"
#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_page_text.hpp"
#include "pdf_pictures.hpp"
#include "pdf_common.hpp"
#include "reader_bounds.hpp"
#include "vips_api.hpp"

namespace trellick {
namespace {

// A page drawn for recognition states the resolution it was drawn at, as a scanner's picture does:
// without it the recogniser guesses one from the letters' size, and small print in a ruled table
// is guessed coarser than it is and read in part. A scan drawn at its own resolution is read once
// and thrown away: written with the least compression (`quick`), as compressing a grainy scan's
// pixels costs more than reading them. False when it could not be written so (cairo writes it then).
bool write_with_density(cairo_surface_t* surface, const std::string& path, double dpi, bool quick) {
    const auto* v = pictures::vips();
    if (!v || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return false;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || w <= 0 || h <= 0) return false;
    // Cairo keeps each pixel as a native-endian 32-bit word, alpha in the top byte; a page is
    // drawn on opaque white, so its colours stand as they are.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        unsigned char* out = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = row[x];
            *out++ = static_cast<unsigned char>(p >> 16);
            *out++ = static_cast<unsigned char>(p >> 8);
            *out++ = static_cast<unsigned char>(p);
        }
    }
    pictures::Image image(v->from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR));
    if (!image) return pictures::last_error(), false;
    pictures::state_density(*image, dpi);
    std::unique_ptr<VipsTarget, pictures::Unref> target(v->target_to_file(path.c_str()));
    if (!target || v->pngsave_target(image.get(), target.get(), "compression", quick ? 1 : 6, nullptr) != 0) return pictures::last_error(), false;
    return true;
}


using namespace pdf;

std::string page_text(PopplerPage* page) {
    if (!page) return {};
    GText text(poppler_page_get_text(page));
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

// The page's text in the order it is drawn (PageTexts), else poppler's selection text.
// Poppler's selection text (poppler_page_get_text) leaves out the space where a table cell or a
// column of figures is drawn as text of its own, gluing "North" and "1,204" into "North1,204".
namespace {
std::string laid_out_text(PageTexts& texts, PopplerDocument* fallback, int index) {
    if (!texts.ok()) return page_text(page_at(fallback, index).get());
    return texts.page(index);
}
}  // namespace

Json cmd_pdf_text() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("pdf-text <file.pdf>");
    auto opened = open_document(*path);
    if (!opened.doc) fail_unopened(*path, opened);
    int count = readable_pages(opened);
    if (count < 0) fail_with_code("the page list of " + *path + " is damaged: no page could be read");
    PageTexts laid_out(*path);
    Json pages = Json::array();
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        allow_more_work();
        std::string text = laid_out_text(laid_out, opened.doc.get(), i);
        total += grapheme_count(text);
        Json page{{"index", i}, {"text", std::move(text)}};
        // A page without text is a scan to recognise only when something is drawn on it.
        if (harlum::text::trim(page["text"].get_ref<const std::string&>()).empty() && laid_out.draws_nothing(i))
            page["blank"] = true;
        pages.push_back(std::move(page));
    }
    GText title(poppler_document_get_title(opened.doc.get()));
    return Json{{"pageCount", count},
                {"pages", std::move(pages)},
                {"title", title ? std::string(title.get()) : std::string()},
                {"hasTextLayer", total > 20 * std::max(count, 1)}};
}

Json cmd_pdf_render() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("pdf-render <file.pdf> --out page.png [--page 0] [--scale 2]");
    auto index = integer_option("--page", 0);
    double scale = decimal_option("--scale", 2);
    if (!std::isfinite(scale) || scale <= 0) fail_with_code("the scale must be a number above 0");
    auto opened = open_document(*path);
    if (!opened.doc) fail_unopened(*path, opened);
    Page page = index >= 0 && index <= INT32_MAX ? page_at(opened.doc.get(), static_cast<int>(index)) : nullptr;
    if (!page) fail_with_code("cannot open page " + std::to_string(index));
    Box media = media_box_of(opened.boxes, static_cast<int>(index), page.get());
    // Drawn for recognition: a page that is a scan is drawn at its picture's own resolution when
    // that is finer, as thin strokes drawn coarser grow faint.
    const bool own_resolution = has_flag("--picture-resolution") && page_pictures_fit(opened, static_cast<int>(index));
    if (own_resolution) scale = recognition_scale(page.get(), media, scale);
    double w = scale * media.width(), h = scale * media.height();
    if (auto ok = check_picture(w, h); !ok) fail_with_code(ok.error().message);
    // A scan's picture drawn at its own resolution spans a whole number of pixels: rounded, not
    // cut, so that it is drawn pixel for pixel rather than a pixel narrower and blurred.
    auto width = static_cast<std::int64_t>(own_resolution ? std::round(w) : w), height = static_cast<std::int64_t>(own_resolution ? std::round(h) : h);
    auto picture = render_page(opened, static_cast<int>(index), page.get(), media, static_cast<int>(std::max<std::int64_t>(width, 1)),
                               static_cast<int>(std::max<std::int64_t>(height, 1)));
    if (!picture && picture.error().is(harlum::ErrorKind::too_large)) fail_with_kind(harlum::ErrorKind::too_large, picture.error().message);
    if (!picture) fail_with_code(picture.error().message);
    auto written = write_output(*out, out_mode(), [&](const std::string& scratch) -> harlum::Result<void> {
        if (write_with_density(picture->get(), scratch, 72 * scale, own_resolution)) return {};
        auto status = cairo_surface_write_to_png(picture->get(), scratch.c_str());
        if (status != CAIRO_STATUS_SUCCESS) return harlum::fail(cairo_status_to_string(status));
        return {};
    });
    if (!written) {
        const auto& error = written.error();
        if (!error.missing.empty()) fail_with_kind(error.kind, error.message, kExitFailure, error.missing);
        fail_with_code("write failed: " + error.message);
    }
    return Json{{"path", *out}, {"width", width}, {"height", height}, {"page", index}};
}

}  // namespace trellick
