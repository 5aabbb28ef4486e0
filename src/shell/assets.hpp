#pragma once
// The page's files and the program's icons, embedded at build time compressed with Brotli.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harlum {

// A page asset by its root-relative path ("/index.html", "/assets/index-1a2b.js"), decompressed.
std::optional<std::string> page_asset(std::string_view path);
// The paths of every page asset.
std::vector<std::string> page_asset_paths();
// A file embedded beside the page ("tray-icon.png"), decompressed.
std::optional<std::string> embedded_file(std::string_view name);

}  // namespace harlum
