#include "shell/local_files.hpp"

#include <cctype>
#include <cstdlib>
#include <map>

#include "base/paths.hpp"
#include "base/temp_files.hpp"
#include "base/ascii.hpp"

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
        if (!ec) roots.push_back(resolved);
    }
    return roots;
}

bool in_scope(const fs::path& resolved, const std::vector<fs::path>& roots) {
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
    if (!decoded || decoded->empty() || decoded->front() != '/') return {403, {}};
    std::error_code ec;
    auto resolved = fs::canonical(*decoded, ec);
    if (ec) {
        // A missing file is only reported as missing inside the scope; outside it is refused.
        auto parent = fs::weakly_canonical(*decoded, ec);
        return {!ec && in_scope(parent, roots) ? 404 : 403, {}};
    }
    if (!in_scope(resolved, roots)) return {403, {}};
    if (!fs::is_regular_file(resolved, ec)) return {404, {}};
    return {200, resolved, fs::file_size(resolved, ec)};
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix)) return std::nullopt;
    auto spec = header.substr(prefix.size());
    if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: send it all
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
        if (s.empty() || s.size() > 19) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return v;
    };
    auto first = spec.substr(0, dash), last = spec.substr(dash + 1);
    if (first.empty()) {  // the last N bytes
        auto n = number(last);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) return ByteRange{0, 0, true};
        return ByteRange{size - std::min(*n, size), size - 1};
    }
    auto f = number(first);
    if (!f) return std::nullopt;
    if (*f >= size) return ByteRange{0, 0, true};
    if (last.empty()) return ByteRange{*f, size - 1};
    auto l = number(last);
    if (!l || *l < *f) return std::nullopt;
    return ByteRange{*f, std::min(*l, size - 1)};
}

std::string mime_type(std::string_view file_name) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"}, {"txt", "text/plain"},     {"md", "text/markdown"},
        {"csv", "text/csv"},          {"srt", "text/plain"},        {"vtt", "text/vtt"},       {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},    {"gif", "image/gif"},
        {"webp", "image/webp"},       {"avif", "image/avif"},       {"heic", "image/heic"},    {"tif", "image/tiff"},
        {"tiff", "image/tiff"},       {"bmp", "image/bmp"},         {"ico", "image/x-icon"},   {"pdf", "application/pdf"},
        {"wav", "audio/wav"},         {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},      {"aac", "audio/aac"},
        {"flac", "audio/flac"},       {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},      {"opus", "audio/ogg"},
        {"mp4", "video/mp4"},         {"m4v", "video/mp4"},         {"mov", "video/quicktime"}, {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},  {"woff", "font/woff"},        {"woff2", "font/woff2"},   {"ttf", "font/ttf"},
        {"otf", "font/otf"},          {"wasm", "application/wasm"},
    };
    auto dot = file_name.rfind('.');
    auto slash = file_name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    std::string ext;
    for (char c : file_name.substr(dot + 1)) ext.push_back(text::ascii_lower_char(c));
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace harlum::local_files
