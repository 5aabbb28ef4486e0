// Searchable PDF: pages keep their content; pages without text get an invisible text layer,
// word by word, over the words that text recognition finds in a picture of the page.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "commands.hpp"
#include "drawn_apart.hpp"
#include "output_file.hpp"
#include "ocr_engine.hpp"
#include "pdf_common.hpp"
#include "pdf_page_text.hpp"
#include "pdf_pictures.hpp"
#include "picture_grey.hpp"
#include "reader_bounds.hpp"
#include "row_runs.hpp"
#include "upright_reading.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using namespace pdf;

// A printed page is drawn at 180 pixels per inch; a page that one picture covers (a scan) at that
// picture's own resolution, finer or coarser, so that it reads as the picture itself reads.
constexpr double kRenderScale = 2.5;
constexpr double kProcessLimitTimes = 2;
// The most a page is drawn at (the pixels recognition reads, and a pixel's rounding on each side).
constexpr double kMostPixelsDrawn = kMostPixelsRecognised * 1.01;
// The share of its box's height a word's font size takes (a box runs from the tallest letter's
// top to the lowest descender's foot).
constexpr double kWordShare = 0.85;
// A line's box is some 0.95 of its letters' size when it holds an ascender and a descender: set
// a little above that size, lines of a column set at one and a half times it stay one block.
constexpr double kLineShare = 1.15;
// A line of x-high letters is boxed some 0.55 of a full line's height, one with a capital but no
// descender 0.75; a line with tall letters boxed lower than this share is of a smaller face.
constexpr double kSmallerFace = 0.6;
// The least gap between two words of a row, as a share of the line's size: pdftotext runs words
// closer than 0.15 of their size together.
constexpr double kLineGap = 0.25;
constexpr std::int64_t kTextLayerMinimum = 9;  // characters of text that make a page count as text
constexpr const char* kFontName = "/HarlumOcrText";

// Whether a line's letters all stand between its baseline and the height of an x ("a summer
// cove"): its box is lower than its neighbours' though its letters are of their size. A line with
// a capital, an ascender, a descender, a digit or a letter past ASCII is boxed at its own size.
bool short_letters_only(const std::string& text) {
    return std::ranges::all_of(text, [](char c) { return std::string_view("acemnorsuvwxz .,:-~=+*").find(c) != std::string_view::npos; });
}

// A line's foot and height in pixels of the reading (y down): its box, or the box of its words
// of letters where a mark that is no letter (a table's bars around a cell, a rule) stretches the
// line's box past them by more than a quarter of their height. Set at the bars' height, every
// letter of the cell would be set over the one before.
std::pair<double, double> line_foot_and_height(const OcrLine& line, double RH) {
    const double bottom = (1 - line.y) * RH, height = line.h * RH;
    double top = std::numeric_limits<double>::max(), foot = std::numeric_limits<double>::lowest();
    for (const auto& word : line.words)
        if (word.turn == 0 && std::ranges::any_of(word.text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            top = std::min(top, word.y * RH), foot = std::max(foot, (word.y + word.h) * RH);
    if (foot <= top) return {bottom, height};
    const double extent = foot - top;
    if (bottom - foot > 0.25 * extent || top - (bottom - height) > 0.25 * extent) return {foot, extent};
    return {bottom, height};
}

// The glyph-less font Tesseract ships: every character is one invisible glyph half an em wide.
constexpr double kGlyphWidth = 0.5;

std::optional<std::string> glyphless_font_file() {
    auto folders = tessdata_folders();
    std::error_code ec;
    for (const auto& folder : folders) {
        std::ifstream in(folder / "pdf.ttf", std::ios::binary);
        if (in) return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return std::nullopt;
}

constexpr const char* kToUnicode =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
    "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// A Type0 font whose character codes are UTF-16 units, all drawn with glyph 1 of the font file,
// and a ToUnicode map that reads the codes back as the text.
QPDFObjectHandle make_text_font(QPDF& doc, const std::string& ttf) {
    auto file = QPDFObjectHandle::newStream(&doc, ttf);
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(ttf.size())));
    auto descriptor = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 "
        "/Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);
    std::string to_glyph(65536 * 2, '\0');
    for (size_t i = 1; i < to_glyph.size(); i += 2) to_glyph[i] = '\1';
    auto cid_font = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>"));
    cid_font.replaceKey("/FontDescriptor", descriptor);
    cid_font.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newStream(&doc, to_glyph));
    auto font = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
    font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
    font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&doc, kToUnicode));
    return font;
}

