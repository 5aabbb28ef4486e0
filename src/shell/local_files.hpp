#pragma once
// The rules of the local-file scheme, which lets the page show and play the user's files:
// harlum-file://localhost/<percent-encoded absolute path>. Only files under the home folder,
// the temporary folders and the scratch folder are served, judged after links are resolved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_ranges.hpp"
#include "base/result.hpp"

namespace harlum::local_files {

namespace fs = std::filesystem;

// The folders files may come from, links resolved: $HOME, $TMPDIR, /tmp and the scratch folder.
std::vector<fs::path> scope_roots();
bool in_scope(const fs::path& resolved, const std::vector<fs::path>& roots);

// Decodes %XX escapes; nullopt for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

struct Lookup {
    int status;         // 200, 403 or 404
    fs::path file;      // the resolved file when 200
    std::uintmax_t size = 0;
};
// Resolves the path part of a local-file URL against the scope.
Lookup lookup(std::string_view url_path, const std::vector<fs::path>& roots);

// The range rule and the media types of base/byte_ranges.hpp.
using ByteRange = harlum::ByteRange;
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);
std::string mime_type(std::string_view file_name);

}  // namespace harlum::local_files
