#include "documents/docs.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/input_watch.hpp"
#include "documents/progress.hpp"
#include "documents/unread_pages.hpp"
#include "notes/documents_text.hpp"
#include "notes/html_markdown.hpp"

namespace harlum {
namespace fs = std::filesystem;

void to_json(Json& j, const OpenedDocument& d) {
    j = Json{{"markdown", d.markdown}, {"kind", d.kind}, {"pages", d.pages}, {"ocr_used", d.ocr_used}, {"source", d.source}};
}

namespace {

constexpr std::array kPlainKinds{"md", "markdown", "txt", "text", "csv", "rtf", "json"};
constexpr std::array kPictureKinds{"png", "jpg", "jpeg", "tif", "tiff", "gif", "bmp", "heic", "webp"};

template <std::size_t N>
bool in(const std::array<const char*, N>& list, const std::string& value) {
    return std::ranges::any_of(list, [&](const char* item) { return value == item; });
}

std::string extension_of(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty() || !text::is_valid_utf8(ext)) return "";
    return text::ascii_lower(std::string_view(ext).substr(1));
}

std::string text_member(const Json& reply, const char* key) {
    if (auto it = reply.find(key); it != reply.end() && it->is_string()) return it->get<std::string>();
    return "";
}

std::string recognised_text(const Json& reply) { return std::string(text::trim(text_member(reply, "text"))); }

Result<std::string> read_utf8(const fs::path& path) {
    auto bytes = TRY(files::read_file(path));
    if (!text::is_valid_utf8(bytes)) return fail("could not read " + path.string() + ": it is not UTF-8 text");
    return bytes;
}

// The title a document gets before a PDF offers its own: the file stem, else "Document".
std::string document_title(const fs::path& path) {
    if (!path.has_filename()) return "Document";
    std::string stem = path.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) return "Document";
    return stem;
}

// Page entries with a marker after each when the PDF has two or more pages.
std::string pdf_markdown(const std::string& title, std::int64_t page_count, const std::vector<std::string>& entries) {
    std::string body;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) body += "\n\n";
        body += entries[i];
        if (page_count >= 2) body += "\n\n<!-- page " + std::to_string(i + 1) + " -->";
    }
    return "# " + title + "\n\n" + body + "\n";
}

// Office files are read by the helper, under the limits of every reader and the budget of a
// page read as markdown: a file that runs away ends the helper, never the application.
Result<OpenedDocument> open_office(App& app, const fs::path& path, const std::string& kind, const std::string& title) {
    auto reply = TRY(run_native_helper(app, "office-markdown",
                                       {path.string(), "--kind", kind, "--max-bytes", std::to_string(notes::kMaxMarkdownBytes)}));
    auto body = json_string(reply, "markdown");
    if (!body) return fail("the helper gave no markdown for " + path.filename().string());
    // The helper is held to the budget as it writes; one that is not is not believed either.
    if (body->size() > notes::kMaxMarkdownBytes) return fail(ErrorKind::too_large, "that document is too large to read");
    OpenedDocument doc{"", kind, 1, false, ""};
    if (kind != "docx")
        if (auto it = reply.find("count"); it != reply.end() && it->is_number_unsigned()) doc.pages = it->get<std::uint64_t>();
    doc.markdown = "# " + title + "\n\n" + *body;
    return doc;
}

