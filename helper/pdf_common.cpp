/*
 * Opens PDFs, draws pages into cairo surfaces, and words the reasons why a file cannot be opened,
 * read or replaced. open_document records the path, has the page tree judged and only then loads
 * the file in poppler; on failure, callers hand the resulting Opened to unopened_pdf or
 * fail_unopened, which turn its flags into one message. The recorded paths live in a process-wide
 * set, which lets later messages tell a file that vanished from one that was never there. The rest
 * writes output through a scratch path and reads page ranges, input lists and text lengths.
 */
#include "pdf_common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "output_file.hpp"
#include "reader_bounds.hpp"

namespace trellick::pdf {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

constexpr double kMaxSide = 32767;
// At four bytes a pixel this caps one surface near 400 MB.
constexpr double kMaxPixels = 100e6;

// Accepts any two opposite corners, as PDF boxes may list them: (10, 20, 5, 40) becomes x 5 to 10
// and y 20 to 40, so width and height never come out negative.
Box normalised(double a, double b, double c, double d) {
    return Box{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// A decimal integer with an optional sign and nothing else; nullopt when it does not read in 64 bits.
std::optional<std::int64_t> read_page_number(std::string_view text) { return parse_integer(text); }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

void GObjectUnref::operator()(void* object) const {
    if (object) g_object_unref(object);
}

// The result has no document when the tree is faulty or poppler refuses the file. Callers tell the
// cases apart by tree and locked, so both must be looked at before a general "damaged" message.
Opened open_document(const std::string& path) {
    note_present(path);
    Opened opened;
    // The page tree is judged by qpdf's reading for every subcommand, so that poppler's tools and
    // qpdf's answer the same for it, and before poppler walks it. The same reading gives the
    // boxes: each reading of a large file costs as much as the rest of a preview.
    opened.tree = page_tree_fault(path, opened.boxes, &opened.qpdf);
    if (opened.tree != PageTreeFault::none) return opened;
    GError* error = nullptr;
    // GLib builds a URI only from an absolute path, and the string it returns has to be released
    // with g_free once poppler has used it.
    gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, nullptr);
    if (!uri) return opened;
    opened.doc.reset(poppler_document_new_from_file(uri, nullptr, &error));
    g_free(uri);
    if (error) {
        // Only poppler's encryption error counts as locked; for other errors the document is
        // simply left empty.
        opened.locked = error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
        g_error_free(error);
    }
    return opened;
}

// The index counts from zero, and one outside the document gives an empty Page. Poppler hands over
// a reference, which the Page then owns.
Page page_at(PopplerDocument* doc, int index) {
    if (!doc || index < 0 || index >= poppler_document_get_n_pages(doc)) return nullptr;
    return Page(poppler_document_get_page(doc, index));
}

Box crop_box(PopplerPage* page) {
    PopplerRectangle r{};
    poppler_page_get_crop_box(page, &r);
    return normalised(r.x1, r.y1, r.x2, r.y2);
}

// Expects 32-bit pixels and returns tightly packed RGB from the top row down. Alpha is dropped
// without undoing the premultiplication, so half-transparent pixels look as if laid on black;
// pages from render_page are painted on white first.
std::vector<unsigned char> surface_rgb(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || w <= 0 || h <= 0) return {};
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        // Rows are found by stride, which may be wider than the pixels need. Each pixel is read as
        // a whole native integer, so the shifts hold on either byte order.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        unsigned char* out = rgb.data() + static_cast<size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            out[3 * x] = (row[x] >> 16) & 0xff;
            out[3 * x + 1] = (row[x] >> 8) & 0xff;
            out[3 * x + 2] = row[x] & 0xff;
        }
    }
    return rgb;
}

