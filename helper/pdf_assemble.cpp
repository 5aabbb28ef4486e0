// Building PDFs: plain text typeset onto A4 pages, and merge, split and page edits on qpdf.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>

#include "commands.hpp"
#include "pdf_common.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using namespace pdf;

constexpr double kA4Width = 595, kA4Height = 842;
constexpr double kMargin = 56, kFrameWidth = 483, kFrameHeight = 730;
constexpr int kPageLimit = 401;

// A PDF with no pages at all.
void write_empty_pdf(const std::string& path) {
    QPDF empty;
    empty.emptyPDF();
    QPDFWriter writer(empty, path.c_str());
    writer.write();
}

struct Typeset {
    int pages = 0;
    bool truncated = false;
    bool failed = false;
};

// Lays the text out paragraph by paragraph into the frame of each page; once the last allowed
// page is full the rest is not laid out at all.
Typeset typeset(const std::string& text, const std::string& title, const std::string& path) {
    Typeset result;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        result.failed = true;
        return result;
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* cr = cairo_create(surface);
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, 72);  // font sizes in points of the page
    PangoFontDescription* font = pango_font_description_from_string("Helvetica 11");
    double y = 0;  // used height of the current page's frame
    bool page_open = false;
    size_t start = 0;
    while (start <= text.size() && !result.truncated) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string paragraph = text.substr(start, nl - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        start = nl + 1;
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, static_cast<int>(kFrameWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, paragraph.c_str(), static_cast<int>(paragraph.size()));
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            double height = logical.height / double(PANGO_SCALE);
            if (page_open && y + height > kFrameHeight && y > 0) {
                if (result.pages == kPageLimit) {
                    result.truncated = true;
                    break;
                }
                cairo_show_page(cr);
                page_open = false;
            }
            if (!page_open) {
                if (result.pages == kPageLimit) {
                    result.truncated = true;
                    break;
                }
                page_open = true;
                y = 0;
                ++result.pages;
            }
            double baseline = pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) - logical.y / double(PANGO_SCALE);
            cairo_move_to(cr, kMargin + logical.x / double(PANGO_SCALE), kMargin + y + baseline);
            cairo_set_source_rgb(cr, 0, 0, 0);
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
            y += height;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        g_object_unref(layout);
        if (nl == text.size()) break;
    }
    pango_font_description_free(font);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) result.failed = true;
    cairo_surface_destroy(surface);
    return result;
}

// Copies pages into `out` in order. A page already taken once is copied again as a page of its
// own; so is every page that will be turned, since turning must not touch the source.
void append_pages(QPDF& out, std::vector<QPDFPageObjectHelper>& source, const std::vector<std::int64_t>& indexes,
                  int rotate = 0) {
    QPDFPageDocumentHelper target(out);
    std::vector<bool> taken(source.size(), false);
    for (auto index : indexes) {
        auto& page = source[static_cast<size_t>(index)];
        bool again = taken[static_cast<size_t>(index)] || rotate != 0;
        taken[static_cast<size_t>(index)] = true;
        target.addPage(again ? page.shallowCopyPage() : page, false);
        if (rotate != 0) target.getAllPages().back().rotatePage(rotate, true);
    }
}

std::string file_stem(const std::string& path) { return fs::path(path).stem().string(); }

}  // namespace

Json cmd_text_to_pdf() {
    auto out = option_value("--out");
    if (!out) fail_with_code("text-to-pdf --file text.txt --out doc.pdf [--title T]");
    std::optional<std::string> from_file;
    if (auto file = option_value("--file")) from_file = read_utf8_file(*file);
    std::string text = from_file ? std::move(*from_file) : positional_arg(1).value_or("");
    std::string title = option_value("--title").value_or("Document");
    Typeset result;
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        if (text.empty()) return write_empty_pdf(scratch);
        result = typeset(text, title, scratch);
        if (result.failed) throw std::runtime_error("could not start a PDF");
    });
    if (result.failed) return error_answer("could not start a PDF");
    if (!written) return error_answer(written.error().message);
    Json answer{{"out", *out}, {"pages", result.pages}};
    if (result.truncated) answer["truncated"] = true;
    return answer;
}

