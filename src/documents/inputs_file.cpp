/*
 * Hands input paths to the helper through a scratch file, and turns the inputs its reply lists as
 * skipped into the end of a note.
 */
#include "documents/inputs_file.hpp"

#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "base/utf8.hpp"

namespace harlum {

Result<InputsFile> InputsFile::make(const std::vector<std::filesystem::path>& inputs) {
    InputsFile file;
    file.file_ = TRY(new_scratch_file("pdf-inputs", "txt"));
    std::string body;
    for (const auto& input : inputs) {
        body += input.string();
        // The last path is ended by a NUL too, so two inputs give two NULs.
        body.push_back('\0');
    }
    TRY_VOID(files::write_atomic(file.path(), body, 0600));
    return file;
}

std::string skipped_note(const Json& reply, size_t& count) {
    count = 0;
    std::string note;
    auto it = reply.find("skipped");
    if (it == reply.end() || !it->is_array()) return note;
    for (const auto& item : *it) {
        if (!item.is_object()) continue;
        std::string path = json_string(item, "path").value_or("");
        std::string name = to_valid_utf8(std::filesystem::path(path).filename().native());
        // A path ending in a slash has no file name, so it is shown whole.
        note += "; skipped " + (name.empty() ? path : name);
        if (auto reason = json_string(item, "reason")) note += ": " + *reason;
        ++count;
    }
    return note;
}

}  // namespace harlum
