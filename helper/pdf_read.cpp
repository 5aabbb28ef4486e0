// Reading PDFs: the text of every page, a picture of one page, and word boxes.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>

#include "base/text.hpp"
#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"

namespace trellick {
namespace {

using namespace pdf;

std::string page_text(PopplerPage* page) {
    if (!page) return {};
    GText text(poppler_page_get_text(page));
    return text ? std::string(text.get()) : std::string();
}

// Word grouping over the page text: characters are walked by grapheme, each with the rectangle
// its code points cover in page space (y upwards); a gap, a big overlap or a change of line
// starts a new word.
struct WordBuilder {
    Box media;
    double W, H;
    Json words = Json::array();
    std::string text;
    std::optional<Box> rect;

    void end_word() {
        std::string_view trimmed = harlum::text::trim(text);
        if (!trimmed.empty() && rect && rect->width() > 0) {
            words.push_back(Json{{"t", std::string(trimmed)},
                                 {"x", (rect->x0 - media.x0) / W},
                                 {"y", (media.y1 - rect->y1) / H},
                                 {"w", rect->width() / W},
                                 {"h", rect->height() / H}});
        }
        text.clear();
        rect.reset();
    }

    void add(const std::string& ch, std::optional<Box> c) {
        if (harlum::text::trim(ch).empty() || !c || c->width() <= 0 || c->height() <= 0) {
            end_word();
            return;
        }
        if (rect) {
            double line = std::max({c->height(), rect->height(), 1.0});
            double gap = c->x0 - rect->x1;
            double drift = std::fabs((c->y0 + c->y1) / 2 - (rect->y0 + rect->y1) / 2);
            if (gap > 0.34 * line || gap < -2 * line || drift > 0.5 * line) end_word();
        }
        text += ch;
        rect = rect ? Box{std::min(rect->x0, c->x0), std::min(rect->y0, c->y0), std::max(rect->x1, c->x1),
                          std::max(rect->y1, c->y1)}
                    : *c;
    }
};

Json page_words(PopplerPage* page, const Box& media) {
    double W = std::max(media.width(), 1.0), H = std::max(media.height(), 1.0);
    WordBuilder builder{media, W, H};
    std::string text = page_text(page);
    PopplerRectangle* rects = nullptr;
    guint n_rects = 0;
    if (!poppler_page_get_text_layout(page, &rects, &n_rects)) n_rects = 0;
    Box crop = crop_box(page);
    // Poppler's rectangles lie in the crop box with y growing downwards, one per code point.
    auto rect_of = [&](int32_t first, int32_t last) -> std::optional<Box> {
        std::optional<Box> all;
        for (int32_t i = first; i < last && i < static_cast<int32_t>(n_rects); ++i) {
            const auto& r = rects[i];
            Box b{crop.x0 + std::min(r.x1, r.x2), crop.y1 - std::max(r.y1, r.y2), crop.x0 + std::max(r.x1, r.x2),
                  crop.y1 - std::min(r.y1, r.y2)};
            if (b.width() <= 0 || b.height() <= 0) continue;
            all = all ? Box{std::min(all->x0, b.x0), std::min(all->y0, b.y0), std::max(all->x1, b.x1),
                            std::max(all->y1, b.y1)}
                      : b;
        }
        return all;
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (U_SUCCESS(status)) {
        it->setText(u);
        int32_t start = it->first();
        int32_t code_point = 0;
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            icu::UnicodeString piece = u.tempSubStringBetween(start, end);
            std::string ch;
            piece.toUTF8String(ch);
            int32_t points = piece.countChar32();
            builder.add(ch, rect_of(code_point, code_point + points));
            code_point += points;
        }
    }
    builder.end_word();
    g_free(rects);
    return builder.words;
}

}  // namespace

// The page's text in the order it is drawn, a space between the words of a line and a line break
// after each line. Poppler's selection text (poppler_page_get_text) leaves out the space where a
// table cell or a column of figures is drawn as text of its own, gluing "North" and "1,204" into
// "North1,204".
namespace {
std::string laid_out_text(poppler::document* doc, PopplerDocument* fallback, int index) {
    if (!doc) return page_text(page_at(fallback, index).get());
    std::unique_ptr<poppler::page> page(doc->create_page(index));
    if (!page) return {};
    auto bytes = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
    return text;
}
}  // namespace

Json cmd_pdf_text() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("pdf-text <file.pdf>");
    auto opened = open_document(*path);
    if (opened.locked) fail_with_kind(harlum::ErrorKind::locked, *path + " is password-protected; remove its password first");
    if (!opened.doc && input_gone(*path)) fail_with_kind(harlum::ErrorKind::not_found, *path + " no longer exists");
    if (!opened.doc) fail_with_code("cannot open pdf at " + *path);
    int count = readable_pages(opened.doc.get(), *path);
    if (count < 0) fail_with_code("the page list of " + *path + " is damaged: no page could be read");
    std::unique_ptr<poppler::document> laid_out(poppler::document::load_from_file(*path));
    Json pages = Json::array();
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        std::string text = laid_out_text(laid_out.get(), opened.doc.get(), i);
        total += grapheme_count(text);
        pages.push_back(Json{{"index", i}, {"text", std::move(text)}});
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
    if (opened.locked) fail_with_kind(harlum::ErrorKind::locked, *path + " is password-protected; remove its password first");
    if (!opened.doc && input_gone(*path)) fail_with_kind(harlum::ErrorKind::not_found, *path + " no longer exists");
    Page page = index >= 0 && index <= INT32_MAX ? page_at(opened.doc.get(), static_cast<int>(index)) : nullptr;
    if (!page) fail_with_code("cannot open page " + std::to_string(index));
    Box media = media_box_of(media_boxes(*path), static_cast<int>(index), page.get());
    double w = scale * media.width(), h = scale * media.height();
    if (auto ok = check_picture(w, h); !ok) fail_with_code(ok.error().message);
    auto width = static_cast<std::int64_t>(w), height = static_cast<std::int64_t>(h);
    auto picture = render_page(page.get(), media, crop_box(page.get()), static_cast<int>(std::max<std::int64_t>(width, 1)),
                               static_cast<int>(std::max<std::int64_t>(height, 1)));
    if (!picture) fail_with_code(picture.error().message);
    auto written = write_output(*out, [&](const std::string& scratch) -> harlum::Result<void> {
        auto status = cairo_surface_write_to_png(picture->get(), scratch.c_str());
        if (status != CAIRO_STATUS_SUCCESS) return harlum::fail(cairo_status_to_string(status));
        return {};
    });
    if (!written) fail_with_code("write failed: " + written.error().message);
    return Json{{"path", *out}, {"width", width}, {"height", height}, {"page", index}};
}