Json cmd_pdf_merge() {
    auto out = option_value("--out");
    if (!out || (!option_value("--inputs") && !option_value("--inputs-file")))
        fail_with_code("pdf-merge --inputs a.pdf,b.pdf --out merged.pdf");
    auto inputs = input_paths();
    for (const auto& input : inputs)
        if (auto ok = refuse_same_file(input, *out); !ok) return error_answer(ok.error().message);
    std::vector<std::unique_ptr<QPDF>> sources;
    QPDF merged;
    merged.emptyPDF();
    int count = 0;
    // Unreadable inputs are left out, and the answer says which and why.
    Json skipped = Json::array();
    for (const auto& input : inputs) {
        auto source = std::make_unique<QPDF>();
        try {
            open_qpdf(*source, input);
            auto pages = QPDFPageDocumentHelper(*source).getAllPages();
            if (pages.empty()) {
                skipped.push_back(Json{{"path", input}, {"reason", "it has no pages"}});
                continue;
            }
            std::vector<std::int64_t> all;
            for (size_t i = 0; i < pages.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
            append_pages(merged, pages, all);
            count += static_cast<int>(pages.size());
        } catch (const std::exception& error) {
            skipped.push_back(Json{{"path", input},
                                   {"reason", is_password_error(error) ? "it is password-protected" : "it could not be read as a PDF"}});
            continue;
        }
        sources.push_back(std::move(source));
    }
    if (count < 1) return error_answer("none of those files could be read as a PDF");
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDFWriter writer(merged, scratch.c_str());
        writer.write();
    });
    if (!written) return error_answer(written.error().message);
    Json answer{{"out", *out}, {"pages", count}};
    if (!skipped.empty()) answer["skipped"] = std::move(skipped);
    return answer;
}

Json cmd_pdf_split() {
    auto path = positional_arg(1);
    auto out_dir = option_value("--out-dir");
    if (!path || !out_dir) fail_with_code("pdf-split <file.pdf> --out-dir DIR [--ranges each|1-3,7]");
    std::string ranges = option_value("--ranges").value_or("each");
    QPDF input;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        open_qpdf(input, *path);
        pages = QPDFPageDocumentHelper(input).getAllPages();
    } catch (const std::exception&) {
        return error_answer("that PDF could not be opened");
    }
    std::string stem = file_stem(*path);
    std::error_code ec;
    fs::create_directories(*out_dir, ec);
    Json files = Json::array();
    auto write_part = [&](const std::vector<std::int64_t>& indexes, const std::string& name) {
        // A free name never names the input, which exists.
        std::string target = free_path(*out_dir, name, "pdf");
        {
            try {
                QPDF part;
                part.emptyPDF();
                append_pages(part, pages, indexes);
                auto written = write_pdf(target, [&](const std::string& scratch) {
                    QPDFWriter writer(part, scratch.c_str());
                    writer.write();
                });
                if (written) files.push_back(target);
            } catch (const std::exception&) {
            }
        }
    };
    if (!ranges.empty() && ranges != "each") {
        auto indexes = parse_page_ranges(ranges, static_cast<std::int64_t>(pages.size()));
        if (indexes.empty()) return error_answer("no pages matched " + ranges);
        write_part(indexes, stem + "-pages");
    } else {
        for (size_t i = 0; i < pages.size(); ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "-%03zu", i + 1);
            write_part({static_cast<std::int64_t>(i)}, stem + number);
        }
    }
    if (files.empty()) return error_answer("nothing could be written");
    auto written_count = files.size();
    return Json{{"files", std::move(files)}, {"pages", written_count}};
}

Json cmd_pdf_pages() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("pdf-pages <file.pdf> --out new.pdf [--remove 2,5] [--keep 1-3] [--rotate 90]");
    std::string keep = option_value("--keep").value_or("");
    std::string remove = option_value("--remove").value_or("");
    auto rotate = integer_option("--rotate", 0);
    if (rotate % 90 != 0) return error_answer("rotation must be a quarter turn: 90, 180 or 270");
    if (auto ok = refuse_same_file(*path, *out); !ok) return error_answer(ok.error().message);
    QPDF input;
    std::vector<QPDFPageObjectHelper> pages;
    try {
        open_qpdf(input, *path);
        pages = QPDFPageDocumentHelper(input).getAllPages();
    } catch (const std::exception&) {
        return error_answer("that PDF could not be opened");
    }
    auto n = static_cast<std::int64_t>(pages.size());
    std::vector<std::int64_t> selection;
    if (!keep.empty()) {
        selection = parse_page_ranges(keep, n);
    } else {
        std::vector<bool> removed(static_cast<size_t>(n), false);
        if (!remove.empty())
            for (auto i : parse_page_ranges(remove, n)) removed[static_cast<size_t>(i)] = true;
        for (std::int64_t i = 0; i < n; ++i)
            if (!removed[static_cast<size_t>(i)]) selection.push_back(i);
    }
    if (selection.empty()) return error_answer("that would leave no pages");
    int count = 0;
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDF result;
        result.emptyPDF();
        append_pages(result, pages, selection, static_cast<int>(rotate % 360));
        count = static_cast<int>(QPDFPageDocumentHelper(result).getAllPages().size());
        QPDFWriter writer(result, scratch.c_str());
        writer.write();
    });
    if (!written) return error_answer(written.error().message);
    return Json{{"out", *out}, {"pages", count}, {"before", n}};
}

}  // namespace trellick
