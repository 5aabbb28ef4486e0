#pragma once
// Small file helpers shared by every module.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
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
// links ("<path> is not a regular file"; a folder "<path> is a folder, not a file"): a pipe or a
// device handed on as an input would leave its reader waiting forever. A missing path passes,
// for the caller to report in its own words.
Result<void> require_regular(const fs::path& path);

// Writes through a temporary file in the same folder, synced, and a rename, so a reader never
// sees half a file and a crash never loses the old one. A file that exists keeps its mode (and,
// when root writes it, its owner); `mode` applies only to a file made new. A symbolic link is
// written through: its target gets the content and the link stays. Anything there (after the
// links) that is not a regular file is refused and left as it is.
Result<void> write_atomic(const fs::path& path, std::string_view content, mode_t mode = 0644);

// Like write_atomic, but fails with the kind `exists` instead of replacing anything at `path`.
Result<void> write_new(const fs::path& path, std::string_view content, mode_t mode = 0644);

// Creates the folder (and parents) and makes sure it is ours and 0700. A symbolic link of ours to
// a folder of ours counts as the folder.
Result<void> ensure_private_dir(const fs::path& path);

// Describes an errno value as text, in English whatever the user's locale.
std::string errno_text(int err);

}  // namespace harlum::files