// Takes tightly packed rows with straight alpha and converts them to the premultiplied form cairo
// requires.
Surface rgba_surface(const unsigned char* rgba, int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const unsigned char* in = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            uint32_t a = in[4 * x + 3];
            // Adding 127 rounds to nearest instead of down: colour 255 at alpha 128 gives 32767 /
            // 255, so 128, and full alpha leaves a colour unchanged.
            auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(in[4 * x]) << 16) | (pre(in[4 * x + 1]) << 8) | pre(in[4 * x + 2]);
        }
    }
    // Cairo has to be told that pixels were written behind its back, or it may go on using stale
    // contents.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Takes doubles so that a size can be tested before it is narrowed to int. A 20000 by 20000
// picture passes the side limit but fails on its 400 million pixels. Zero and negative sizes pass,
// and render_page raises them to one pixel.
Result<void> check_picture(double width_px, double height_px) {
    if (!std::isfinite(width_px) || !std::isfinite(height_px) || width_px > kMaxSide || height_px > kMaxSide ||
        width_px * height_px > kMaxPixels) {
        return fail("that page picture would be too large (at most 32767 pixels a side and 100 million pixels in all)");
    }
    return {};
}

// Draws the whole media box at the given size in unturned page space, white wherever the crop box
// does not reach.
Result<Surface> render_page(PopplerPage* page, const Box& media, const Box& crop, int width_px, int height_px) {
    TRY_VOID(check_picture(width_px, height_px));
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width_px, 1), std::max(height_px, 1)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("render failed");
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Scales points to pixels, so 612 points across 1224 pixels gives 2; the tiny floor avoids
    // dividing by zero for an empty box. The shift that follows is in points, and since PDF y runs
    // upwards while cairo's runs down, it measures from the top edges: a media top of 792 and a
    // crop top of 742 move the drawing down 50.
    cairo_scale(cr, width_px / std::max(media.width(), 1e-9), height_px / std::max(media.height(), 1e-9));
    // Poppler draws the crop box with its top-left corner at the origin; move it to where the
    // crop box lies inside the media box.
    cairo_translate(cr, crop.x0 - media.x0, media.y1 - crop.y1);
    // Poppler applies the page's turn; undo it so that the picture stays in page space.
    double w = crop.width(), h = crop.height();
    // Here w and h are the unturned crop size. For 90 degrees the matrix sends (x, y) to (y, h -
    // x), so poppler's top-right corner (h, 0) returns to (0, 0), the page's own top left. Other
    // values than 90, 180 and 270 are drawn as they come.
    cairo_matrix_t undo;
    if (media.rotation == 90) cairo_matrix_init(&undo, 0, -1, 1, 0, 0, h);
    else if (media.rotation == 180) cairo_matrix_init(&undo, -1, 0, 0, -1, w, h);
    else if (media.rotation == 270) cairo_matrix_init(&undo, 0, 1, -1, 0, w, 0);
    else cairo_matrix_init_identity(&undo);
    // Added last, so it acts first on poppler's coordinates, before the shift and the scale.
    cairo_transform(cr, &undo);
    poppler_page_render(page, cr);
    // A cairo context keeps its first error, so one check covers all the drawing above, but it
    // must be read before the context is destroyed.
    auto status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    if (status != CAIRO_STATUS_SUCCESS) return fail("render failed");
    return surface;
}

namespace {
// Paths are kept as spelled, so the same file under two spellings counts as two entries.
std::set<std::string>& seen_inputs() {
    static std::set<std::string> seen;
    return seen;
}
}  // namespace

void note_present(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) seen_inputs().insert(path);
}

// Does not look at the disk itself; callers first establish with input_gone that the file is
// missing.
std::string gone_sentence(const std::string& path) {
    return path + (seen_inputs().contains(path) ? " no longer exists" : " does not exist");
}

// A lookup that fails, for instance on a folder that may not be searched, does not count as gone;
// unreadable_reason can then give the system's reason.
bool input_gone(const std::string& path) {
    std::error_code ec;
    bool there = fs::exists(path, ec);
    return !there && !ec;
}

