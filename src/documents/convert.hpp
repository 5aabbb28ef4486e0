#pragma once
// File conversion: documents, images, PDF pages, audio and video into other formats, each input
// handed to the native helper (or to the transcriber) by a table on the first input's extension.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "documents/output_paths.hpp"

namespace harlum {

class App;

Result<ConvertResult> convert_to_target(App& app, const std::vector<std::filesystem::path>& inputs, const std::string& target,
                                        const std::optional<std::filesystem::path>& out_dir);

// The targets to offer for a file extension (any case, without the dot).
std::vector<std::string> convert_targets(const std::string& ext);

}  // namespace harlum
