#pragma once
// Text recognition, subject cut-outs and file previews: each a run of the native helper per file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// The helper's `ocr` answer; `lang` is a comma list of languages passed on when not empty.
Result<Json> ocr_image(App& app, const std::string& path, const std::optional<std::string>& lang);
// The subject of the picture cut out into "<stem> cutout.png" among the vault's attachments.
Result<Json> remove_background(App& app, const std::filesystem::path& path);
// One item per path (at most the first 40): the file's information, with `thumb` when a preview
// picture could be drawn.
Json file_preview(App& app, const std::vector<std::string>& paths);

// The cut-out's name: the picture's stem when it is valid UTF-8, else "image", then " cutout".
std::string cutout_name(const std::filesystem::path& picture);

}  // namespace harlum