std::optional<std::string> unreadable_reason(const std::string& path) {
    // Not blocking: a pipe named as the input has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    int err = errno;
    // A missing file is not reported here, because input_gone and gone_sentence cover it.
    if (err == ENOENT) return std::nullopt;
    return harlum::files::errno_text(err);
}

std::string cannot_read(const std::string& path, const std::string& otherwise) {
    if (auto why = unreadable_reason(path)) return "cannot read " + path + ": " + *why;
    return otherwise;
}

void fail_if_locked_or_gone(const std::string& path, bool locked, bool opened) {
    if (locked) fail_with_kind(harlum::ErrorKind::locked, path + " is password-protected; remove its password first");
    if (!opened && input_gone(path)) fail_with_kind(harlum::ErrorKind::not_found, gone_sentence(path));
    if (!opened)
        if (auto why = unreadable_reason(path)) fail_with_code("cannot read " + path + ": " + *why);
}

// The default also catches none, so callers must rule that out first.
const char* page_tree_sentence(PageTreeFault fault) {
    switch (fault) {
        case PageTreeFault::too_deep: return kDeepPages;
        case PageTreeFault::not_pages: return kNotPages;
        case PageTreeFault::miscounted: return kMiscountedPages;
        default: return kRepeatedPages;
    }
}

const char* page_tree_left_out(PageTreeFault fault) {
    switch (fault) {
        case PageTreeFault::too_deep: return "its page list nests too deep";
        case PageTreeFault::not_pages: return "its page list lists things that are not pages";
        case PageTreeFault::miscounted: return "its page count is wrong";
        default: return "its page list names the same page more than once";
    }
}

void fail_if_damaged(PageTreeFault tree) {
    if (tree != PageTreeFault::none) fail_with_kind(harlum::ErrorKind::invalid_input, page_tree_sentence(tree));
}

// A tree fault is answered first: open_document stops there, before it ever sets locked.
Json unopened_pdf(const std::string& path, const Opened& opened) {
    if (opened.tree != PageTreeFault::none)
        return error_answer(harlum::ErrorKind::invalid_input, page_tree_sentence(opened.tree));
    return unopened_pdf(path, opened.locked);
}

std::string unopened_sentence(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Keeps only the bytes really read. A file that cannot be opened also ends up empty here,
    // which is why callers check for missing and unreadable files as well.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // The marker may stand anywhere in the first 1024 bytes, so leading junk does not make a file
    // "not a PDF".
    const char* reason = head.empty()                             ? "the file is empty"
                         : head.find("%PDF-") == std::string::npos ? "it is not a PDF"
                                                                   : "it is damaged";
    return std::string("that PDF could not be opened: ") + reason;
}

Json unopened_pdf(const std::string& path, bool locked) {
    if (locked)
        return error_answer(harlum::ErrorKind::locked, "that PDF is password-protected; remove the password first");
    if (input_gone(path)) return error_answer(harlum::ErrorKind::not_found, gone_sentence(path));
    return error_answer(cannot_read(path, unopened_sentence(path)));
}

// Passes false for opened so that the missing and unreadable checks run too; what is left is a
// faulty tree, then an empty, foreign or damaged file.
void fail_unopened(const std::string& path, const Opened& opened) {
    fail_if_locked_or_gone(path, opened.locked, false);
    fail_if_damaged(opened.tree);
    fail_with_code(unopened_sentence(path));
}

std::string left_out_reason(const std::string& path, bool locked, const std::string& unreadable) {
    if (locked) return "it is password-protected";
    if (input_gone(path)) return seen_inputs().contains(path) ? "it no longer exists" : "it does not exist";
    if (auto why = unreadable_reason(path)) return "it cannot be read: " + *why;
    return unreadable;
}

