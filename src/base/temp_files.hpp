#pragma once
// Scratch files: prefix-HHMMSSmmm.ext in a per-user 0700 folder. Each call creates its file
// exclusively, so two threads or processes never share one name.
#include <filesystem>
#include <string>
#include <utility>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

// The scratch folder: $XDG_RUNTIME_DIR/harlum, else <cache>/harlum/scratch. Created 0700.
Result<std::filesystem::path> scratch_dir();

// Creates an empty file named prefix-HHMMSSmmm.ext (with "-<pid>-<n>" added when that name is
// taken) and returns its path. The caller writes into it and removes it when done.
Result<std::filesystem::path> temp_file_path(std::string_view prefix, std::string_view extension);

// Recordings in progress (a meeting, a long capture): <cache>/harlum/recordings, created 0700.
// On disk, never in the runtime folder, which is a small RAM-backed file system that a long
// recording fills in minutes.
Result<std::filesystem::path> recordings_dir();

// As temp_file_path, in the recordings folder.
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
    // Gives the file up: it stays where it is and the answer names it.
    std::filesystem::path keep() { return std::exchange(path_, {}); }

private:
    void remove();
    std::filesystem::path path_;
};

// A new scratch file (see temp_file_path) owned by the answer.
Result<ScratchFile> new_scratch_file(std::string_view prefix, std::string_view extension);

// Removes the scratch files named prefix-*.ext that an earlier run left behind.
void remove_scratch_leftovers(std::string_view prefix, std::string_view extension);

}  // namespace harlum
