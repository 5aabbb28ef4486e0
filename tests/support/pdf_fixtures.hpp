#pragma once
// PDF fixtures made at test time: pages with known words at known places (cairo and Pango),
// image-only scans of such pages, a photo page, hand-written files with unusual page boxes, and
// copies turned, locked or damaged by qpdf. Shared by every suite that reads PDFs.
#include <cairo.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/instrumented.hpp"

namespace harlum::test {

namespace fs = std::filesystem;

// One text on a page: its left edge and the top of its line, in points from the page's top-left.
struct PlacedText {
    std::string text;
    double x = 72, y = 72;
    double size = 12;
};
struct FixturePage {
    double width = 612, height = 792;
    std::vector<PlacedText> texts;
};

// The page's texts drawn in the current source colour, `scale` pixels to the point.
void draw_texts(cairo_t* cr, const FixturePage& page, double scale);
// The pages drawn as text in Helvetica (Nimbus Sans here).
void write_text_pdf(const fs::path& path, const std::vector<FixturePage>& pages, const std::string& title = "");
// The same pages as pictures at 150 pixels per inch, without any text layer.
void write_scan_pdf(const fs::path& path, const std::vector<FixturePage>& pages);
// One page holding a noisy colour picture stored losslessly: big, and easy to make smaller.
void write_photo_pdf(const fs::path& path);
// A PDF written by hand: object i + 1 is objects[i], object 1 the catalogue.
void write_raw_pdf(const fs::path& path, const std::vector<std::string>& objects);
// One page ("Hello page" in 20-point Helvetica) under a chain of `levels` /Pages nodes, each the
// only kid of the one before: 100,000 levels make some 10 MB.
void write_nested_pages_pdf(const fs::path& path, int levels);
// One page that draws a form ten times, which draws the next form ten times, `levels` forms deep
// around one line of text (10^levels lines): each level costs its readers ten times the one
// before, in a file of two kilobytes. With `pages` and `draws`: that many pages, each drawing the
// first form `draws` times (draws × 10^(levels - 1) lines a page).
void write_nested_forms_pdf(const fs::path& path, int levels, int pages = 1, int draws = 10);
// A page whose picture, written in place, declares width × height pixels of grey and holds a few
// bytes: drawn over 30,000 × 30,000 points.
void write_inline_picture_pdf(const fs::path& path, int width, int height);
// `pages` pages that draw nothing at all, listed in one node (100,000 make some 10 MB).
void write_empty_pages_pdf(const fs::path& path, int pages);
// One page on which `words` words are drawn over one another along one line, each a tenth of a
// point after the one before, a thousand to a run.
void write_overlapping_words_pdf(const fs::path& path, int words);
// One page on which `words` words ("word") are drawn back and forth along one line: one near its
// start, the next 300 points on, and so on, each pair 0.005 points after the pair before.
void write_back_and_forth_words_pdf(const fs::path& path, int words);
// One page on which `words` one-letter words ("w") of `size` points are drawn one after the other
// from (1, 780), each (`dx`, `dy`) points from the one before: running on along one line past the
// page's edge, or one to a line down the page and past its foot.
void write_stepped_words_pdf(const fs::path& path, int words, double size, double dx, double dy);
// Levels that run away in every build: the instrumented build is given ten times the processor
// time and is not ten times as slow at every step, so there it takes one level more.
inline constexpr int kRunawayFormLevels = harlum::kInstrumented ? 6 : 5;
// Page trees that poppler and qpdf read differently, each page showing a line of text:
// "parent-chain" (2,000 pages under a root with a US Letter box, whose /Parent leads into a chain
// of 200,000 nodes outside the tree, the last with a 300 × 300 box), "count-lies" (3,000 pages,
// /Count 1), "page-with-kids" (a /Page listing two pages), "inline-chain" (a chain of nodes 400 deep
// written in place), "not-pages" (two pages among a number, an annotation, a font and a missing
// object), "real-count" (three pages, /Count 3.0).
void write_odd_page_tree(const fs::path& path, const std::string& name);
// A page whose boxes are written by hand: the media box, an optional crop box, and one word
// drawn at (x, y) of page space (its baseline, y upwards) in 20-point Helvetica.
struct RawBox {
    double x0, y0, x1, y1;
};
void write_boxed_pdf(const fs::path& path, RawBox media, std::optional<RawBox> crop, const std::string& word, double x,
                     double y);
// A table whose text runs up the page (drawn turned a quarter left, the page itself not turned),
// as a landscape table printed on a portrait sheet: row r, column c at (100 + 40r, 100 + 120c).
void write_sideways_table(const fs::path& path, const std::vector<std::vector<std::string>>& rows);
// Reading a PDF back with the system's tools: qpdf's page count (-1 when qpdf fails), and
// pdftotext's text of one page (counted from 1).
int page_count(const fs::path& pdf);
std::string page_text(const fs::path& pdf, int page);
// A PNG picture: a black bar on white (a stand-in for a signature), width × height pixels.
void write_signature_png(const fs::path& path, int width, int height);

// Copies through qpdf: every page turned by `degrees`; locked with AES-256 user and owner passwords.
void rotate_pdf(const fs::path& in, const fs::path& out, int degrees);
void lock_pdf(const fs::path& in, const fs::path& out, const std::string& user, const std::string& owner);
// The first part of a PDF only: its end (cross-reference table and trailer) is missing.
void write_damaged_pdf(const fs::path& in, const fs::path& out);

// A page of numbered lines of ordinary words ("Line 1 river stone ..."), for many-page documents.
FixturePage words_page(int page_number, int lines = 6);

}  // namespace harlum::test
