/*
 * Turns a Range header into inclusive offsets that lie within the file, and picks a media type
 * from a file name's extension. Both functions work on the text and size they are given and open
 * no file. The range parser has three outcomes: a usable range, one flagged unsatisfiable with
 * zeroed offsets, or nothing when the header is to be ignored.
 */
#include "base/byte_ranges.hpp"

#include <algorithm>
#include <map>

#include "base/ascii.hpp"

namespace harlum {

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view prefix = "bytes=";
    if (!header.starts_with(prefix)) return std::nullopt;
    auto spec = header.substr(prefix.size());
    if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: send it all
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // The limit of nineteen digits keeps the sum within 64 bits: 9,999,999,999,999,999,999 still
    // fits, while a twentieth digit could wrap. Signs and spaces are refused too.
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
        // With 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to
        // 999, instead of wrapping below zero.
        return ByteRange{size - std::min(*n, size), size - 1};
    }
    auto f = number(first);
    if (!f) return std::nullopt;
    // An empty file ends here whatever the start, so size - 1 below cannot wrap.
    if (*f >= size) return ByteRange{0, 0, true};
    if (last.empty()) return ByteRange{*f, size - 1};
    auto l = number(last);
    if (!l || *l < *f) return std::nullopt;
    // An end past the file is cut back: "900-5000" of 1000 bytes becomes 900 to 999.
    return ByteRange{*f, std::min(*l, size - 1)};
}

std::string media_type_of(std::string_view file_name) {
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
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    std::string ext;
    for (char c : file_name.substr(dot + 1)) ext.push_back(text::ascii_lower_char(c));
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace harlum
