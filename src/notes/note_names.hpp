#pragma once
// Collision-free names for new and moved notes: "<stem>.md", then "<stem> 2.md", "<stem> 3.md", ...
// Creating and moving claim a name atomically, so a note that appears meanwhile is never replaced.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

// The stem for a note title: control characters are dropped, `"*/:<>?\|` become "-", trimmed,
// at most 80 characters, else (also when only zero-width characters are left) "Untitled".
std::string note_file_stem(std::string_view title);

// A name for a new folder: trimmed, leading dots dropped (a hidden folder's notes would appear
// in no listing or search). A name of nothing but dots (".." too) or of nothing but zero-width
// characters fails with invalid_input; ".." within a longer path is left as it is for the vault's
// path check to refuse.
Result<std::string> visible_folder_name(std::string_view name);
// The same for every piece of a vault-relative folder path that notes are created or moved into.
Result<std::string> visible_folder_path(std::string_view rel);

// New and moved notes take their names through the one claimer every output uses.
using files::claim_numbered_name;
using files::kMaxNameNumber;

// The first of those names at which nothing exists yet (a dangling link counts as nothing).
fs::path unique_note_file_name(const fs::path& dir, std::string_view title);

// Writes a whole new file of the vault; false when something already exists there.
Result<bool> write_if_new(const fs::path& path, std::string_view content);

}  // namespace harlum::notes
