#pragma once
// Unpacks a downloaded pack archive into its pack folder with libarchive (tar with gzip, bzip2
// or xz, and zip). Entries that would land outside the folder are refused: absolute paths, "..",
// and links whose target resolves outside it. Relative links inside the folder are kept.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

// `tool` names the format in failures ("tar" or "unzip"): "<tool> failed: <reason>".
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest, std::string_view tool);

}  // namespace harlum
