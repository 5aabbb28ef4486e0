#pragma once
// Small file helpers shared by every module.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum::files {

namespace fs = std::filesystem;

// The whole of a regular file (links followed). A FIFO, a device or a folder is refused without
// waiting on it, and so is a file larger than `max_bytes`.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 30;
Result<std::string> read_file(const fs::path& path, std::size_t max_bytes = kMaxReadBytes);

// Refuses, with the kind not_regular, a path that exists and is not a regular file after its
// links ("<path> is not a regular file"; a folder "<path> is a folder, not a file"; links that
// lead round in a circle "<path> is a link loop"): a pipe or a device handed on as an input would
// leave its reader waiting forever. A missing path passes, for the caller to report in its own
// words.
Result<void> require_regular(const fs::path& path);

// An input the user named must be there: "<path> does not exist" (not_found) when no file has the
// name, "cannot read <path>: <the system's reason>" when it cannot be looked at (a folder on the
// way without permission).
Result<void> require_present(const fs::path& path);

// Whole-file writes through base/output_file.hpp (a file that appears only when whole): the
// `replace` mode (a file that exists keeps its mode and, when root writes it, its owner; `mode`
// applies only to a file made new; a symbolic link is written through and stays a link; anything
// there that is not a regular file, or links that lead round in a circle, is refused).
Result<void> write_atomic(const fs::path& path, std::string_view content, mode_t mode = 0644);

// Like write_atomic, but fails with the kind `exists` instead of replacing anything at `path`.
Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode = 0644);

// The same two for the file `name` (no links followed) in a folder held open as `dir`: the file is
// made and named there, whatever the folder's path leads to meanwhile. `keep` is what the
// replaced file's mode and owner are taken from (null: a new file gets `mode`); `shown` is the
// path errors name.
Result<void> write_atomic_at(int dir, const std::string& name, std::string_view content, mode_t mode, const struct stat* keep,
                             const fs::path& shown);
Result<void> write_new_at(int dir, const std::string& name, std::string_view content, mode_t mode, const fs::path& shown);

// A file descriptor that is closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Creates the folder (and parents) and makes sure it is ours and 0700. A symbolic link of ours to
// a folder of ours counts as the folder.
Result<void> ensure_private_dir(const fs::path& path);

// The highest number claim_numbered_name tries before it gives up.
inline constexpr unsigned long kMaxNameNumber = 10000;

// Every new output takes its name here. Offers <dir>/<stem><extension>, then the stem with " 2",
// " 3", ... to `place`, which takes the name atomically (a file created exclusively, a link, a
// rename that replaces nothing) and answers true, or answers false when the name is taken.
// Returns the name taken; fails when every number up to kMaxNameNumber is taken. `extension`
// holds its dot (or is empty).
Result<fs::path> claim_numbered_name(const fs::path& dir, std::string_view stem, std::string_view extension,
                                     const std::function<Result<bool>(const fs::path&)>& place);

// A recording is written in place under its final name by a recorder that opens it by name, so
// that a recorder killed mid-way still leaves a playable file: an Output (named only when whole)
// cannot serve it, and this claim does. An empty file created exclusively in a folder held open,
// so no other thread or process can pick the same name and no link swapped in on the folder's path
// can move it; the file and its folder stay open while the claim lives. When the claim goes while
// the very empty file it made is still there under its name (the output was never written), that
// file is removed.
class ClaimedFile {
public:
    ClaimedFile() = default;
    ClaimedFile(const ClaimedFile&) = delete;
    ClaimedFile& operator=(const ClaimedFile&) = delete;
    ClaimedFile(ClaimedFile&& other) noexcept = default;
    ClaimedFile& operator=(ClaimedFile&& other) noexcept;
    ~ClaimedFile();

    // The folder as the caller named it, joined with the name taken.
    const fs::path& path() const { return path_; }
    const std::string& name() const { return name_; }
    int folder() const { return folder_.get(); }
    // Names by which a child process of the same user reaches the file, and another name in its
    // folder, through this process's descriptors: wherever the folder's path leads meanwhile.
    std::string held_path() const;
    std::string held_sibling(std::string_view name) const;
    // Removes the name when what it names is this claim's file and still empty.
    void discard_if_empty();

private:
    friend Result<ClaimedFile> claim_new_file_at(int, const fs::path&, std::string_view, std::string_view,
                                                 const std::function<bool(int, const std::string&)>&);
    UniqueFd folder_, file_;
    fs::path path_;
    std::string name_;
};

// Claims "<stem><extension>", else "<stem> 2<extension>", ... (see claim_numbered_name) in the
// folder held open as `dir`, shown as `shown_dir`, by creating an empty file there; a name that
// `pass_over` (given the folder and the name) says no to is passed over as if taken. Fails when
// the folder cannot take a new file.
Result<ClaimedFile> claim_new_file_at(int dir, const fs::path& shown_dir, std::string_view stem, std::string_view extension,
                                      const std::function<bool(int, const std::string&)>& pass_over = {});

// Describes an errno value as text, in English whatever the user's locale.
std::string errno_text(int err);
// The same for an error code of the standard library (a file system call's, a thread's).
std::string error_code_text(const std::error_code& ec);

}  // namespace harlum::files
