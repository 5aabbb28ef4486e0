#pragma once
// Finding the notes of the vault or of one folder, in the order the page shows them, and
// creating new notes under collision-free names.
#include <filesystem>
#include <functional>
#include <string>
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

// A note met by walk_vault_notes: the folder holding it (held open, and its path kept, while the
// batch it came in is handed on) and its name there. The whole path is made only when asked for:
// a search of many notes needs it for few of them.
struct NoteEntry {
    const fs::path* folder = nullptr;
    int dir = -1;
    std::string name;
    fs::path path() const { return *folder / name; }
};
// The notes under the vault folder `start` in the order collect_note_files gives them, each folder
// opened relative to the one it lies in, so a note is opened without walking its path from the
// vault root again; a link on the way is followed only where the vault's walk allows (never out
// of the vault). `take` gets the notes in batches, in walk order, while their folders are open.
// Only the notes of `start` itself unless `recursive`. Fails only when `start` cannot be reached.
Result<void> walk_vault_notes(const fs::path& start, const std::function<void(const std::vector<NoteEntry>&)>& take,
                              bool recursive = true);

// `folder` is vault-relative ("" for the whole vault, always recursive). Pinned notes first,
// then newest first; unreadable notes are left out.
Result<std::vector<NoteSummary>> list_note_summaries(std::string_view folder, bool recursive);

// A new note in `folder` ("" is "Inbox") named after the title. The file holds `body` when it
// has anything but white space, else a "# <title>" heading.
Result<NoteSummary> create_note(std::string_view folder, std::string_view title, std::string_view body);

}  // namespace harlum::notes
