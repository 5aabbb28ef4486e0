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

// Where a point of the page (PDF points, y upwards) lands on the page as displayed: x to the
// right and y downwards from the top-left corner of the displayed box, the page's /Rotate applied.
struct Displayed {
    double x, y;
};
Displayed displayed(const Box& box, double u, double v) {
    switch (box.rotation) {
        case 90: return {v - box.y0, u - box.x0};
        case 180: return {box.x1 - u, v - box.y0};
        case 270: return {box.y1 - v, box.x1 - u};
        default: return {u - box.x0, box.y1 - v};
    }
}
// The inverse: a point of the displayed box back on the page.
std::pair<double, double> on_page(const Box& box, double x, double y) {
    switch (box.rotation) {
        case 90: return {box.x0 + y, box.y0 + x};
        case 180: return {box.x1 - x, box.y0 + y};
        case 270: return {box.x1 - y, box.y1 - x};
        default: return {box.x0 + x, box.y1 - y};
    }
}

// The way a page's lines run as displayed: most text runs left to right, a table printed
// sideways runs upwards or downwards, a page turned upside down right to left.
enum class Flow { right, down, up, left };

// A rectangle in the frame where the text reads left to right (y upwards), from one in the
// displayed frame (y upwards, W × H), and back.
Box to_reading(const Box& b, Flow flow, double W, double H) {
    switch (flow) {
        case Flow::down: return {H - b.y1, b.x0, H - b.y0, b.x1};
        case Flow::up: return {b.y0, W - b.x1, b.y1, W - b.x0};
        case Flow::left: return {W - b.x1, H - b.y1, W - b.x0, H - b.y0};
        default: return b;
    }
}
Box from_reading(const Box& r, Flow flow, double W, double H) {
    switch (flow) {
        case Flow::down: return {r.y0, H - r.x1, r.y1, H - r.x0};
        case Flow::up: return {W - r.y1, r.x0, W - r.y0, r.x1};
        case Flow::left: return {W - r.x1, H - r.y1, W - r.x0, H - r.y0};
        default: return r;
    }
}

// Word grouping over the page text: characters are walked by grapheme, each with the rectangle
// its code points cover, turned so that the text reads left to right (y upwards); a gap, a big
// overlap or a change of line starts a new word. Boxes come out as fractions of the displayed
// page (W × H points).
struct WordBuilder {
    double W, H;
    Flow flow;
    std::string& out;  // the page's words as a JSON array of [text, x, y, w, h], without its brackets
    bool first = true;
    std::string text;
    std::optional<Box> rect;

    void end_word() {
        std::string_view trimmed = harlum::text::trim(text);
        if (!trimmed.empty() && rect && rect->width() > 0) {
            Box shown = from_reading(*rect, flow, W, H);
            if (!first) out.push_back(',');
            first = false;
            out.push_back('[');
            append_json_string(out, trimmed);
            for (double v : {shown.x0 / W, (H - shown.y1) / H, shown.width() / W, shown.height() / H}) {
                out.push_back(',');
                append_json_fraction(out, v);
            }
            out.push_back(']');
        }
        text.clear();
        rect.reset();
    }

    void add(const std::string& ch, std::optional<Box> shown) {
        std::optional<Box> c;
        if (shown) c = to_reading(*shown, flow, W, H);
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

using Glyphs = std::vector<std::pair<std::string, std::optional<Box>>>;

// The direction in which most characters follow their neighbour within a word.
Flow page_flow(const Glyphs& glyphs) {
    size_t right = 0, down = 0, up = 0, left = 0;
    for (size_t i = 1; i < glyphs.size(); ++i) {
        const auto& [ch_a, a] = glyphs[i - 1];
        const auto& [ch_b, b] = glyphs[i];
        if (!a || !b || harlum::text::trim(ch_a).empty() || harlum::text::trim(ch_b).empty()) continue;
        double dx = (b->x0 + b->x1 - a->x0 - a->x1) / 2, dy = (b->y0 + b->y1 - a->y0 - a->y1) / 2;
        if (std::fabs(dx) >= std::fabs(dy)) ++(dx < 0 ? left : right);
        else ++(dy < 0 ? down : up);
    }
    size_t most = std::max({right, down, up, left});
    if (right == most) return Flow::right;
    if (down == most) return Flow::down;
    if (up == most) return Flow::up;
    return Flow::left;
}

void page_words(PopplerPage* page, const Box& media, std::string& out) {
    // Poppler lays the text out on the page as displayed (its /Rotate applied), in the crop box.
    Box crop = crop_box(page);
    crop.rotation = media.rotation;
    bool sideways = media.rotation == 90 || media.rotation == 270;
    double W = std::max(sideways ? media.height() : media.width(), 1.0);
    double H = std::max(sideways ? media.width() : media.height(), 1.0);
    std::string text = page_text(page);
    PopplerRectangle* rects = nullptr;
    guint n_rects = 0;
    if (!poppler_page_get_text_layout(page, &rects, &n_rects)) n_rects = 0;
    // A rectangle of the displayed crop box (y downwards) in the displayed media box, y upwards.
    auto shown_box = [&](const PopplerRectangle& r) {
        auto [u0, v0] = on_page(crop, std::min(r.x1, r.x2), std::min(r.y1, r.y2));
        auto [u1, v1] = on_page(crop, std::max(r.x1, r.x2), std::max(r.y1, r.y2));
        Displayed a = displayed(media, u0, v0), b = displayed(media, u1, v1);
        return Box{std::min(a.x, b.x), H - std::max(a.y, b.y), std::max(a.x, b.x), H - std::min(a.y, b.y)};
    };
    auto rect_of = [&](int32_t first, int32_t last) -> std::optional<Box> {
        std::optional<Box> all;
        for (int32_t i = first; i < last && i < static_cast<int32_t>(n_rects); ++i) {
            Box b = shown_box(rects[i]);
            if (b.width() <= 0 || b.height() <= 0) continue;
            all = all ? Box{std::min(all->x0, b.x0), std::min(all->y0, b.y0), std::max(all->x1, b.x1),
                            std::max(all->y1, b.y1)}
                      : b;
        }
        return all;
    };
    Glyphs glyphs;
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
            glyphs.emplace_back(std::move(ch), rect_of(code_point, code_point + points));
            code_point += points;
        }
    }
    g_free(rects);
    WordBuilder builder{W, H, page_flow(glyphs), out};
    for (const auto& [ch, box] : glyphs) builder.add(ch, box);
    builder.end_word();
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

// The answer is written as it is read, page by page into one line, with each word as a compact
// array: a 50-page table is some 8,000 words, and a tree of them cost the helper a quarter of its
// time and the reader most of its own.
void cmd_pdf_words() {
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
    std::string line = "{\"pageCount\":" + std::to_string(count) + ",\"pages\":[";
    bool first = true;
    for (int i = 0; i < n; ++i) {
        auto page = page_at(opened.doc.get(), i);
        if (!page) continue;
        Box media = media_box_of(boxes, i, page.get());
        bool sideways = media.rotation == 90 || media.rotation == 270;
        if (!first) line.push_back(',');
        first = false;
        line += "{\"index\":" + std::to_string(i) + ",\"width\":";
        append_json_fraction(line, std::max(sideways ? media.height() : media.width(), 1.0));
        line += ",\"height\":";
        append_json_fraction(line, std::max(sideways ? media.width() : media.height(), 1.0));
        line += ",\"words\":[";
        page_words(page.get(), media, line);
        line += "]}";
    }
    line += "]}";
    emit_raw_line(std::move(line));
}

}  // namespace trellick
