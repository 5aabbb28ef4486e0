#pragma once
// The note commands of the notes view: the folder tree, reading, saving, appending, renaming,
// moving, trashing, pinning, today's daily note and opening the vault folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "notes/note_file.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

struct FolderNode {
    std::string name;
    std::string rel;
    std::uint64_t count = 0;  // notes here and below
    std::vector<FolderNode> children;
};
void to_json(Json& j, const FolderNode& node);

// Folders sorted by name; stops at the listing's depth limit so link cycles end.
FolderNode build_folder_tree(const fs::path& dir, const std::string& name, int depth = 0);

// The summary's members, then body, frontmatter and read_minutes.
Result<Json> read_full_note(std::string_view rel);
// Replaces the note through a temporary file. Without `front_matter` the note keeps its block
// exactly as written.
Result<void> write_note(std::string_view rel, std::string_view body, const std::optional<FrontMatter>& front_matter);
Result<void> append_to_note(std::string_view rel, std::string_view text);
Result<NoteSummary> rename_note(std::string_view rel, std::string_view title);
Result<NoteSummary> move_note(std::string_view rel, std::string_view folder);
Result<void> trash_note(std::string_view rel);
// Today's note "Daily/<YYYY-MM-DD>.md", created with a dated heading when missing.
Result<NoteSummary> daily_note();

}  // namespace harlum::notes
