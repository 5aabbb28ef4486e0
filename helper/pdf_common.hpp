#pragma once
// What the PDF subcommands share: opening documents with poppler (reading, drawing) and qpdf
// (page surgery, writing), page boxes, page pictures with a size cap, page-range texts and the
// rules for output files.
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "frame.hpp"

class QPDF;
class QPDFWriter;

namespace trellick::pdf {

using harlum::Result;

// A rectangle in PDF points, y growing upwards.
struct Box {
    double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
    int rotation = 0;  // the page's own turn, clockwise: 0, 90, 180 or 270
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

struct GObjectUnref {
    void operator()(void* object) const;
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Document = std::unique_ptr<PopplerDocument, GObjectUnref>;
using Page = std::unique_ptr<PopplerPage, GObjectUnref>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
struct GFreeText {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeText>;

// What is wrong with a page tree that every PDF subcommand refuses before a library walks it.
// Poppler (reading, drawing) and qpdf (page surgery) read a damaged tree differently, so one file
// would be a different number of pages in each tool; a tree either gives both the same list or
// is refused with the same sentence everywhere.
enum class PageTreeFault {
    none,
    repeats,     // reaches one object twice
    too_deep,    // nodes nest deeper than kMaxPageTreeDepth
    not_pages,   // lists what is no page: a kid written in place, one that is no dictionary or of
                 // another type, a /Page that lists pages; or no root node with /Kids to read
    miscounted,  // the root's /Count is not the number of pages listed
};

// The last check of a walk of the tree: whether the root's /Count (nullopt when it is missing or
// no number) states the `pages` the walk found. Poppler reads as many pages as the count says and
// no more; qpdf ignores it.
inline PageTreeFault count_fault(std::optional<double> stated, std::int64_t pages) {
    if (!stated || !(*stated >= 0 && *stated < 2147483648.0) || static_cast<std::int64_t>(*stated) != pages)
        return PageTreeFault::miscounted;
    return PageTreeFault::none;
}

struct Opened {
    Document doc;
    bool locked = false;                       // poppler refused it for want of a password
    PageTreeFault tree = PageTreeFault::none;  // not opened: its page tree is damaged (page_tree_sentence)
    std::vector<Box> boxes;                    // each page's media box, as media_boxes reads them
    std::shared_ptr<QPDF> qpdf;                // the same reading by qpdf, kept to look into pages
};
// Opens the file as poppler reads it without a password; no document when it cannot, or when its
// page tree is damaged. qpdf reads the file once for the tree and the boxes.
Opened open_document(const std::string& path);
Page page_at(PopplerDocument* doc, int index);
// How many pages can be read, from the first: a page tree may claim more than it holds (a count
// that is too large, a loop). -1 when poppler read no page while qpdf finds pages: a page list
// poppler refused as a whole (a count beyond reason).
int readable_pages(const Opened& opened);
Box crop_box(PopplerPage* page);

// Each page's media box (inherited values resolved), read with qpdf; empty when qpdf cannot read
// the file. Poppler only reports the crop box.
std::vector<Box> media_boxes(const std::string& path);
// The page's media box, or its crop box when qpdf had none for it.
Box media_box_of(const std::vector<Box>& boxes, int index, PopplerPage* page);

// The pixels of an image surface (cairo's native-endian ARGB32/RGB24) as packed 8-bit RGB rows;
// empty when the surface holds no pixels.
std::vector<unsigned char> surface_rgb(cairo_surface_t* surface);

// A new ARGB32 image surface holding packed 8-bit RGBA rows (straight alpha), premultiplied as
// cairo wants them.
Surface rgba_surface(const unsigned char* rgba, int width, int height);

// Refuses pictures that would exhaust memory: at most 32,767 pixels a side (cairo's limit) and
// 100 million pixels in all.
Result<void> check_picture(double width_px, double height_px);
// Draws the page's media box, white behind it, into a picture of width_px × height_px pixels,
// upright in the page's own space (the page's turn is not applied).
Result<Surface> render_page(PopplerPage* page, const Box& media, const Box& crop, int width_px, int height_px);
// The same for the page at `index` of the opened document, once page_pictures_fit allows it.
Result<Surface> render_page(const Opened& opened, int index, PopplerPage* page, const Box& media, int width_px, int height_px);

// The most pixels a picture inside a PDF may declare, as for picture files: a picture is decoded
// whole before it is drawn, so a page of 2 KB whose picture declares 30,000 × 30,000 pixels
// would take gigabytes.
inline constexpr double kMaxPicturePixels = 250e6;
// Refuses (kind too_large) a page that draws a picture declaring more pixels than that, before
// anything is decoded: the pictures of its content, of the forms it draws and of its
// annotations' appearances, stored apart or written in place. Read from the document's qpdf
// reading; a page that reading cannot look into is left to the drawing.
Result<void> page_pictures_fit(const Opened& opened, int index);

// A page tree that reaches one object twice (a page listed more than once, a node that holds itself)
// is refused by every PDF subcommand with this one sentence, of the kind invalid_input: a page may
// have only one parent, and the libraries read such a tree differently (qpdf copies the page as
// often as it is listed, poppler refuses a list longer than the file's objects), so one document
// would be as many pages as it lists in one tool and none in another.
inline constexpr const char* kRepeatedPages = "that PDF's page list is damaged: it names the same page more than once";
// A tree whose nodes nest deeper than kMaxPageTreeDepth is refused the same way: qpdf walks it by
// recursion, and a chain of nodes as long as the file overflows its stack. Real trees are a few
// levels deep (a balanced tree of a million pages, ten to a node, is six).
inline constexpr const char* kDeepPages = "that PDF's page list is damaged: it nests too deep";
inline constexpr int kMaxPageTreeDepth = 256;
// Poppler stops reading at the count the root states and qpdf ignores it: a count of one over a
// list of 3,000 pages would be one page to some tools and 3,000 to others.
inline constexpr const char* kMiscountedPages = "that PDF's page list is damaged: its page count is wrong";
// Poppler ends the list at a kid written in place and takes a /Page that lists pages for a page;
// qpdf moves the first into the file, skips what is no dictionary and walks the second as a node.
inline constexpr const char* kNotPages = "that PDF's page list is damaged: it lists things that are not pages";
// The answer's sentence for a damaged tree, and the reason a merge gives for leaving one out.
const char* page_tree_sentence(PageTreeFault fault);
const char* page_tree_left_out(PageTreeFault fault);
// What open_qpdf throws for such a tree.
struct DamagedPageTree : std::runtime_error {
    explicit DamagedPageTree(PageTreeFault f) : std::runtime_error(page_tree_sentence(f)), fault(f) {}
    PageTreeFault fault;
};
// What is wrong with the tree from the catalogue's /Pages (PageTreeFault) of a file qpdf opens
// without a password; none when it cannot, or cannot read it far enough to tell. Walked along
// /Kids without recursion, each object looked at once and no deeper than the limit, so a list that
// names one page a hundred thousand times stops at its second entry and a chain of nodes at the
// limit. With no fault, `boxes` receives what media_boxes gives, from the same reading.
PageTreeFault page_tree_fault(const std::string& path, std::vector<Box>& boxes, std::shared_ptr<QPDF>* kept = nullptr);

// qpdf: opens the file (throws QPDFExc); a password-protected file without the password throws too,
// and a damaged page tree (page_tree_fault) throws DamagedPageTree. Every node and page of the tree
// is made to name the node that lists it as its /Parent (in memory, and so in what is written):
// qpdf looks inherited attributes (boxes, turn, resources) up along /Parent, which then follows the
// tree the pages were found in, no more than kMaxPageTreeDepth steps.
void open_qpdf(QPDF& qpdf, const std::string& path, const char* password = nullptr);
// True when the exception says a password is needed.
bool is_password_error(const std::exception& error);

// `--out` may not name the input (qpdf reads lazily while it writes).
Result<void> refuse_same_file(const std::string& input, const std::string& out);
// Writes through write_output as this run's `--out` asks, which names the file only when `write`
// returns without an exception, and returns the path written. A failed write says why
// (harlum::files::output_failure), anything else "could not write <out>".
Result<std::string> write_pdf(const std::string& out, const std::function<void(const std::string& scratch)>& write);
// Where a qpdf writer's bytes go: the scratch file, every write checked. It must outlive the
// writer's write(), after which close() throws std::system_error when any write failed.
class PdfSink {
public:
    struct File;
    explicit PdfSink(std::unique_ptr<File> file);
    PdfSink(PdfSink&&) noexcept;
    ~PdfSink();
    void close();

private:
    std::unique_ptr<File> file_;
};
// Points the writer at the (empty) scratch file made for it.
[[nodiscard]] PdfSink write_into_scratch(QPDFWriter& writer, const std::string& scratch);

// Progress lines of work that goes page by page (emit_progress), at most one per hundredth of the
// job besides the first and the last: a line for every page of a 100,000-page document would
// flood the reader.
class PageProgress {
public:
    explicit PageProgress(std::int64_t total) : total_(std::max<std::int64_t>(total, 0)) {}
    // `done` pages of the total are finished.
    void at(std::int64_t done);
    // A job that goes over every page twice (copying, then writing) as two halves of the count.
    void first_half(std::int64_t done) { at(std::clamp<std::int64_t>(done, 0, total_) / 2); }
    void second_half(std::int64_t done) { at((total_ + std::clamp<std::int64_t>(done, 0, total_)) / 2); }
    std::int64_t total() const { return total_; }

private:
    std::int64_t total_;
    std::int64_t last_step_ = -1;
};
// Reports a document being written as the second half of `progress`: qpdf tells how much of it is
// out, in per cent.
void report_writing(QPDFWriter& writer, PageProgress& progress);

// The page-range grammar shared by split and pages: 0-based indexes in item order, duplicates kept.
std::vector<std::int64_t> parse_page_ranges(const std::string& text, std::int64_t page_count);

// The input list: `--inputs-file` (NUL-separated paths) when given, else the `--inputs` comma list.
std::vector<std::string> input_paths();

// Text length in user-perceived characters (extended grapheme clusters).
std::int64_t grapheme_count(const std::string& utf8);

// The error answer of a subcommand, with the kind the main program branches on when there is one.
inline Json error_answer(const std::string& message) { return Json{{"error", message}}; }
inline Json error_answer(harlum::ErrorKind kind, const std::string& message) {
    return Json{{"error", message}, {"kind", harlum::kind_name(kind)}};
}

// Whether the input is not there (a file that is there but unreadable is not).
bool input_gone(const std::string& path);
// Records that the input is there as the job begins (the openers do it for their file), so that
// one gone later is said to be gone rather than never to have been.
void note_present(const std::string& path);
// "<path> no longer exists" for an input that was there earlier in this job, else
// "<path> does not exist".
std::string gone_sentence(const std::string& path);
// The system's reason ("Permission denied") when the input is there but cannot be opened for
// reading; nullopt when it opens, or has gone.
std::optional<std::string> unreadable_reason(const std::string& path);
// "cannot read <path>: <reason>" when unreadable_reason has one, else `otherwise`.
std::string cannot_read(const std::string& path, const std::string& otherwise);
// Ends the subcommand with the answer the user can act on when a PDF was refused for its password,
// or was not opened because it is not there.
void fail_if_locked_or_gone(const std::string& path, bool locked, bool opened);
// Ends it with the tree's sentence (exit code 1, as the reading subcommands end) when it is damaged.
void fail_if_damaged(PageTreeFault tree);
// The one sentence for a file that is there and can be read but that no PDF reader opens, with
// its reason: "that PDF could not be opened: the file is empty" (or "it is not a PDF", "it is
// damaged"). Every PDF subcommand says it the same way.
std::string unopened_sentence(const std::string& path);
// Why a PDF could not be opened, in words the user can act on: the password to remove first, a
// file that has gone, the system's reason it cannot be read, else unopened_sentence.
Json unopened_pdf(const std::string& path, bool locked);
// The same for a reading subcommand, which ends with it (exit code 1).
[[noreturn]] void fail_unopened(const std::string& path, const Opened& opened);
// The same for what open_document gave.
Json unopened_pdf(const std::string& path, const Opened& opened);
// The same for what qpdf threw while opening it.
Json unopened_pdf(const std::string& path, const std::exception& error);
// Why one of several inputs was left out: "it is password-protected", "it no longer exists" (or
// "it does not exist" for one never seen), "it cannot be read: <the system's reason>", else
// `unreadable`.
std::string left_out_reason(const std::string& path, bool locked, const std::string& unreadable);
// The same for what qpdf threw while opening it ("its page list names the same page more than once").
std::string left_out_reason(const std::string& path, const std::exception& error, const std::string& unreadable);

}  // namespace trellick::pdf
