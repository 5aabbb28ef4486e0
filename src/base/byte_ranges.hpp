#pragma once
// What a server of files needs from a request for part of one: the "Range" header read against
// the file's size, and a file's media type by its extension.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harlum {

// A "Range: bytes=..." header against a file of `size` bytes. nullopt: no usable range (serve
// everything: another unit, several ranges, a malformed or backwards one); `unsatisfiable`:
// answer 416.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
    bool unsatisfiable = false;
};
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

// The MIME type for a file name, by its extension; "application/octet-stream" when unknown.
std::string media_type_of(std::string_view file_name);

}  // namespace harlum
