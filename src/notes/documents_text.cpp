/*
 * Chooses how to read a document by its lower-cased extension, so "A.HTML" is converted like
 * "a.html" and anything outside the four known ones goes to the registered reader.
 */
#include "notes/documents_text.hpp"

#include "app/app.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/html_markdown.hpp"

namespace harlum::notes {

Result<std::string> read_document_text(App& app, const std::filesystem::path& path) {
    auto ext = text::ascii_lower(path.extension().string());
    if (ext != ".md" && ext != ".txt" && ext != ".html" && ext != ".htm") {
        const DocumentReader* reader = app.document_reader();
        // A registered but empty reader counts as none, so it is never called.
        if (!reader || !*reader) return fail("no reader for " + ext + " documents yet");
        return (*reader)(app, path);
    }
    auto bytes = TRY(files::read_file(path));
    auto text = to_valid_utf8(bytes);
    if (ext == ".html" || ext == ".htm") return html_to_markdown(app, text, "");
    return text;
}

}  // namespace harlum::notes