std::string hex_utf16(const std::string& utf8) {
    std::string hex;
    icu::UnicodeString units = icu::UnicodeString::fromUTF8(utf8);
    for (int32_t i = 0; i < units.length(); ++i) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(units.charAt(i)));
        hex += buffer;
    }
    return hex;
}

std::string num(double v) { return QUtil::double_to_string(v, 3); }

// One word of the invisible layer: its glyphs as UTF-16 hex, its baseline's start in the page's
// own space and the unit along it, its size, and how far its glyphs are stretched to span it.
struct LaidWord {
    std::string hex;
    double x, y, ux, uy, size, stretch;
    bool across;  // its line runs left to right as the page is shown
    int letters = 0;  // letters and digits: a bar or a dash between them counts none
    double run() const { return static_cast<double>(hex.size() / 4) * kGlyphWidth * size * stretch; }
};

// A word set along its baseline from `start` to `end`, points of the picture of the page as it is
// shown (pixels, y down, `scale` pixels to the point), `height` pixels tall. The baseline is taken
// into the page's own space, which the page's rotation turns for showing; the word's text matrix
// runs along it, so that a word on a page read turned or tilted is selected and copied in its
// reading order.
LaidWord lay_word(const std::string& text, Pose::Point start, Pose::Point end, double height, double scale, const Box& media) {
    bool sideways = media.rotation == 90 || media.rotation == 270;
    double W = media.width(), H = media.height();
    double shown_h = sideways ? W : H;
    auto on_page = [&](Pose::Point p) {
        double X = p.x / scale, Y = shown_h - p.y / scale;  // as shown, y up
        if (media.rotation == 90) return Pose::Point{W - Y, X};
        if (media.rotation == 180) return Pose::Point{W - X, H - Y};
        if (media.rotation == 270) return Pose::Point{Y, H - X};
        return Pose::Point{X, Y};
    };
    Pose::Point from = on_page(start), to = on_page(end);
    double run = std::hypot(to.x - from.x, to.y - from.y);
    double dx = run > 0 ? (to.x - from.x) / run : 1, dy = run > 0 ? (to.y - from.y) / run : 0;
    double hp = height / scale;
    double size = kWordShare * hp > 2 ? kWordShare * hp : 2;
    LaidWord word{hex_utf16(text), 0, 0, dx, dy, size, 1.0, end.x - start.x > std::abs(end.y - start.y)};
    for (unsigned char c : text) word.letters += std::isalnum(c) || (c >= 0xC0) ? 1 : 0;
    double typeset = word.run();
    word.stretch = typeset > 0 ? std::clamp(std::max(run, 1.0) / typeset, 0.2, 4.0) : 1.0;
    // The box's bottom holds the descenders: the baseline sits a little above it, across the run.
    double lift = hp > 1 ? 0.18 * hp : 0.18;
    word.x = media.x0 + from.x - lift * dy, word.y = media.y0 + from.y + lift * dx;
    return word;
}

std::string text_matrix(double size, double along_x, double along_y, double ux, double uy, double x, double y) {
    return std::string(kFontName) + " " + num(size) + " Tf " + num(along_x) + " " + num(along_y) + " " + num(-uy) + " " + num(ux) +
           " " + num(x) + " " + num(y) + " Tm ";
}

