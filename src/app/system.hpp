#pragma once
// Pieces of the system integration commands that other code and tests use directly.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

// The ASCII letters and digits of a sound name, in order.
std::string sound_name_chars(std::string_view name);
// The theme sound file for a sound name (a macOS system sound name or a freedesktop one).
std::optional<std::filesystem::path> sound_file(std::string_view name);
// A text file for preview: at most 20,000,000 bytes of valid UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace harlum
