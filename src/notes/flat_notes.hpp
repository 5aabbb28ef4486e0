#pragma once
// The flat note commands: the standard folders listed with a short preview, reading a note by
// its absolute path, saving a text as a time-stamped note, creating a folder, and writing a
// text file where the user chose.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

struct NoteListEntry {
    std::string path;
    std::string name;
    std::string folder;
    std::uint64_t modified = 0;
    std::string preview;
};
void to_json(Json& j, const NoteListEntry& e);

// `folder` is "all" (every standard folder) or a vault-relative folder; newest first.
Result<std::vector<NoteListEntry>> list_flat_notes(std::string_view folder);
Result<std::string> read_vault_note(std::string_view path);
// Writes "<vault>/<folder>/<%Y-%m-%d %H.%M> <stem>.md" (" 2", " 3", ... when taken); its path.
Result<std::string> save_quick_note(std::string_view folder, std::string_view title, std::string_view body);
Result<std::string> create_vault_folder(std::string_view parent, std::string_view name);
Result<void> save_text_file(std::string_view path, std::string_view content);

}  // namespace harlum::notes
