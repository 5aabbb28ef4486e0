#pragma once
// The pinned notes, kept in <vault>/.harlum/meta.json as {"pinned": [rel, ...]}, most recently
// pinned first (with a "moving" record while a pinned note changes its name). Read afresh by every
// listing and pin operation.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

// The stored list (duplicates included); empty when the file is missing, unreadable or damaged. A
// damaged file is set aside beside the list before the next write over it.
std::vector<std::string> load_notes_meta();
// Replaces meta.json through a temporary file, so a crash leaves the old list or the new one.
Result<void> save_notes_meta(const std::vector<std::string>& pinned);
// Loads the list, lets `change` edit it and saves it, holding the file against other writers
// meanwhile; the list as saved.
Result<std::vector<std::string>> update_notes_meta(const std::function<void(std::vector<std::string>&)>& change);
// `rel` as the list keeps it: "/" once between names, no empty or "." names ("Inbox//./a.md" is
// "Inbox/a.md").
std::string normal_rel(std::string_view rel);
// Removes the first entry equal to `rel` (unpinning), or puts `rel` first; saves; the new state.
Result<bool> toggle_pin(std::string_view rel);

// A note renamed, moved or trashed: where it went and the pinned list as it stands after.
struct MovedNote {
    fs::path path;
    std::vector<std::string> pinned;
};
// Renames the note `rel` (at `from`) to the first free name claim_numbered_name offers in `dir`,
// replacing nothing, and its pin goes with it: to the new name, or away when `keep_pin` is false
// (the trash). For a pinned note the list is written first, with a record of the move that a
// reader resolves by where the note is, so neither a kill nor a full disk at any step leaves a
// pin at a name the note does not have: a list that cannot be written leaves the note unmoved.
Result<MovedNote> move_note_with_pin(std::string_view rel, const fs::path& from, const fs::path& dir, std::string_view stem,
                                     std::string_view extension, bool keep_pin);

}  // namespace harlum::notes