Json cmd_pdf_words() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("pdf-words <file.pdf> [--max-pages 60]");
    auto max_pages = integer_option("--max-pages", 60);
    auto opened = open_document(*path);
    if (opened.locked) fail_with_kind(harlum::ErrorKind::locked, *path + " is password-protected; remove its password first");
    if (!opened.doc && input_gone(*path)) fail_with_kind(harlum::ErrorKind::not_found, *path + " no longer exists");
    if (!opened.doc) fail_with_code("cannot open pdf at " + *path);
    int count = readable_pages(opened.doc.get(), *path);
    if (count < 0) fail_with_code("the page list of " + *path + " is damaged: no page could be read");
    std::int64_t n = std::clamp<std::int64_t>(max_pages, 0, count);
    auto boxes = n > 0 ? media_boxes(*path) : std::vector<Box>{};
    Json pages = Json::array();
    for (int i = 0; i < n; ++i) {
        auto page = page_at(opened.doc.get(), i);
        if (!page) continue;
        Box media = media_box_of(boxes, i, page.get());
        pages.push_back(Json{{"index", i},
                             {"width", std::max(media.width(), 1.0)},
                             {"height", std::max(media.height(), 1.0)},
                             {"words", page_words(page.get(), media)}});
    }
    return Json{{"pageCount", count}, {"pages", std::move(pages)}};
}

}  // namespace trellick
