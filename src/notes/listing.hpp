#pragma once
// Finding the notes of the vault or of one folder, in the order the page shows them, and
// creating new notes under collision-free names.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

// Folders this many levels below the start are not read; it also stops link cycles.
inline constexpr int kMaxFolderDepth = 7;

bool is_hidden_name(const fs::path& name);
bool is_note_name(const fs::path& name);  // the extension is exactly "md"

// Appends the notes under `dir`, depth first in the order the file system lists them, skipping
// hidden entries. Never fails: unreadable folders are skipped.
void collect_note_files(const fs::path& dir, std::vector<fs::path>& out, int depth = 0);

// `folder` is vault-relative ("" for the whole vault, always recursive). Pinned notes first,
// then newest first; unreadable notes are left out.
Result<std::vector<NoteSummary>> list_note_summaries(std::string_view folder, bool recursive);

// A new note in `folder` ("" is "Inbox") named after the title. The file holds `body` when it
// has anything but white space, else a "# <title>" heading.
Result<NoteSummary> create_note(std::string_view folder, std::string_view title, std::string_view body);

}  // namespace harlum::notes
