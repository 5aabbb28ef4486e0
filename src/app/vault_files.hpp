#pragma once
// Reading and writing files of the vault so that no link, and no swap of a file for a link
// between a check and a write, can take the read or the write out of it. Each path is walked
// from the vault folder one name at a time, never letting the system follow a link: a link on
// the way is read and followed by the walk itself as long as it leads to a place inside the vault
// ("path escapes the vault" otherwise), and the file is then opened, created or renamed relative
// to the folder the walk holds open. Every writer here holds the note bound of vault.hpp
// (check_note_size) for a text file (".md", ".txt"), before anything is written.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/result.hpp"

namespace harlum {

namespace fs = std::filesystem;

// Where a path of the vault leads: the folder it lies in, held open, and its name there.
struct VaultSpot {
    files::UniqueFd dir;
    std::string name;
    bool exists = false;
    struct stat st{};  // what is there when it exists (a link itself when the end is not followed)
};

// `path` must lie below the vault root as written. Links at the end are followed too when
// `follow_end` (reading and writing a note) and left as they are otherwise (a rename moves the
// link). A missing end is no error (exists is false); a missing folder on the way is.
Result<VaultSpot> reach_in_vault(const fs::path& path, bool follow_end = true);

// The folder `dir` of the vault held open, walked to as above; with `create`, the folders missing
// on the way are made (0777 before the file-creation mask) where the walk stands, so none is
// made through a link that leads out of the vault.
Result<files::UniqueFd> reach_vault_folder(const fs::path& dir, bool create = false);
// Fails unless the walk to `dir` stays in the vault as far as its folders exist (the missing end
// would be made inside the last one reached).
Result<void> check_vault_folder(const fs::path& dir);

// The note at `path` opened for reading; refused unless it is a regular file inside the vault.
Result<files::UniqueFd> open_vault_file(const fs::path& path);
// The whole of a file of the vault, opened as above; a file over `max_bytes` is refused (too_large).
Result<std::string> read_vault_file(const fs::path& path, std::size_t max_bytes);
// Replaces the file through a temporary file beside it (its mode kept); a link inside the vault
// is written through to its file, which stays where it is.
Result<void> write_vault_file(const fs::path& path, std::string_view content, mode_t mode = 0644);
// The same, with the content written by `fill` into the file made for it (see files::Filler).
Result<void> fill_vault_file(const fs::path& path, const files::Filler& fill, mode_t mode = 0644);
// Writes a whole new file; false when anything (a link too) is already there.
Result<bool> write_new_vault_file(const fs::path& path, std::string_view content);
// Places `finished`, a file written whole elsewhere (a helper's private scratch file), in the
// vault folder `dir` (made when missing) as "<stem><extension>", or with " 2", " 3", ... after the
// stem when that is taken. The copy is made unnamed in the folder the walk holds and named only
// when whole, so no one sees half of it, a process that dies leaves nothing behind, and a link
// swapped in meanwhile cannot take it elsewhere. Answers the path it took.
Result<fs::path> place_new_vault_file(const fs::path& dir, std::string_view stem, std::string_view extension,
                                      const fs::path& finished);
// Writes `content` whole as a new file in the vault folder held open as `folder` (by
// reach_vault_folder; `dir` names it) under the first free name of `name`, "<stem> 2<ext>", ...,
// named there only when whole: answers the path it took.
Result<fs::path> write_numbered_in(int folder, const fs::path& dir, const std::string& name, std::string_view content);
// Removes a file of the vault, or the link that stands in its place (never what it leads to);
// false when nothing is there.
Result<bool> remove_vault_file(const fs::path& path);
// Renames a file or link of the vault to another place in it without replacing anything; false
// when something is already at `to`.
Result<bool> rename_in_vault(const fs::path& from, const fs::path& to);

// Called, when set, with the path of every walk that reached its end, before anything is done
// there: tests stage a folder swapped for a link in the middle of a job with it.
void set_vault_walk_observer(std::function<void(const fs::path&)> observer);

}  // namespace harlum
