// Building PDFs: plain text typeset onto A4 pages, and merge, split and page edits on qpdf.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>

#include "commands.hpp"
#include "output_file.hpp"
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
    QPDFWriter writer(empty);
    auto sink = write_into_scratch(writer, path);
    writer.write();
    sink.close();
}

struct Typeset {
    int pages = 0;
    bool truncated = false;
    std::int64_t cut_line = 0;  // when truncated: the first line of the text (from 1) not wholly in the PDF
    bool failed = false;
};

// Pango lays a paragraph of some hundred thousand characters out as one endless last line, so a
// long paragraph is laid out a piece at a time.
constexpr size_t kPieceBytes = 16 * 1024;

// Where a piece of `text` starting at `from` may end: at most kPieceBytes on, at the start of a
// UTF-8 character.
size_t piece_end(const std::string& text, size_t from) {
    if (text.size() - from <= kPieceBytes) return text.size();
    size_t end = from + kPieceBytes;
    while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// HarfBuzz (this one) looks back over every mark of a run for the letter the next mark sits on,
// so a run of n combining marks costs n²: one letter under five million accents took minutes a
// page. A run longer than any script writes (the Unicode stream-safe format lets 30 through) is
// parted by a zero-width joiner after each 30 marks; it draws nothing and keeps the marks on their
// letter.
constexpr int kMarksInARun = 30;

std::string part_mark_runs(const std::string& paragraph) {
    std::string out;
    int run = 0;
    const char* p = paragraph.data();
    const char* end = p + paragraph.size();
    while (p < end) {
        const char* next = g_utf8_find_next_char(p, end);
        if (!next) next = end;
        bool mark = g_unichar_ismark(g_utf8_get_char_validated(p, next - p));
        if (mark && run == kMarksInARun) {
            if (out.empty()) out.assign(paragraph.data(), static_cast<size_t>(p - paragraph.data()));
            out += "\u200d";
            run = 0;
        }
        run = mark ? run + 1 : 0;
        if (!out.empty()) out.append(p, static_cast<size_t>(next - p));
        p = next;
    }
    return out.empty() ? paragraph : out;
}

// Draws lines into the frames of successive pages; once the last allowed page is full, the next
// line is not drawn and the run counts as cut short.
class PageWriter {
public:
    explicit PageWriter(cairo_t* cr) : cr_(cr) {}

    // False once the page limit has cut the text short.
    bool draw(PangoLayoutIter* it) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double height = logical.height / double(PANGO_SCALE);
        if (page_open_ && y_ + height > kFrameHeight && y_ > 0) {
            cairo_show_page(cr_);
            page_open_ = false;
        }
        if (!page_open_) {
            if (result.pages == kPageLimit) {
                result.truncated = true;
                return false;
            }
            page_open_ = true;
            y_ = 0;
            ++result.pages;
        }
        double baseline = (pango_layout_iter_get_baseline(it) - logical.y) / double(PANGO_SCALE);
        cairo_move_to(cr_, kMargin + logical.x / double(PANGO_SCALE), kMargin + y_ + baseline);
        cairo_set_source_rgb(cr_, 0, 0, 0);
        pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(it));
        y_ += height;
        return true;
    }

    Typeset result;

private:
    cairo_t* cr_;
    double y_ = 0;  // used height of the current page's frame
    bool page_open_ = false;
};

// Lays one paragraph out piece by piece. Each piece but the last gives all its lines except its
// last one, which may have been cut by the piece's end; the next piece starts where that line did.
bool typeset_paragraph(PangoContext* context, const PangoFontDescription* font, const std::string& paragraph, PageWriter& pages) {
    size_t from = 0;
    for (;;) {
        size_t end = piece_end(paragraph, from);
        bool last_piece = end == paragraph.size();
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, static_cast<int>(kFrameWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, paragraph.data() + from, static_cast<int>(end - from));
        int lines = pango_layout_get_line_count(layout);
        size_t next = end;
        bool going = true;
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        for (int line = 0; going; ++line) {
            if (!last_piece && line == lines - 1 && lines > 1) {
                next = from + static_cast<size_t>(pango_layout_iter_get_line_readonly(it)->start_index);
                break;
            }
            going = pages.draw(it) && pango_layout_iter_next_line(it);
        }
        bool cut = pages.result.truncated;
        pango_layout_iter_free(it);
        g_object_unref(layout);
        if (cut) return false;
        if (last_piece) return true;
        from = next;
    }
}