void write_word(std::string& content, const LaidWord& word) {
    content += text_matrix(word.size, word.stretch * word.ux, word.stretch * word.uy, word.ux, word.uy, word.x, word.y) + "<" +
               word.hex + "> Tj\n";
}

// The hex of a word's last character: one UTF-16 unit, or two for a character past the first plane.
size_t last_character(const std::string& hex) {
    if (hex.size() >= 8) {
        unsigned unit = 0;
        std::from_chars(hex.data() + hex.size() - 4, hex.data() + hex.size(), unit, 16);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return 8;
    }
    return std::min<size_t>(4, hex.size());
}

// A line that does not run left to right as the page is shown (a scan on its side or upside
// down). pdftotext -raw ends a line between two words unless the second starts right of the
// first, whichever way they run, so such a line is written as one word for it: its words lie on
// one baseline square to the page at one size, and each word's last letter and the gap after it
// are one marked span whose actual text is that letter and a space; the gap is an invisible space
// glyph stretched to reach the next word. Every letter keeps its own place over the picture (a
// viewer's search and selection land on it), but for the last of a word, which pdftotext gives
// half the span (the half of a wide gap, as before a far price, with it); the line reads whole
// with one space between words in each of pdftotext's ways, and a reader that ignores the spans
// reads the stretched glyph as the space.
void write_turned_line(std::string& content, std::vector<LaidWord> words) {
    if (words.empty()) return;
    // Square to the page: the line's baseline across it, the middle of its words' own.
    double ux = std::round(words.front().ux), uy = std::round(words.front().uy);
    if (std::abs(ux) + std::abs(uy) != 1) ux = 1, uy = 0;
    // The size and baseline most of its letters are read at: a table's bars around a cell ("| const
    // char* name |") are boxed from the row's top to its foot, and at their size every letter of the
    // cell would be set over the one before, which pdftotext reads as a word a letter.
    std::vector<std::pair<double, int>> sizes, bases;
    const bool lettered = std::ranges::any_of(words, [](const LaidWord& word) { return word.letters > 0; });
    for (const auto& word : words) {
        if (lettered && word.letters == 0) continue;
        const int weight = std::max(word.letters, 1);
        sizes.emplace_back(word.size, weight), bases.emplace_back(ux != 0 ? word.y : word.x, weight);
    }
    auto middle = [](std::vector<std::pair<double, int>>& values) {
        std::ranges::sort(values);
        int total = 0, seen = 0;
        for (const auto& [value, weight] : values) total += weight;
        for (const auto& [value, weight] : values)
            if ((seen += weight) * 2 >= total) return value;
        return values.back().first;
    };
    const double size = middle(sizes), base = middle(bases);
    // pdftotext starts a new word wherever a letter's baseline strays half a point from the
    // word's, so a scan turned and a little askew is squared too, its ends moved across by up to
    // three quarters of the line's size; a line askew by more keeps its words where they were read.
    const bool square = bases.back().first - bases.front().first <= 1.5 * size;
    for (auto& word : words) {
        double run = word.run();
        word.size = size;
        double typeset = word.run() / word.stretch;
        word.stretch = typeset > 0 ? std::clamp(std::max(run, 1.0) / typeset, 0.2, 4.0) : 1.0;
        if (!square) continue;
        word.ux = ux, word.uy = uy;
        (ux != 0 ? word.y : word.x) = base;
    }
    for (size_t k = 0; k < words.size(); ++k) {
        const auto& word = words[k];
        if (k + 1 == words.size() || word.hex.empty()) {
            write_word(content, word);
            continue;
        }
        size_t last = last_character(word.hex);
        std::string head = word.hex.substr(0, word.hex.size() - last), tail = word.hex.substr(word.hex.size() - last);
        const auto& next = words[k + 1];
        double end_x = word.x + word.run() * word.ux, end_y = word.y + word.run() * word.uy;
        double gap = (next.x - end_x) * word.ux + (next.y - end_y) * word.uy;
        content += text_matrix(word.size, word.stretch * word.ux, word.stretch * word.uy, word.ux, word.uy, word.x, word.y);
        if (!head.empty()) content += "<" + head + "> Tj ";
        content += "/Span <</ActualText <FEFF" + tail + "0020>>> BDC <" + tail + "> Tj";
        double across = gap / (kGlyphWidth * word.size);
        if (across > 0.001)
            content += " " + text_matrix(word.size, across * word.ux, across * word.uy, word.ux, word.uy, end_x, end_y) + "<0020> Tj";
        content += " EMC\n";
    }
}

