#pragma once
// Picture formats shared by conversion, previews and text recognition.
#include <optional>
#include <string>

#include "vips_api.hpp"

namespace trellick::pictures {

enum class Format { png, jpeg, tiff, heic, gif, bmp };

// The format a name selects, without regard to case ("JPG", "tif"); none for any other name.
std::optional<Format> format_named(const std::string& name);

// Encodes the picture into `path` (a plain file, no option parsing); quality 0..1 for lossy ones.
Result<void> save_picture(const Image& image, Format format, const std::string& path, double quality);

}  // namespace trellick::pictures
