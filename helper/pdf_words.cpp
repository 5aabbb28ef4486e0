// Word boxes of a PDF's text layer (`pdf-words`). Poppler's text output device is driven
// directly, the way its GLib binding reads a page's text and character boxes, so that this part
// of the helper loads poppler alone: the GLib binding brings in cairo, Pango, GIO and X11, and
// loading them cost more than reading the words of a 50-page table.
#include <Error.h>
#include <Gfx.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "base/text.hpp"
#include "commands.hpp"
#include "page_ink.hpp"
#include "pdf_common.hpp"
#include "poppler_page_tree.hpp"
#include "qpdf_boxes.hpp"
#include "reader_bounds.hpp"

namespace trellick {
namespace {

using namespace pdf;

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

// The way a word's text runs as displayed, in quarter turns clockwise from upright: most text
// runs left to right, a table printed sideways upwards or downwards, a page turned upside down
// right to left. Each word has its own: a page may hold a line up its margin beside upright text.
enum class Flow { right, down, left, up };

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
// its code points cover, turned so that its text reads left to right (y upwards); a gap, a big
// overlap, a change of line or of direction starts a new word. Boxes come out as fractions of the
// displayed page (W × H points), with the word's direction after them unless it is upright.
struct WordBuilder {
    double W, H;
    std::string& out;  // the page's words as a JSON array of [text, x, y, w, h(, turn)], without its brackets
    bool first = true;
    std::string text;
    std::optional<Box> rect;
    Flow flow = Flow::right;  // of the current word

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
            if (flow != Flow::right) {
                out.push_back(',');
                out.push_back(static_cast<char>('0' + static_cast<int>(flow)));
            }
            out.push_back(']');
        }
        text.clear();
        rect.reset();
    }

