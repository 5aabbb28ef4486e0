/*
 * Parses and prints JSON so that malformed text comes back as an error value instead of an
 * exception. parse_json first scans the raw text with nesting_depth and only then builds the
 * value, so input nested too deeply never reaches the parser. dump and dump_pretty share the
 * replacing error handler and differ only in indentation.
 */
#include "base/json.hpp"

#include <algorithm>

namespace harlum {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

namespace {

// The deepest nesting of arrays and objects, counting brackets outside strings. Stops early once
// past `limit`. Malformed text may count wrongly; the parser refuses it anyway.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so in "a\"[" the inner
            // quote does not end the string and the bracket is not counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // One level past the limit settles the answer: with limit 2, [[[ gives 3 and
            // parse_json refuses it, while [[ gives 2 and goes on to the parser.
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<Json> parse_json(std::string_view text, int max_depth) {
    if (nesting_depth(text, max_depth) > max_depth)
        return fail("the JSON is nested more than " + std::to_string(max_depth) + " levels deep");
    try {
        return Json::parse(text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + value.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        // Goes through dump because the library's own default throws on invalid UTF-8.
        case Json::value_t::string: return "string " + dump(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "bytes";
    }
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    // An explicit null fails the type test, so callers cannot tell it from a missing member.
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> json_bool(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace harlum
