#include "notes/documents_text.hpp"

#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/html_markdown.hpp"

namespace harlum::notes {

namespace {

std::mutex g_reader_mutex;
DocumentReader& reader_slot() {
    static DocumentReader reader;
    return reader;
}

}  // namespace

void set_document_reader(DocumentReader reader) {
    std::lock_guard lock(g_reader_mutex);
    reader_slot() = std::move(reader);
}

Result<std::string> read_document_text(App& app, const std::filesystem::path& path) {
    auto ext = text::ascii_lower(path.extension().string());
    if (ext != ".md" && ext != ".txt" && ext != ".html" && ext != ".htm") {
        DocumentReader reader;
        {
            std::lock_guard lock(g_reader_mutex);
            reader = reader_slot();
        }
        if (!reader) return fail("no reader for " + ext + " documents yet");
        return reader(app, path);
    }
    auto bytes = TRY(files::read_file(path));
    auto text = to_valid_utf8(bytes);
    if (ext == ".html" || ext == ".htm") return html_to_markdown(text, "");
    return text;
}

}  // namespace harlum::notes