    void add(const std::string& ch, std::optional<Box> shown, Flow runs) {
        if (rect && runs != flow) end_word();
        std::optional<Box> c;
        if (shown) c = to_reading(*shown, runs, W, H);
        if (harlum::text::trim(ch).empty() || !c || c->width() <= 0 || c->height() <= 0) {
            end_word();
            return;
        }
        flow = runs;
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

struct Glyph {
    std::string text;
    std::optional<Box> box;  // on the displayed page, y upwards
    Flow flow;
};

struct Rect {
    double x1, y1, x2, y2;
    int rotation;  // poppler's: quarter turns clockwise of its word's text on the displayed page
};

// One page's text layer as the GLib binding gives it (poppler_page_get_text and
// poppler_page_get_text_layout): the selection text of the whole page, words apart by a space
// and lines by a line break, and a rectangle for each of its code points, top-left origin, with
// the direction of the word it belongs to.
struct PageText {
    std::string text;
    std::vector<Rect> rects;
};

// Poppler's layout of a page's words (its blocks and lines, and the letters drawn twice for a
// bold look found and dropped) compares each word with the others near its baseline: thousands
// of words drawn over one another on one line take it minutes, a page of 1.7 KB, and 30,000
// one-letter words a fiftieth of a point apart along one line (or down the page, a line each)
// take it seconds, though they are few letters. Even before that, it files each word as it is
// drawn into a list of its baseline kept in order along the line, walked from the start for a
// word drawn behind the one before or on another baseline: words drawn back and forth along one
// line take it seconds. So the letters and the words are counted into bands of baseline as they
// are drawn, and once a page is crowded past any real one it is no longer laid out but read in
// drawing order instead, which is linear.
class BandedTextDev : public TextDevice {
public:
    BandedTextDev() : TextDevice(nullptr, true, 0, false, false) {}
    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY, CharCode c,
                  int nBytes, const Unicode* u, int uLen) override {
        if (crowded()) return;
        TextDevice::drawChar(state, x, y, dx, dy, originX, originY, c, nBytes, u, uLen);
        double tx = 0, ty = 0, along_x = 0, along_y = 0;
        state->transform(x, y, &tx, &ty);
        state->transformDelta(dx, dy, &along_x, &along_y);
        if (!std::isfinite(tx) || !std::isfinite(ty)) return;
        // Letters of a line that runs across the page share a band of y; of one up or down it, of x.
        if (std::fabs(along_y) > std::fabs(along_x)) add(down_, band(tx), along_y < 0 ? -ty : ty, std::fabs(along_y), along_y < 0);
        else add(across_, band(ty), along_x < 0 ? -tx : tx, std::fabs(along_x), along_x < 0);
    }
    // Whether the page passes what the densest real page holds many times over, in any of three
    // counts: the pairs of letters near one another's baseline (in the same band of 4 points or
    // the next), some 10^8 on a page of a 4-point table with each line drawn twice for a bold
    // look; the pairs of words so near, where a word is a run of letters each drawn just after
    // the one before (a line set in one go is one), some 2 × 10^5 on that page; and the letters
    // passed over in filing each letter as a word of its own, a few thousand at most on the
    // pages of a 400-page manual. All only grow, so the page is known to be crowded from the
    // letter that takes it past, before the rest is laid out.
    bool crowded() const { return pairs_ > 1e9 || word_pairs_ > 3e6 || passed_ > 1e7; }

private:
    struct Band {
        double letters = 0, words = 0;
    };
    using Bands = std::unordered_map<long, Band>;
    static long band(double v) { return static_cast<long>(std::clamp(std::floor(v / 4), -1e9, 1e9)); }
    // One more letter in band `b`, at `along` on its line (increasing the way the line reads) and
    // `advance` long.
    void add(Bands& bands, long b, double along, double advance, bool backwards) {
        auto count = [&](long at) {
            auto it = bands.find(at);
            return it == bands.end() ? Band{} : it->second;
        };
        Band below = count(b - 1), above = count(b + 1);
        Band& n = bands[b];
        // It pairs with each letter of its band and of the next ones, and each of those with it.
        pairs_ += 2 * (below.letters + above.letters) + 2 * n.letters + 1;
        // A letter just after the one before (not drawn back over half of it) continues its
        // word; any other starts one, filed on from the word before when it is not behind that
        // word's start, else from the line's start, past every letter of the band.
        bool same_line = &bands == last_bands_ && b == last_band_ && backwards == last_backwards_;
        bool continues = same_line && along >= last_along_ + 0.5 * last_advance_ && along <= last_along_ + 2 * last_advance_ + 1;
        if (!continues) {
            if (!same_line || along < word_start_) passed_ += n.letters;
            word_start_ = along;
            word_pairs_ += 2 * (below.words + above.words) + 2 * n.words + 1;
            n.words += 1;
        }
        n.letters += 1;
        last_bands_ = &bands, last_band_ = b, last_along_ = along, last_advance_ = advance, last_backwards_ = backwards;
    }
    Bands across_, down_;
    double pairs_ = 0, word_pairs_ = 0, passed_ = 0;
    const Bands* last_bands_ = nullptr;
    long last_band_ = 0;
    double last_along_ = 0, last_advance_ = 0, word_start_ = 0;
    bool last_backwards_ = false;
};

// The same text and rectangles for a page whose words are taken in the order they are drawn: a
// space between words that follow on one line, a line break before one that does not.
PageText drawn_page_text(::Page* page) {
    TextDevice device(nullptr, false, 0, true, false);
    std::unique_ptr<Gfx> gfx(page->createGfx(&device, 72.0, 72.0, 0, false, true, -1, -1, -1, -1, false, nullptr, nullptr));
    page->display(gfx.get());
    device.endPage();
    auto words = device.makeWordList();
    gfx.reset();
    PageText out;
    int n = words ? words->getLength() : 0;
    for (int i = 0; i < n; ++i) {
        const TextWord* word = words->get(i);
        std::unique_ptr<GooString> text(word->getText());
        int rotation = word->getRotation();
        for (int k = 0; k < word->getLength(); ++k) {
            Rect r{0, 0, 0, 0, rotation};
            word->getCharBBox(k, &r.x1, &r.y1, &r.x2, &r.y2);
            out.rects.push_back(r);
        }
        if (text) out.text += text->toStr();
        if (i + 1 == n) break;
        const TextWord* next = words->get(i + 1);
        double x1, y1, x2, y2, x3, y3, x4, y4;
        word->getBBox(&x1, &y1, &x2, &y2);
        next->getBBox(&x3, &y3, &x4, &y4);
        bool same_line = next->getRotation() == rotation &&
                         std::fabs(next->getBaseline() - word->getBaseline()) < 0.5 * std::max(word->getFontSize(), 1.0);
        out.text += same_line ? ' ' : '\n';
        out.rects.push_back(same_line ? Rect{x2, y1, x3, y2, rotation} : Rect{x2, y2, x2, y2, rotation});
    }
    return out;
}

PageText read_page_text(::Page* page) {
    BandedTextDev device;
    // A crowded page's drawing stops there, to be read again in drawing order.
    auto stop = [](void* banded) { return static_cast<BandedTextDev*>(banded)->crowded(); };
    std::unique_ptr<Gfx> gfx(page->createGfx(&device, 72.0, 72.0, 0, false, true, -1, -1, -1, -1, false, stop, &device));
    page->display(gfx.get());
    if (device.crowded()) {
        // Taken away unlaid, so that the Gfx ending the page lays out nothing.
        device.takeText()->decRefCnt();
        gfx.reset();
        return drawn_page_text(page);
    }
    device.endPage();
    // Taken before the Gfx goes: its destructor ends the page again, which would lay out the
    // words a second time.
    std::unique_ptr<TextPage, void (*)(TextPage*)> layer(device.takeText(), [](TextPage* t) { t->decRefCnt(); });
    gfx.reset();
    PageText out;
    // The whole page as displayed: the crop box, turned by the page's /Rotate.
    int rotate = page->getRotate();
    bool sideways = rotate == 90 || rotate == 270;
    PDFRectangle all(0, 0, sideways ? page->getCropHeight() : page->getCropWidth(),
                     sideways ? page->getCropWidth() : page->getCropHeight());
    std::unique_ptr<GooString> text(layer->getSelectionText(&all, selectionStyleGlyph));
    if (text) out.text = text->c_str();  // up to the first NUL, as the binding copies it
    int n_lines = 0;
    std::vector<TextWordSelection*>** lines = layer->getSelectionWords(&all, selectionStyleGlyph, &n_lines);
    if (!lines) return out;
    // A rectangle per glyph, one for the space after a word that has one (up to the next word,
    // the first word's height) and one empty one at the end of each line but the last.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int rotation = 0;
    for (int i = 0; i < n_lines; ++i) {
        const auto& words = *lines[i];
        for (size_t j = 0; j < words.size(); ++j) {
            const TextWord* word = words[j]->getWord();
            rotation = word->getRotation();
            for (int k = words[j]->getBegin(); k < words[j]->getEnd(); ++k) {
                Rect r{0, 0, 0, 0, rotation};
                word->getCharBBox(k, &r.x1, &r.y1, &r.x2, &r.y2);
                out.rects.push_back(r);
            }
            word->getBBox(&x1, &y1, &x2, &y2);
            if (word->hasSpaceAfter() && j + 1 < words.size()) {
                double x3, y3, x4, y4;
                words[j + 1]->getWord()->getBBox(&x3, &y3, &x4, &y4);
                out.rects.push_back(Rect{x2, y1, x3, y2, rotation});
            }
        }
        if (i + 1 < n_lines && !out.rects.empty()) out.rects.push_back(Rect{x2, y2, x2, y2, rotation});
    }
    for (int i = 0; i < n_lines; ++i) {
        for (auto* selection : *lines[i]) delete selection;
        delete lines[i];
    }
    gfree(lines);
    return out;
}

Box crop_of(::Page* page) {
    const PDFRectangle* c = page->getCropBox();
    return Box{std::min(c->x1, c->x2), std::min(c->y1, c->y2), std::max(c->x1, c->x2), std::max(c->y1, c->y2)};
}

void page_words(::Page* page, const Box& media, std::string& out) {
    // Poppler lays the text out on the page as displayed (its /Rotate applied), in the crop box.
    Box crop = crop_of(page);
    crop.rotation = media.rotation;
    bool sideways = media.rotation == 90 || media.rotation == 270;
    double W = std::max(sideways ? media.height() : media.width(), 1.0);
    double H = std::max(sideways ? media.width() : media.height(), 1.0);
    PageText layer = read_page_text(page);
    const std::string& text = layer.text;
    const auto& rects = layer.rects;
    auto n_rects = static_cast<int32_t>(std::min<size_t>(rects.size(), INT32_MAX));
    // A rectangle of the displayed crop box (y downwards) in the displayed media box, y upwards.
    auto shown_box = [&](const Rect& r) {
        auto [u0, v0] = on_page(crop, std::min(r.x1, r.x2), std::min(r.y1, r.y2));
        auto [u1, v1] = on_page(crop, std::max(r.x1, r.x2), std::max(r.y1, r.y2));
        Displayed a = displayed(media, u0, v0), b = displayed(media, u1, v1);
        return Box{std::min(a.x, b.x), H - std::max(a.y, b.y), std::max(a.x, b.x), H - std::min(a.y, b.y)};
    };
    auto rect_of = [&](int32_t first, int32_t last) -> std::optional<Box> {
        std::optional<Box> all;
        for (int32_t i = first; i < last && i < n_rects; ++i) {
            Box b = shown_box(rects[static_cast<size_t>(i)]);
            if (b.width() <= 0 || b.height() <= 0) continue;
            all = all ? Box{std::min(all->x0, b.x0), std::min(all->y0, b.y0), std::max(all->x1, b.x1),
                            std::max(all->y1, b.y1)}
                      : b;
        }
        return all;
    };
    std::vector<Glyph> glyphs;
    UErrorCode status = U_ZERO_ERROR;
    static std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (it) {
        it->setText(u);
        int32_t start = it->first();
        int32_t code_point = 0;
        std::string ch;
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            icu::UnicodeString piece = u.tempSubStringBetween(start, end);
            ch.clear();
            piece.toUTF8String(ch);
            int32_t points = piece.countChar32();
            // Poppler lays the text out on the page as displayed, so its words' turns are the displayed ones.
            Flow flow = code_point < n_rects ? static_cast<Flow>(rects[static_cast<size_t>(code_point)].rotation & 3) : Flow::right;
            glyphs.push_back({ch, rect_of(code_point, code_point + points), flow});
            code_point += points;
        }
    }
    WordBuilder builder{W, H, out};
    for (const auto& g : glyphs) builder.add(g.text, g.box, g.flow);
    builder.end_word();
}