// The upright grey picture turned the way the page is shown.
std::vector<unsigned char> turn_as_shown(const std::vector<unsigned char>& grey, int w, int h, int rotation, int& shown_w,
                                         int& shown_h) {
    if (rotation == 0) {
        shown_w = w, shown_h = h;
        return grey;
    }
    bool sideways = rotation == 90 || rotation == 270;
    shown_w = sideways ? h : w, shown_h = sideways ? w : h;
    std::vector<unsigned char> out(grey.size());
    for (int v = 0; v < shown_h; ++v)
        for (int u = 0; u < shown_w; ++u) {
            int x = rotation == 90 ? v : rotation == 180 ? w - 1 - u : w - 1 - v;
            int y = rotation == 90 ? h - 1 - u : rotation == 180 ? h - 1 - v : u;
            out[static_cast<size_t>(v) * shown_w + u] = grey[static_cast<size_t>(y) * w + x];
        }
    return out;
}

void add_text_layer(QPDF& doc, QPDFPageObjectHelper& page, QPDFObjectHandle font, const std::string& layer) {
    auto resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    auto fonts = resources.getKey("/Font");
    fonts = fonts.isDictionary() ? fonts.shallowCopy() : QPDFObjectHandle::newDictionary();
    fonts.replaceKey(kFontName, font);
    resources.replaceKey("/Font", fonts);
    // The page's own drawing is wrapped so that whatever state it leaves cannot move the layer.
    page.addPageContents(QPDFObjectHandle::newStream(&doc, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&doc, "\nQ\nBT\n3 Tr\n" + layer + "ET\n"), false);
}

}  // namespace

