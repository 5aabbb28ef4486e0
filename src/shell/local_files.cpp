/*
 * Decides whether a URL path may be served, and with which status. lookup() decodes the path, has
 * the file system resolve links and "..", and only then compares the result with the roots, so a
 * link inside a root that points elsewhere is refused. The roots must be resolved too, as
 * scope_roots() returns them, or the comparison fails.
 */
#include "shell/local_files.hpp"

#include <cctype>
#include <cstdlib>

#include "base/paths.hpp"
#include "base/temp_files.hpp"

namespace harlum::local_files {

std::vector<fs::path> scope_roots() {
    std::vector<fs::path> candidates;
    if (auto home = paths::home_dir()) candidates.push_back(*home);
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) candidates.emplace_back(tmp);
    candidates.emplace_back("/tmp");
    if (auto scratch = scratch_dir()) candidates.push_back(*scratch);
    std::vector<fs::path> roots;
    for (const auto& c : candidates) {
        std::error_code ec;
        auto resolved = fs::canonical(c, ec);
        // A candidate that cannot be resolved, such as a folder that does not exist, is dropped;
        // duplicates stay and do no harm.
        if (!ec) roots.push_back(resolved);
    }
    return roots;
}

bool in_scope(const fs::path& resolved, const std::vector<fs::path>& roots) {
    // Compares whole path components, not characters: root /tmp admits /tmp/a but not /tmpfoo/a.
    for (const auto& root : roots) {
        auto r = root.begin();
        auto p = resolved.begin();
        for (; r != root.end() && p != resolved.end() && *r == *p; ++r, ++p) {}
        // Strictly below the root: the root folder itself is not a file to serve.
        if (r == root.end() && p != resolved.end()) return true;
    }
    return false;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%41" gives "A", while "%4" at the end is refused.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        char c = static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

Lookup lookup(std::string_view url_path, const std::vector<fs::path>& roots) {
    auto decoded = percent_decode(url_path);
    // A relative path would otherwise resolve against the working directory.
    if (!decoded || decoded->empty() || decoded->front() != '/') return {403, {}};
    std::error_code ec;
    auto resolved = fs::canonical(*decoded, ec);
    if (ec) {
        // A missing file is only reported as missing inside the scope; outside it is refused.
        auto parent = fs::weakly_canonical(*decoded, ec);
        // With /tmp as the only root, a missing /tmp/x gives 404 and a missing /etc/x 403.
        return {!ec && in_scope(parent, roots) ? 404 : 403, {}};
    }
    if (!in_scope(resolved, roots)) return {403, {}};
    if (!fs::is_regular_file(resolved, ec)) return {404, {}};
    return {200, resolved, fs::file_size(resolved, ec)};
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) { return parse_byte_range(header, size); }

std::string mime_type(std::string_view file_name) { return media_type_of(file_name); }

}  // namespace harlum::local_files
