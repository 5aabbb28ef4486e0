#pragma once
// The pinned notes, kept in <vault>/.harlum/meta.json as {"pinned": [rel, ...]}, most recently
// pinned first. Read afresh by every listing and pin operation.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum::notes {

// The stored list (duplicates included); empty when the file is missing, unreadable or damaged.
std::vector<std::string> load_notes_meta();
// Replaces meta.json through a temporary file, so a crash leaves the old list or the new one.
Result<void> save_notes_meta(const std::vector<std::string>& pinned);
// Loads the list, lets `change` edit it and saves it, holding the file against other writers
// meanwhile; the list as saved.
Result<std::vector<std::string>> update_notes_meta(const std::function<void(std::vector<std::string>&)>& change);
// Removes the first entry equal to `rel` (unpinning), or puts `rel` first; saves; the new state.
Result<bool> toggle_pin(std::string_view rel);

}  // namespace harlum::notes