Json cmd_pdf_ocr() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("pdf-ocr <scan.pdf> --out searchable.pdf [--lang en,de] [--max-pages 300]");
    auto languages = comma_list_option("--lang", false);
    if (auto missing = language_without_data(languages))
        return error_answer("no text recognition data for '" + *missing + "' on this computer");
    auto max_pages = std::max<std::int64_t>(integer_option("--max-pages", 300), 0);
    auto opened = open_document(*path);
    if (!opened.doc) return unopened_pdf(*path, opened);
    int n = poppler_document_get_n_pages(opened.doc.get());
    if (n == 0) return error_answer("that PDF has no pages");
    if (auto ok = refuse_same_file(*path, *out); !ok) return error_answer(ok.error().message);
    QPDF doc;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        open_qpdf(doc, *path);
        pages = QPDFPageDocumentHelper(doc).getAllPages();
    } catch (const std::exception& error) {
        return unopened_pdf(*path, error);
    }
    const auto& boxes = opened.boxes;
    int processed = static_cast<int>(std::min<std::int64_t>(std::min<std::int64_t>(n, max_pages), pages.size()));
    std::unique_ptr<OcrEngine> engine;
    std::optional<QPDFObjectHandle> font;
    int ocr_pages = 0;
    std::int64_t words = 0;
    std::vector<int> unread;  // pages, counted from 1, whose reading was refused
    Json reasons = Json::array();  // why, beside each
    // A page's text as pdf-text reads it, in drawing order: poppler's laid-out text of a page of
    // 30,000 words drawn over one another on one line took more than a page's allowance.
    PageTexts drawn(*path);
    for (int i = 0; i < processed; ++i) {
        emit_progress(i, processed);
        auto page = page_at(opened.doc.get(), i);
        if (!page) continue;
        GText laid_out(drawn.ok() ? nullptr : poppler_page_get_text(page.get()));
        std::string text = drawn.ok() ? drawn.page(i) : laid_out ? std::string(laid_out.get()) : std::string();
        if (grapheme_count(std::string(harlum::text::trim(text))) >= kTextLayerMinimum) continue;
        Box media = media_box_of(boxes, i, page.get());
        // Drawn apart: a page whose drawing runs over its allowance is that page's failure alone.
        auto drawn_page = draw_apart(
            [&]() -> Result<DrawnPage> {
                // A page holding a picture past the limit is not looked into: drawing it names the page.
                const double scale = page_pictures_fit(opened, i) ? recognition_scale(page.get(), media, kRenderScale)
                                                                  : std::min(kRenderScale, most_scale(media));
                double px_w = scale * media.width(), px_h = scale * media.height();
                // Rounded, not cut: a scan's picture drawn at its own resolution spans a whole number of
                // pixels, and one pixel fewer (2479.99 cut to 2479) draws every pixel blurred into the next.
                auto drawn = render_page(opened, i, page.get(), media, std::max(1, static_cast<int>(std::lround(px_w))),
                                         std::max(1, static_cast<int>(std::lround(px_h))));
                if (!drawn) return std::unexpected(drawn.error());
                return DrawnPage{std::move(*drawn), scale};
            },
            kMostPixelsDrawn);
        if (!drawn_page) {
            // A page that cannot be drawn gets no layer; the answer names it rather than pass it by.
            unread.push_back(i + 1);
            reasons.push_back(drawn_page.error().message);
            continue;
        }
        const double scale = drawn_page->scale;
        const Surface picture = std::move(drawn_page->picture);
        if (!engine) {
            auto created = OcrEngine::create(languages);
            if (!created) return error_answer(created.error().message);
            engine = std::move(*created);
        }
        int w = cairo_image_surface_get_width(picture.get()), h = cairo_image_surface_get_height(picture.get());
        int stride = cairo_image_surface_get_stride(picture.get());
        const unsigned char* data = cairo_image_surface_get_data(picture.get());
        Grey grey = grey_of_colour(data, w, h, static_cast<size_t>(stride), cairo_layout());
        int shown_w = w, shown_h = h;
        auto shown = turn_as_shown(grey.pixels, w, h, media.rotation, shown_w, shown_h);
        auto recognised = [&] {
            // A page that cannot be read in its allowance is given up, and the next one read; the
            // process's own limit stands behind that, for the parts of a reading that run on.
            const double allowance = recognition_seconds(static_cast<double>(shown_w) * shown_h);
            engine->give_up_after(allowance);
            OwnWork recognising(kProcessLimitTimes * allowance);
            auto read = read_page(*engine, Grey{std::move(shown), shown_w, shown_h}, PageOptions{.dpi = static_cast<int>(std::lround(72 * scale))});
            engine->give_up_after(0);
            return read;
        }();
        if (!recognised) {
            // A page that reads as letter soup, or that could not be read in its time, gets no
            // layer (searching it would find nothing true), and the answer names it.
            unread.push_back(i + 1);
            reasons.push_back(recognised.error().message);
            continue;
        }
        ++ocr_pages;
        std::string layer;
        const OcrResult& read = recognised->result;
        double RW = read.width, RH = read.height;
        // A line without ascenders or descenders has a lower box than its neighbours: it is set
        // at the size of the page's usual line, so that it stays in its column's block.
        std::vector<double> heights;
        for (const auto& line : read.lines) heights.push_back(line_foot_and_height(line, RH).second);
        double usual = 0;
        if (!heights.empty()) {
            auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
            std::ranges::nth_element(heights, middle);
            usual = *middle;
        }
        for (const auto& line : read.lines) {
            // Upright words sit on their line's foot, one size along the line: a reader of the
            // layer (pdftotext) then takes them for one line, and the lines of a column, set
            // closer than one and a half times that size, for one block, so that columns side by
            // side come out one after the other.
            // A line boxed far lower than the usual one though it holds tall letters is set in a
            // smaller face (a footnote, a title page's last line): it keeps its own size, where the
            // usual one would set each of its letters over the one before.
            const auto [line_bottom, boxed] = line_foot_and_height(line, RH);
            const bool smaller_face = boxed < kSmallerFace * usual && !short_letters_only(line.text);
            const double line_height = smaller_face ? boxed : std::max(boxed, usual);
            // Tesseract's box of a word before a one-letter word can reach that letter's (its
            // letters' places are estimates): a reader of the layer joins words whose gap is a
            // small share of their size ("remembera"). The words of a row keep a gap of a quarter
            // of the line's size between them, taken from both sides of the two boxes.
            const double least_gap = kLineGap * kLineShare * line_height;
            std::vector<RowRun> spans;  // each word's left and right
            for (const auto& word : line.words)
                spans.push_back(RowRun{word.x * RW, (word.x + word.w) * RW, static_cast<int>(grapheme_count(word.text)), word.turn == 0});
            keep_words_apart(spans, least_gap);
            std::vector<LaidWord> laid;
            for (size_t k = 0; k < line.words.size(); ++k) {
                const auto& word = line.words[k];
                double left = word.x * RW, top = word.y * RH, right = (word.x + word.w) * RW, bottom = (word.y + word.h) * RH;
                // The baseline along the word's foot: across its box's bottom, or down its left
                // side (a line running down, its letters' tops to the right), or up its right one.
                Pose::Point from{left, bottom}, to{right, bottom};
                double height = bottom - top;
                if (word.turn == 0) {
                    left = spans[k].left, right = spans[k].right;
                    from = {left, bottom}, to = {right, bottom};
                }
                if (word.turn == 0 && boxed > 0 && bottom <= line_bottom + 1 && top >= line_bottom - boxed - 1) {
                    from = {left, line_bottom}, to = {right, line_bottom};
                    height = kLineShare * line_height / kWordShare;
                }
                if (word.turn == 1) from = {left, top}, to = {left, bottom}, height = right - left;
                if (word.turn == 3) from = {right, bottom}, to = {right, top}, height = right - left;
                laid.push_back(lay_word(word.text, recognised->pose.to_source(from), recognised->pose.to_source(to), height, scale, media));
                ++words;
            }
            if (!laid.empty() && std::ranges::all_of(laid, &LaidWord::across))
                for (const auto& word : laid) write_word(layer, word);
            else
                write_turned_line(layer, std::move(laid));
        }
        if (layer.empty()) continue;
        try {
            if (!font) {
                auto ttf = glyphless_font_file();
                if (!ttf) return error_answer("the glyph-less font of the text recogniser is missing");
                font = make_text_font(doc, *ttf);
            }
            add_text_layer(doc, pages[static_cast<size_t>(i)], *font, layer);
        } catch (const std::exception&) {
            return error_answer("could not start the PDF");
        }
    }
    emit_progress(processed, processed);
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDFWriter writer(doc);
        auto sink = pdf::write_into_scratch(writer, scratch);
        writer.write();
        sink.close();
    });
    if (!written) return failure_answer(written.error());
    std::error_code ec;
    auto bytes = fs::file_size(*written, ec);
    if (ec || bytes == 0) return error_answer("nothing was written");
    Json answer{{"out", *written},       {"pages", processed},
                {"ocrPages", ocr_pages}, {"words", words},
                {"bytes", bytes},        {"copiedPages", n - processed}};
    if (!unread.empty()) {
        answer["unreadPages"] = unread;
        answer["unreadReasons"] = std::move(reasons);
    }
    return answer;
}

}  // namespace trellick
