#pragma once
// JSON at every boundary. Objects keep insertion order, so records whose member order is
// specified serialise in that order; numbers print as the shortest text that round-trips.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

// Compact serialisation; invalid UTF-8 in strings is replaced rather than throwing.
std::string dump(const Json& value);
// Pretty serialisation (two spaces) for files a person may read.
std::string dump_pretty(const Json& value);
// Deeper than this, a value is refused on input: the library's copy and serialisation recurse
// once per level, so a hostile document thousands of levels deep would overflow the stack later.
inline constexpr int kMaxJsonDepth = 256;

// Parses text; the error is the parser's message, or says the text is nested too deeply.
Result<Json> parse_json(std::string_view text, int max_depth = kMaxJsonDepth);

// How a value is described in decoding errors: `string "abc"`, `integer `5``, `map`, ...
std::string describe_json_value(const Json& value);

// Reads a member of an object with a type check; nullopt when absent, null or of another type.
std::optional<std::string> json_string(const Json& obj, std::string_view key);
std::optional<bool> json_bool(const Json& obj, std::string_view key);

}  // namespace harlum