Result<OpenedDocument> open_pdf(App& app, const std::string& path, const std::string& stem_title, bool ocr_scans) {
    auto reply = TRY(run_native_helper(app, "pdf-text", {path}));
    std::int64_t page_count = 0;
    if (auto it = reply.find("pageCount"); it != reply.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
        page_count = it->get<std::int64_t>();
    bool text_layer = false;
    if (auto it = reply.find("hasTextLayer"); it != reply.end() && it->is_boolean()) text_layer = it->get<bool>();

    OpenedDocument doc{"", "pdf", static_cast<std::uint64_t>(page_count), false, ""};
    std::vector<std::string> entries;
    if (text_layer) {
        if (auto it = reply.find("pages"); it != reply.end() && it->is_array())
            for (const auto& page : *it)
                entries.emplace_back(page.is_object() ? std::string(text::trim(text_member(page, "text"))) : "");
    } else if (ocr_scans) {
        doc.ocr_used = true;
        std::vector<UnreadPage> unread;
        Error first_failure;
        const std::int64_t pages = std::min(page_count, kMaxRecognisedPages);
        // A page that draws nothing at all has nothing to recognise: it is not drawn and read.
        std::vector<bool> blank(static_cast<size_t>(pages), false);
        if (auto it = reply.find("pages"); it != reply.end() && it->is_array())
            for (size_t i = 0; i < it->size() && i < blank.size(); ++i)
                blank[i] = (*it)[i].is_object() && json_bool((*it)[i], "blank").value_or(false);
        for (std::int64_t i = 0; i < pages; ++i) {
            if (blank[static_cast<size_t>(i)]) {
                entries.emplace_back();
                continue;
            }
            // Recognising a page takes seconds: the page tells the user how far it is.
            emit_document_progress(app, "convert", path, i, pages);
            auto image = TRY(new_scratch_file("page-" + std::to_string(i), "png"));
            auto recognised = [&]() -> Result<std::string> {
                TRY(run_native_helper(app, "pdf-render",
                                      {path, "--out", image.string(), "--page", std::to_string(i), "--scale", "2", "--picture-resolution"}));
                return recognised_text(TRY(run_native_helper(app, "ocr", {image.string()})));
            }();
            if (recognised) {
                entries.push_back(std::move(*recognised));
                continue;
            }
            // A page too poor to read is that page's loss: the others are kept, and it is named.
            if (!is_page_failure(recognised.error())) return std::unexpected(recognised.error());
            if (unread.empty()) first_failure = recognised.error();
            unread.push_back(unread_page(i + 1, recognised.error()));
            entries.push_back("(" + unread_pages_text({unread.back()}) + ")");
        }
        emit_document_progress(app, "convert", path, pages, pages);
        // Nothing read at all: the reason is the answer, not a document of notes.
        if (pages > 0 && std::cmp_equal(unread.size(), pages)) return std::unexpected(first_failure);
    } else {
        entries.emplace_back("(scanned PDF: text will appear once you open it in Documents)");
    }
    std::string title = text_member(reply, "title");
    if (text::trim(title).empty()) title = stem_title;
    doc.markdown = pdf_markdown(title, page_count, entries);
    return doc;
}

}  // namespace

bool opens_as_document(const std::string& ext) {
    return ext == "pdf" || ext == "docx" || ext == "pptx" || ext == "xlsx" || ext == "html" || ext == "htm" ||
           in(kPlainKinds, ext) || in(kPictureKinds, ext);
}

Result<OpenedDocument> open_document(App& app, const std::string& path, bool ocr_scans) {
    fs::path file(path);
    std::string ext = extension_of(file);
    std::string title = document_title(file);
    TRY_VOID(files::require_regular(file));
    TRY_VOID(files::require_present(file));
    InputWatch watch(file);
    Result<OpenedDocument> doc = fail("'" + ext + "' files are not supported yet");
    if (ext == "pdf") {
        doc = open_pdf(app, path, title, ocr_scans);
    } else if (ext == "docx" || ext == "pptx" || ext == "xlsx") {
        doc = open_office(app, file, ext, title);
    } else if (ext == "html" || ext == "htm") {
        auto html = TRY(read_utf8(file));
        auto markdown = TRY(notes::html_to_markdown(app, html, ""));
        // A page that draws everything with scripts leaves nothing to read; an empty file would pass
        // for a converted page.
        if (text::trim(markdown).empty()) return fail(ErrorKind::not_found, "No text was found in this web page.");
        doc = OpenedDocument{std::move(markdown), "html", 1, false, ""};
    } else if (in(kPlainKinds, ext)) {
        doc = OpenedDocument{TRY(read_utf8(file)), ext, 1, false, ""};
    } else if (in(kPictureKinds, ext)) {
        // Recognising a picture takes seconds: the page shows it as one page being read.
        emit_document_progress(app, "convert", path, 0, 1);
        auto reply = TRY(run_native_helper(app, "ocr", {path}));
        emit_document_progress(app, "convert", path, 1, 1);
        doc = OpenedDocument{"# " + title + "\n\n" + recognised_text(reply) + "\n", "image", 1, true, ""};
    }
    TRY_VOID(watch.unchanged());
    if (doc) doc->source = path;
    return doc;
}

HARLUM_MODULE(docs) {
    reg.command(make_command("convert_document", Mode::Async, {"path"}, [](App& app, std::string path) -> Result<Json> {
        return Json(TRY(open_document(app, path, true)));
    }));
    // The notes index reads the documents of its folders without recognising scanned pages.
    reg.document_reader([](App& app, const fs::path& path) -> Result<std::string> {
        return TRY(open_document(app, path.string(), false)).markdown;
    });
}

}  // namespace harlum
