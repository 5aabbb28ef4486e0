#pragma once
// Scratch files: prefix-HHMMSSmmm-<pid>.ext in a per-user 0700 folder. Each one is created
// exclusively, so two threads or processes never share one name, and its name carries the process
// that made it: a file whose maker has gone is nobody's, and the next start removes it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

// The scratch folder: $XDG_RUNTIME_DIR/harlum, else <cache>/harlum/scratch. Created 0700.
Result<std::filesystem::path> scratch_dir();

// Recordings in progress (a meeting, a long capture): <cache>/harlum/recordings, created 0700.
// On disk, never in the runtime folder, which is a small RAM-backed file system that a long
// recording fills in minutes. Never swept: what is there may be all that is left of a recording.
Result<std::filesystem::path> recordings_dir();

// Creates an empty file prefix-HHMMSSmmm-<pid>.ext in the recordings folder and returns its path.
Result<std::filesystem::path> recording_file_path(std::string_view prefix, std::string_view extension);

// Owns a scratch file and removes it when it goes out of scope, on every path out of the work
// that used it. Moving hands the file on; an empty owner owns nothing.
class ScratchFile {
public:
    ScratchFile() = default;
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ~ScratchFile();
    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    explicit operator bool() const { return !path_.empty(); }
    // Gives the file up: it stays where it is and the answer names it. Its name still carries
    // this process, so it lasts as long as the process does.
    std::filesystem::path keep() { return std::exchange(path_, {}); }

private:
    void remove();
    std::filesystem::path path_;
};

// A new, empty scratch file prefix-HHMMSSmmm-<pid>.ext (with "-<n>" after the pid when that
// name is taken), owned by the answer. The one way scratch files come to be.
Result<ScratchFile> new_scratch_file(std::string_view prefix, std::string_view extension);

// The hidden name a helper gives a finished output for the moment before it is renamed over the
// file it replaces, and the name of an unfinished output where the file system cannot keep it
// unnamed: ".<name>.partial-<writer's pid>-" followed by six random characters.
std::string partial_name_start(std::string_view name, pid_t writer);

// The process a scratch file's name says made it, and whether that process has ended.
std::optional<pid_t> scratch_file_owner(std::string_view name);
bool scratch_owner_gone(pid_t pid);

// Removes what ended processes left in the scratch folder: every scratch file whose process has
// gone, and the unfinished outputs its notes name (base/output_file.hpp). Files of running processes (this one, another
// Harlum, a helper at work) stay. Answers how many went. For the start of each program.
size_t remove_abandoned_scratch_files();

}  // namespace harlum