struct OpenedPdf {
    std::unique_ptr<PDFDoc> doc;
    bool locked = false;  // poppler refused it for want of a password
    // Set when poppler had to rebuild the file's cross-reference table (a damaged file), then or
    // later while reading.
    std::shared_ptr<bool> repaired = std::make_shared<bool>(false);
};

OpenedPdf open_pdf(const std::string& path) {
    if (!globalParams) {
        globalParams = std::make_unique<GlobalParams>();
        // A damaged file's syntax complaints are poppler's own business: the answer says what came of it.
        setErrorCallback([](ErrorCategory, Goffset, const char*) {});
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return {};
    OpenedPdf opened;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(absolute.string()), std::nullopt, std::nullopt,
                                        nullptr, [repaired = opened.repaired] { *repaired = true; });
    if (doc->isOk()) opened.doc = std::move(doc);
    else opened.locked = doc->getErrorCode() == errEncrypted;
    return opened;
}

::Page* page_of(PDFDoc* doc, int index) {
    if (index < 0 || index >= doc->getNumPages()) return nullptr;
    return doc->getPage(index + 1);
}

// How many pages can be read, from the first (as pdf_common's readable_pages counts them).
int readable_page_count(PDFDoc* doc, const std::string& path) {
    int claimed = doc->getNumPages();
    if (claimed <= 0) return media_boxes_loading_qpdf(path).empty() ? 0 : -1;
    int read = 0;
    while (read < claimed && page_of(doc, read)) ++read;
    return read;
}

}  // namespace

