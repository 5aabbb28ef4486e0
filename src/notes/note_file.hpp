#pragma once
// Reading note files: titles and the
// NoteSummary that listings, creation and search return. Nothing is cached.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "notes/front_matter.hpp"

namespace harlum::notes {

namespace fs = std::filesystem;

// The front matter's text "title", else the first "# " heading of the first 12 lines, else the
// file name without extension, else "Untitled"; without control characters and direction marks.
std::string note_title(const FrontMatter& front_matter, std::string_view body, const fs::path& path);

struct NoteSummary {
    std::string rel;
    std::string path;
    std::string title;
    std::string folder;
    std::uint64_t modified = 0;
    std::uint64_t created = 0;
    std::uint64_t words = 0;
    std::string preview;
    std::vector<std::string> tags;
    bool pinned = false;
    // A file past kMaxNoteBytes (written by another program): listed by its name, never read; sent
    // as "too_large": true, and only then.
    bool too_large = false;
};
void to_json(Json& j, const NoteSummary& s);

// Reads the whole file as UTF-8 text; a summary of a note from its path and the pinned list.
Result<NoteSummary> build_note_summary(const fs::path& path, const std::vector<std::string>& pinned);
// The same with the vault root already known, for listings of many notes.
Result<NoteSummary> build_note_summary(const fs::path& path, const std::vector<std::string>& pinned, const fs::path& root);
// The same from text already read.
Result<NoteSummary> summarize_note(const fs::path& path, std::string_view text, const std::vector<std::string>& pinned,
                                   const fs::path& root);

// The summary of a note too large to read: its name, times and pin, no words, tags or text.
Result<NoteSummary> summarize_oversized_note(const fs::path& path, const std::vector<std::string>& pinned, const fs::path& root);

// The note's front matter, logging (with the note's path) a block that was read as body text.
ParsedNote parse_note(const fs::path& path, std::string_view text);

// Body helpers, exposed for the listings that show them.
std::string note_preview(std::string_view body);
std::vector<std::string> note_tags(const FrontMatter& front_matter, std::string_view body);

// Whole seconds since 1970 from a time in seconds; 0 when there is none or it lies before 1970.
std::uint64_t file_time_seconds(std::optional<std::int64_t> seconds);
struct FileTimes {
    std::uint64_t modified = 0;
    std::uint64_t created = 0;  // the birth time, 0 where the file system keeps none
};
Result<FileTimes> read_file_times(const fs::path& path, bool follow_links = true);

// The file as UTF-8 text; invalid UTF-8, a folder, anything but a regular file (a FIFO, a device,
// followed through links) and a file over kMaxNoteBytes are errors.
Result<std::string> read_utf8_file(const fs::path& path);
// The same into a buffer that a caller reading many files reuses.
Result<void> read_utf8_file_into(const fs::path& path, std::string& buffer);
// The same for the file `name` in a folder held open as `dir` (a folder reached by the vault's
// walk), `folder` being where that folder lies; a link there is left to the vault's walk.
Result<void> read_utf8_file_at(int dir, const std::string& name, const fs::path& folder, std::string& buffer);

}  // namespace harlum::notes
