/*
 * Builds a Word package in memory from plain text or simple markdown and hands its bytes to the
 * output writer. docx_package zips two constant parts together with the body from
 * docx_document_xml, which walks the text line by line: append_paragraph picks size and weight,
 * append_escaped makes the characters fit for XML. The archive must be closed before its bytes can
 * be read back, and only a complete read is answered, so a failed or cancelled packing ends before
 * write_docx touches the output. The save_docx command runs the same path and replaces an existing
 * file.
 */
#include "documents/docx.hpp"

#include <zip.h>

#include <memory>
#include <stop_token>

#include "app/command.hpp"
#include "base/files.hpp"
#include "base/locale.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/output_paths.hpp"

namespace harlum {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The default for "xml" says only application/xml, so the override is what marks the body as the
// main Word part. PartName starts with a slash while the zip entry of the same part does not.
std::string content_types() {
    return std::string(kDeclaration) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(</Types>)";
}

// The target is relative to the package root and must stay equal to the third entry name in
// docx_package, or a word processor finds no body.
std::string package_relationships() {
    return std::string(kDeclaration) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
           R"(</Relationships>)";
}

// XML 1.0 allows tab, line feed, carriage return and everything from U+0020 except U+FFFE and
// U+FFFF; a document holding anything else (form feeds from PDF text, say) is refused by word
// processors, so those characters are dropped.
bool xml_allowed(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

// next_code_point moves i past the character, so start keeps where it began and the original bytes
// are copied whole. Quotes need no escape because the result is used as element text, not inside
// an attribute.
void append_escaped(std::string& out, std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        std::size_t start = i;
        char32_t c = text::next_code_point(line, i);
        if (!xml_allowed(c)) continue;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.append(line.substr(start, i - start));
        }
    }
}

// Sizes are in half-points: 22 is 11 pt body text and 36 is an 18 pt heading. List markers are
// removed and not drawn, so "- milk" becomes a plain paragraph "milk".
void append_paragraph(std::string& out, std::string_view line) {
    int size = 22;
    bool bold = true;
    if (line.starts_with("### ")) {
        size = 26;
        line.remove_prefix(4);
    } else if (line.starts_with("## ")) {
        size = 30;
        line.remove_prefix(3);
    } else if (line.starts_with("# ")) {
        size = 36;
        line.remove_prefix(2);
    } else {
        bold = false;
    }
    while (line.starts_with("- ")) line.remove_prefix(2);
    while (line.starts_with("* ")) line.remove_prefix(2);
    out += R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr>)";
    // The schema fixes the order inside w:rPr: w:b comes before w:sz.
    if (bold) out += "<w:b/>";
    out += R"(<w:sz w:val=")" + std::to_string(size) + R"("/></w:rPr>)";
    // An empty line still makes a paragraph, which keeps the blank lines of the text as space on
    // the page.
    if (line.empty()) {
        out += R"(<w:t xml:space="preserve"/>)";
    } else {
        out += R"(<w:t xml:space="preserve">)";
        append_escaped(out, line);
        out += "</w:t>";
    }
    out += "</w:r></w:p>";
}

// Discarding drops the archive without writing it, which is what every early return needs; after a
// successful zip_close the pointer is released instead.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

// Invalid UTF-8 is repaired first, and the line views point into that repaired copy. A final line
// feed adds no paragraph: "a\n" gives one, "a\n\n" gives two, and empty text gives a body with
// page settings only.
std::string docx_document_xml(std::string_view raw) {
    std::string text = to_valid_utf8(raw);
    std::string out(kDeclaration);
    out += R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        append_paragraph(out, text::trim_end(line));
    }
    // Measures are twentieths of a point: 11906 by 16838 is 210 by 297 mm, and 1134 is a 2 cm
    // margin. w:sectPr must be the last child of w:body.
    out += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
           R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134"/></w:sectPr></w:body></w:document>)";
    return out;
}

Result<std::string> docx_package(std::string_view text) {
    EnglishMessages english;  // libzip describes a failed system call in the desktop's language
    // A long text takes seconds to pack: a job stopped meanwhile (its client hung up) ends here.
    std::stop_token stop = current_stop_token();
    auto stopped = [] { return fail(ErrorKind::cancelled, "the document was not written: its request was cancelled"); };
    // The zip sources borrow these strings, and libzip reads them only in zip_close, so the array
    // must live until then.
    const std::string entries[3][2] = {{"[Content_Types].xml", content_types()},
                                       {"_rels/.rels", package_relationships()},
                                       {"word/document.xml", docx_document_xml(text)}};
    if (stop.stop_requested()) return stopped();
    zip_error_t error;
    zip_error_init(&error);
    // The reason is copied into a string before the error is released, since its text may belong
    // to that error. Null stands for a failure recorded in error itself.
    auto zip_failure = [&](const char* what) {
        std::string why = what ? what : zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("cannot write the document: " + why);
    };
    std::unique_ptr<zip_source_t, SourceFree> memory(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!memory) return zip_failure(nullptr);
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error));
    if (!archive) return zip_failure(nullptr);
    // Without this extra reference, the archive and memory would both give up the same single one.
    zip_source_keep(memory.get());  // the archive's close would free it; its bytes are read after
    zip_register_cancel_callback_with_state(
        archive.get(), [](zip_t*, void* token) { return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0; },
        nullptr, &stop);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
        if (!source) return zip_failure(zip_strerror(archive.get()));
        zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns a source only once zip_file_add succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            return zip_failure(zip_strerror(archive.get()));
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) < 0)
            return zip_failure(zip_strerror(archive.get()));
    }
    // Compression happens here, so this is where the cancel callback takes effect. A failed close
    // leaves the archive open and still owned by the pointer, which then discards it.
    if (zip_close(archive.get()) < 0) {
        if (stop.stop_requested()) {
            zip_error_fini(&error);
            return stopped();
        }
        return zip_failure(zip_strerror(archive.get()));
    }
    (void)archive.release();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(memory.get(), &stat) < 0 || zip_source_open(memory.get()) < 0)
        return zip_failure(zip_error_strerror(zip_source_error(memory.get())));
    std::string bytes(stat.size, '\0');
    zip_int64_t got = zip_source_read(memory.get(), bytes.data(), bytes.size());
    zip_source_close(memory.get());
    // A short read counts as a failure, so a truncated package is not answered.
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size)
        return zip_failure(zip_error_strerror(zip_source_error(memory.get())));
    zip_error_fini(&error);
    return bytes;
}

Result<std::filesystem::path> write_docx(std::string_view text, const std::filesystem::path& path, files::OutputMode mode) {
    auto bytes = TRY(docx_package(text));
    return write_output_file(path, mode, bytes);
}

HARLUM_MODULE(docx) {
    reg.command(make_command("save_docx", Mode::Sync, {"path", "markdown"},
                             [](App&, std::string path, std::string markdown) -> Result<void> {
                                 if (path.empty()) return fail("no file to save to");
                                 TRY(write_docx(markdown, path, files::OutputMode::replace));
                                 return {};
                             }));
}

}  // namespace harlum