// The answer is one line written a page at a time as each is read, with each word as a compact
// array: a 50-page table is some 8,000 words, and a tree of them cost the helper a quarter of its
// time; the main program reads each page while the next one is being read here.
void cmd_pdf_words() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("pdf-words <file.pdf> [--max-pages 60]");
    auto max_pages = integer_option("--max-pages", 60);
    auto opened = open_pdf(*path);
    fail_if_locked_or_gone(*path, opened.locked, opened.doc != nullptr);
    if (!opened.doc) fail_with_code(unopened_sentence(*path));
    // Each page's media box, inherited along the tree the pages are listed in, as the other PDF
    // commands read boxes with qpdf.
    std::vector<Box> tree_boxes;
    fail_if_damaged(page_tree_fault(opened.doc.get(), &tree_boxes));
    int count = readable_page_count(opened.doc.get(), *path);
    if (count < 0) fail_with_code("the page list of " + *path + " is damaged: no page could be read");
    std::int64_t n = std::clamp<std::int64_t>(max_pages, 0, count);
    // With qpdf itself when poppler had to repair the file or could not read every page, where the
    // two may not see the same objects. Missing ones (qpdf could not read the file) are the crop box.
    std::vector<std::optional<Box>> boxes;
    for (int i = 0; i < n; ++i)
        boxes.push_back(static_cast<size_t>(i) < tree_boxes.size() ? std::optional(tree_boxes[static_cast<size_t>(i)])
                                                                  : std::nullopt);
    if (n > 0 && (*opened.repaired || count < opened.doc->getNumPages())) {
        auto by_qpdf = media_boxes_loading_qpdf(*path);
        for (size_t i = 0; i < boxes.size(); ++i) boxes[i] = i < by_qpdf.size() ? std::optional(by_qpdf[i]) : std::nullopt;
    }
    // Nothing below fails with an answer of its own: once the line has begun it is finished.
    emit_raw("{\"pageCount\":" + std::to_string(count) + ",\"pages\":[");
    bool first = true;
    std::string line;
    for (int i = 0; i < n; ++i) {
        allow_more_work();
        ::Page* page = page_of(opened.doc.get(), i);
        if (!page) continue;
        Box media = boxes[static_cast<size_t>(i)].value_or(crop_of(page));
        bool sideways = media.rotation == 90 || media.rotation == 270;
        line.clear();
        if (!first) line.push_back(',');
        first = false;
        line += "{\"index\":" + std::to_string(i) + ",\"width\":";
        append_json_fraction(line, std::max(sideways ? media.height() : media.width(), 1.0));
        line += ",\"height\":";
        append_json_fraction(line, std::max(sideways ? media.width() : media.height(), 1.0));
        line += ",\"words\":[";
        size_t before = line.size();
        page_words(page, media, line);
        line += "]";
        // A page without words is a scan to recognise only when something is drawn on it.
        if (line.size() == before + 1 && page_draws_nothing(*opened.doc, i)) line += ",\"blank\":true";
        line += "}";
        emit_raw(line);
    }
    emit_raw("]}\n");
    // The main program waits for this process to end: the document and poppler's caches (some
    // 2 ms of freeing for a 50-page table) go with the process instead of one by one.
    std::_Exit(kExitOk);
}

}  // namespace trellick