Result<void> refuse_same_file(const std::string& input, const std::string& out) {
    if (out_mode() == OutputMode::numbered) return {};  // a new file replaces nothing, its input least of all
    std::error_code in_ec, out_ec, ec;
    // Resolves links and dots even when the output does not exist yet.
    auto in_path = fs::weakly_canonical(input, in_ec), out_path = fs::weakly_canonical(out, out_ec);
    bool same = !in_ec && !out_ec && in_path == out_path;
    // Different paths can still be one file, as with hard links, so an existing output is also
    // compared by identity.
    if (!same && fs::exists(out, ec)) same = fs::equivalent(input, out, ec) && !ec;
    if (same) return fail("the output would replace its own input; choose another name for " + out);
    return {};
}

Result<std::string> write_pdf(const std::string& out, const std::function<void(const std::string& scratch)>& write) {
    auto mode = out_mode();
    return write_output(out, mode, [&](const std::string& scratch) -> Result<void> {
        try {
            write(scratch);
        } catch (const std::system_error& error) {
            return std::unexpected(harlum::files::output_failure(out, mode, error.code().value()));
        } catch (const std::exception&) {
            if (mode == OutputMode::numbered) return fail("could not write into " + fs::path(out).parent_path().string());
            return fail("could not write " + out);
        }
        return {};
    });
}

void PageProgress::at(std::int64_t done) {
    allow_more_work();  // each page is given its own allowance, also between progress lines
    done = std::clamp<std::int64_t>(done, 0, total_);
    // Whole percent, rounded down: of 300 pages, the first two give 0 and the third gives 1, so
    // long jobs do not report every page. An empty job counts as 100.
    std::int64_t step = total_ > 0 ? done * 100 / total_ : 100;
    if (step == last_step_) return;  // the hundredth only reaches 100 with the last page
    last_step_ = step;
    emit_progress(done, total_);
}

// Returns zero-based indices in the order written, repeats included. Pages outside the document
// are dropped silently, so the result can be empty.
std::vector<std::int64_t> parse_page_ranges(const std::string& text, std::int64_t page_count) {
    std::vector<std::int64_t> pages;
    for (const auto& raw : comma_list(text, false)) {
        std::string_view item = trim_blanks(raw);
        if (item.empty()) continue;
        size_t dash = item.find('-');
        // A leading dash is a minus sign, not a range, so "-3" reads as a negative number and is
        // dropped.
        if (dash == std::string_view::npos || dash == 0) {
            auto value = read_page_number(item);
            if (value && *value >= 1 && *value <= page_count) pages.push_back(*value - 1);
            continue;
        }
        // An unreadable start means page 1 and an unreadable end means the start, so "5-" is page
        // 5 alone.
        std::int64_t start = read_page_number(item.substr(0, dash)).value_or(1);
        std::int64_t end = read_page_number(item.substr(dash + 1)).value_or(start);
        // Reversed ranges are sorted and then cut to the document: "7-3" in a 5-page file gives
        // indices 2, 3 and 4.
        std::int64_t lo = std::max<std::int64_t>(std::min(start, end), 1);
        std::int64_t hi = std::min(std::max(start, end), page_count);
        for (std::int64_t p = lo; p <= hi; ++p) pages.push_back(p - 1);
    }
    return pages;
}

// The list file wins over --inputs. Its entries end in a zero byte, so paths may hold commas or
// line breaks; empty entries are skipped.
std::vector<std::string> input_paths() {
    if (auto file = option_value("--inputs-file")) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) fail_with_code("could not read the list of inputs " + *file);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> paths;
        std::stringstream stream(all);
        for (std::string path; std::getline(stream, path, '\0');)
            if (!path.empty()) paths.push_back(path);
        return paths;
    }
    return comma_list_option("--inputs", false);
}

// Counts characters as a reader sees them, so a letter with a combining accent is one. If ICU
// cannot supply an iterator, the byte count stands in.
std::int64_t grapheme_count(const std::string& utf8) {
    if (utf8.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<std::int64_t>(utf8.size());
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
    // The iterator refers to this string, which must outlive the loop.
    it->setText(text);
    std::int64_t count = 0;
    // Starts at boundary 0 and counts each later one: "ab" has boundaries at 1 and 2, so 2.
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace trellick::pdf
