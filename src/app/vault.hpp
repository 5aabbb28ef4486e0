#pragma once
// Where the vault lies and how paths from the page and other features map into it. Every writer
// into the vault (attachments, transcripts, meeting notes, recordings, voices, chats) goes
// through these; none of them keeps state.
#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "base/result.hpp"
#include "app/vault_files.hpp"

namespace harlum {

namespace fs = std::filesystem;

inline constexpr const char* kVaultFolderName = "Harlum Vault";
// Created by ensure_vault, in this order; also the folder set of the flat note commands.
inline constexpr std::array<std::string_view, 5> STANDARD_FOLDERS = {"Inbox", "Daily", "Meetings", "Attachments",
                                                                      "Templates"};
inline constexpr const char* kEscapesVault = "path escapes the vault";

// <documents folder>/Harlum Vault. Touches nothing on disk; fails only when neither a documents
// nor a home folder can be found.
Result<fs::path> vault_root();
// Creates the standard folders (and so the vault) and returns the vault root.
Result<fs::path> ensure_vault();
// A vault-relative path ("Inbox/a.md") as a path inside the vault; an absolute path or a ".."
// piece fails with "path escapes the vault". The empty text is the vault root.
Result<fs::path> resolve_vault_path(std::string_view rel);
// Fails with "path escapes the vault" when the walk of vault_files.hpp, the one containment
// check, leaves the vault on its way to `dir` (a link to a folder elsewhere); the missing end of
// `dir` is taken as it would be made, inside the last folder reached.
Result<void> require_folder_in_vault(const fs::path& dir);
// For a note about to be written, renamed or moved: the same walk to the note, its links at the
// end followed (a link to a note elsewhere in the vault is fine; one to a file outside it is
// refused with "path escapes the vault", and links that lead round in a circle with "<path> is a
// link loop").
Result<void> require_note_in_vault(const fs::path& path);
// resolve_vault_path for a note about to be written: it must pass the check above.
Result<fs::path> resolve_vault_write_path(std::string_view rel);
// Holds `path` (a file in the vault) for a read-modify-write against other threads and processes.
// Hold one at a time: all of them share one lock file in the vault's .harlum folder.
Result<files::FileLock> lock_vault_file(const fs::path& path);
// Far above any note a person writes; a bigger file is refused rather than read into memory.
inline constexpr std::size_t kMaxNoteBytes = 64u << 20;
// A note over kMaxNoteBytes could not be read back, so neither opened nor searched: every writer
// of a text file of the vault (".md" or ".txt") refuses one with the kind too_large before it
// writes anything. The writers of vault_files.hpp hold the bound themselves, by the name written.
Result<void> check_note_size(std::size_t bytes);
// Whether the bound applies to a file of this name.
bool bound_as_note(const fs::path& name);
// The bound for a file about to be written at `path`, anywhere: only text files inside the vault
// (by any spelling, see as_vault_path) are bound (a conversion's output, a text the page saves
// where the user chose).
Result<void> check_vault_text_size(const fs::path& path, std::uint64_t bytes);
// Whether `path`, however it is spelled, leads into the vault: it is resolved as the system
// resolves it ("..", ".", repeated "/", links, a home reached through a link) until it reaches the
// vault folder, and answered as the same place spelled below vault_root(), ready for the walk of
// vault_files.hpp. Names below the vault folder are kept as they are (links there are the walk's
// to follow or refuse); a part that does not exist yet is taken as written. nullopt for a path
// that does not lead into the vault (a relative path counts from the working folder).
std::optional<fs::path> as_vault_path(const fs::path& path);
// The one way text is added to the end of a note (the notes view, dictation's daily lines, the
// history view): `addition` goes on a line of its own, ended by a line feed, with a line feed
// first when the note does not end with one. A missing note is created holding `start_if_new`
// first. Holds the vault's write lock and replaces the note through a temporary file (its mode
// kept), reached and opened as vault_files.hpp says, so a link made meanwhile cannot take it out
// of the vault; a note that is not UTF-8 text, or not a regular file, is left alone and is the error.
Result<void> append_to_note_file(const fs::path& path, std::string_view addition, std::string_view start_if_new = {});
// The part of `path` below the vault root with "/" separators; "" when outside or the root.
std::string vault_relative_path(const fs::path& path);
// The same against a vault root already known (listings of many notes).
std::string vault_relative_path(const fs::path& path, const fs::path& root);
// A file-name stem from free text: letters and digits of any script, space, "-" and "_" stay,
// everything else becomes "-"; trimmed and cut to 80 characters. May be empty.
std::string sanitize_file_name(std::string_view text);
// <vault>/Attachments/<local %Y-%m-%d %H.%M.%S> <stem>.<extension>; creates the vault, not the file.
// A set of outputs that share one name goes through this and claims its names itself.
Result<fs::path> attachment_path(std::string_view name, std::string_view extension);
// Places `finished` (an output written whole to a private scratch file) in Attachments under that
// name, " 2", " 3", ... after the stem when it is taken, through the walk (see
// place_new_vault_file): answers the path it took. The scratch file stays for its owner to remove.
Result<fs::path> place_attachment(std::string_view name, std::string_view extension, const fs::path& finished);
// <vault>/.harlum/meta.json and <vault>/.harlum/trash; the vault is not created.
Result<fs::path> notes_meta_path();
Result<fs::path> trash_dir();

// Whether `path` lies inside `root`, compared component by component.
bool path_is_within(const fs::path& path, const fs::path& root);
// The components of `path` after those of `root` (empty and "." ones left out), or nullopt when
// `root` is not where `path` begins.
std::optional<std::vector<fs::path>> path_pieces_below(const fs::path& path, const fs::path& root);
// Creates a folder with its parents (0777 before the file-creation mask); below the vault folder
// through the walk, so never through a link that leads out of the vault ("path escapes the vault").
Result<void> create_folder(const fs::path& dir);
// A path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);
// Today's daily note for the local date `day`: "Daily/<%Y-%m-%d>.md" below the vault root, and the
// heading a new one starts with ("# Monday, 3 March 2025" and an empty line).
fs::path daily_note_path(const fs::path& root, const std::tm& day);
std::string daily_note_heading(const std::tm& day);

}  // namespace harlum