// Lays the text out paragraph by paragraph into the frame of each page; once the last allowed
// page is full the rest is not laid out at all.
Typeset typeset(const std::string& text, const std::string& title, const std::string& path) {
    Typeset failed{.failed = true};
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4Width, kA4Height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return failed;
    }
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* cr = cairo_create(surface);
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, 72);  // font sizes in points of the page
    PangoFontDescription* font = pango_font_description_from_string("Helvetica 11");
    PageWriter pages(cr);
    // A final line break ends the last paragraph; it does not begin an empty one.
    size_t length = text.size() - (text.ends_with('\n') ? 1 : 0);
    size_t start = 0;
    std::int64_t line = 1;
    while (start <= length) {
        size_t nl = std::min(text.find('\n', start), length);
        std::string paragraph = text.substr(start, nl - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        paragraph = part_mark_runs(paragraph);
        if (!typeset_paragraph(context, font, paragraph, pages)) {
            pages.result.cut_line = line;
            break;
        }
        start = nl + 1;
        ++line;
    }
    pango_font_description_free(font);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    Typeset result = pages.result;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) result.failed = true;
    cairo_surface_destroy(surface);
    return result;
}

// Copies pages into `out` in order. A page already taken once is copied again as a page of its
// own; so is every page that will be turned, since turning must not touch the source. With
// `progress`, each page copied is reported as the first half of the job, counting from `done`.
void append_pages(QPDF& out, std::vector<QPDFPageObjectHelper>& source, const std::vector<std::int64_t>& indexes,
                  int rotate = 0, PageProgress* progress = nullptr, std::int64_t done = 0) {
    QPDFPageDocumentHelper target(out);
    std::vector<bool> taken(source.size(), false);
    for (auto index : indexes) {
        if (progress) progress->first_half(done++);
        auto& page = source[static_cast<size_t>(index)];
        bool again = taken[static_cast<size_t>(index)] || rotate != 0;
        taken[static_cast<size_t>(index)] = true;
        target.addPage(again ? page.shallowCopyPage() : page, false);
        // The document's own list, kept by qpdf: the helper's getAllPages copies the whole list,
        // which for every page of a long document took minutes.
        if (rotate != 0) QPDFPageObjectHelper(out.getAllPages().back()).rotatePage(rotate, true);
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
    // A full disk is told as such, whatever part of the writing it stopped.
    if (!written && !written.error().missing.empty()) return failure_answer(written.error());
    if (result.failed) return error_answer("could not start a PDF");
    if (!written) return failure_answer(written.error());
    Json answer{{"out", *written}, {"pages", result.pages}};
    if (result.truncated) {
        answer["truncated"] = true;
        answer["cutLine"] = result.cut_line;
    }
    return answer;
}

namespace {

// What kept an input out of a merge, as the kind the main program branches on.
std::optional<harlum::ErrorKind> left_out_kind(const std::string& path, const std::exception* error) {
    if (input_gone(path)) return harlum::ErrorKind::not_found;
    if (error && is_password_error(*error)) return harlum::ErrorKind::locked;
    if (dynamic_cast<const DamagedPageTree*>(error)) return harlum::ErrorKind::invalid_input;
    return std::nullopt;
}

// "fewer than two of those PDFs can be merged (<path>: it no longer exists)", naming every input
// left out, with the kind of the first one's reason.
Json too_few_to_merge(const Json& skipped, std::optional<harlum::ErrorKind> kind) {
    if (skipped.empty()) return error_answer("choose at least two PDFs to merge");
    std::string why;
    for (const auto& entry : skipped) {
        if (!why.empty()) why += "; ";
        why += entry["path"].get<std::string>() + ": " + entry["reason"].get<std::string>();
    }
    std::string message = "fewer than two of those PDFs can be merged (" + why + ")";
    Json answer = kind ? error_answer(*kind, message) : error_answer(message);
    answer["skipped"] = skipped;
    return answer;
}

}  // namespace

Json cmd_pdf_merge() {
    auto out = option_value("--out");
    if (!out || (!option_value("--inputs") && !option_value("--inputs-file")))
        fail_with_code("pdf-merge --inputs a.pdf,b.pdf --out merged.pdf");
    auto inputs = input_paths();
    for (const auto& input : inputs) {
        if (auto ok = refuse_same_file(input, *out); !ok) return error_answer(ok.error().message);
        note_present(input);
    }
    struct Source {
        std::string path;
        std::unique_ptr<QPDF> pdf;
        std::vector<QPDFPageObjectHelper> pages;
    };
    std::vector<Source> sources;
    // Unreadable inputs are left out, and the answer says which and why.
    Json skipped = Json::array();
    std::optional<harlum::ErrorKind> first_kind;  // of the first input left out
    std::int64_t listed = 0;
    for (const auto& input : inputs) {
        if (not_regular_input(input)) {
            skipped.push_back(Json{{"path", input}, {"reason", "it is not a regular file"}});
            if (skipped.size() == 1) first_kind = harlum::ErrorKind::not_regular;
            continue;
        }
        Source source{input, std::make_unique<QPDF>(), {}};
        try {
            open_qpdf(*source.pdf, input);
            source.pages = QPDFPageDocumentHelper(*source.pdf).getAllPages();
        } catch (const std::exception& error) {
            skipped.push_back(Json{{"path", input}, {"reason", left_out_reason(input, error, "it could not be read as a PDF")}});
            if (skipped.size() == 1) first_kind = left_out_kind(input, &error);
            continue;
        }
        if (source.pages.empty()) {
            skipped.push_back(Json{{"path", input}, {"reason", "it has no pages"}});
            continue;
        }
        listed += static_cast<std::int64_t>(source.pages.size());
        sources.push_back(std::move(source));
    }
    // Every page is copied, then written: the two halves of the job.
    PageProgress progress(listed);
    QPDF merged;
    merged.emptyPDF();
    int count = 0, files = 0;
    for (auto& source : sources) {
        try {
            std::vector<std::int64_t> all;
            for (size_t i = 0; i < source.pages.size(); ++i) all.push_back(static_cast<std::int64_t>(i));
            append_pages(merged, source.pages, all, 0, &progress, count);
            count += static_cast<int>(source.pages.size());
            ++files;
        } catch (const std::exception& error) {
            skipped.push_back(
                Json{{"path", source.path}, {"reason", left_out_reason(source.path, error, "it could not be read as a PDF")}});
            if (skipped.size() == 1) first_kind = left_out_kind(source.path, &error);
        }
    }
    // A merge of one file would be a copy of it under a new name, reported as done: the job fails
    // and says which inputs were left out and why.
    if (files < 2) return too_few_to_merge(skipped, first_kind);
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDFWriter writer(merged);
        auto sink = write_into_scratch(writer, scratch);
        report_writing(writer, progress);
        writer.write();
        sink.close();
    });
    if (!written) return failure_answer(written.error());
    Json answer{{"out", *written}, {"pages", count}};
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
    } catch (const std::exception& error) {
        return unopened_pdf(*path, error);
    }
    std::string stem = file_stem(*path);
    std::error_code ec;
    fs::create_directories(*out_dir, ec);
    // The parts get their names together at the end: a run stopped half way leaves none.
    NewOutputs parts;
    auto write_part = [&](const std::vector<std::int64_t>& indexes, const std::string& name, PageProgress* progress) {
        // A free name never names the input, which exists. A part that cannot be written fails the
        // job, and none of its parts stays.
        return parts.add(*out_dir, name, "pdf", [&](const std::string& scratch) -> Result<void> {
            try {
                QPDF part;
                part.emptyPDF();
                append_pages(part, pages, indexes, 0, progress);
                QPDFWriter writer(part);
                auto sink = write_into_scratch(writer, scratch);
                if (progress) report_writing(writer, *progress);
                writer.write();
                sink.close();
            } catch (const std::system_error& error) {
                return std::unexpected(harlum::files::write_failure(fs::path(*out_dir) / (name + ".pdf"), error.code().value()));
            } catch (const std::exception&) {
                return harlum::fail("could not write " + name + ".pdf into " + *out_dir);
            }
            return {};
        });
    };
    if (!ranges.empty() && ranges != "each") {
        auto indexes = parse_page_ranges(ranges, static_cast<std::int64_t>(pages.size()));
        if (indexes.empty()) return error_answer("no pages matched " + ranges);
        PageProgress progress(static_cast<std::int64_t>(indexes.size()));
        if (auto written = write_part(indexes, stem + "-pages", &progress); !written) return failure_answer(written.error());
    } else {
        PageProgress progress(static_cast<std::int64_t>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            progress.at(static_cast<std::int64_t>(i));
            char number[32];
            std::snprintf(number, sizeof number, "-%03zu", i + 1);
            if (auto written = write_part({static_cast<std::int64_t>(i)}, stem + number, nullptr); !written)
                return failure_answer(written.error());
        }
        progress.at(progress.total());
    }
    if (parts.size() == 0) return error_answer("nothing could be written");
    auto placed = parts.place_all();
    if (!placed) return failure_answer(placed.error());
    auto written_count = placed->size();
    return Json{{"files", std::move(*placed)}, {"pages", written_count}};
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
    } catch (const std::exception& error) {
        return unopened_pdf(*path, error);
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
    PageProgress progress(static_cast<std::int64_t>(selection.size()));
    auto written = write_pdf(*out, [&](const std::string& scratch) {
        QPDF result;
        result.emptyPDF();
        append_pages(result, pages, selection, static_cast<int>(rotate % 360), &progress);
        count = static_cast<int>(result.getAllPages().size());
        QPDFWriter writer(result);
        auto sink = write_into_scratch(writer, scratch);
        report_writing(writer, progress);
        writer.write();
        sink.close();
    });
    if (!written) return failure_answer(written.error());
    return Json{{"out", *written}, {"pages", count}, {"before", n}};
}

}  // namespace trellick
