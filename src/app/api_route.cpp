/*
 * Shared helpers for the JSON routes: request ids, replies and lenient reading of body members.
 * Both reply builders serialize through sorted_json, which first rebuilds the value as a
 * nlohmann::json, so a body's member order doesn't depend on the order in which a handler filled
 * it.
 */
#include "app/api_route.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

namespace harlum {
namespace {

// nlohmann's default object type is an ordered map by name.
nlohmann::json sorted_copy(const Json& value) {
    // Sorting applies at every depth, while arrays keep their order: {"b":{"d":1,"c":2},"a":3}
    // becomes {"a":3,"b":{"c":2,"d":1}}.
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted_copy(it.value());
        return out;
    }
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(sorted_copy(item));
        return out;
    }
    // Signed and unsigned integers are copied separately because values above the int64 maximum
    // fit only the unsigned type. Kinds without a case, null among them, become null.
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

}  // namespace

std::string api_request_id(std::string_view prefix) {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the parts belong together: 09:05:07.042
    // gives "090507042" after the prefix. With no date or counter in it, an id repeats for calls
    // within one millisecond or at the same time on another day.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{}{:02}{:02}{:02}{:03}", prefix, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string sorted_json(const Json& value) {
    // The replace handler substitutes U+FFFD for invalid UTF-8; the default strict handler would
    // throw instead.
    return sorted_copy(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiReply api_json_reply(const Json& value) { return ApiReply{200, "application/json", sorted_json(value)}; }

ApiReply api_error_reply(int status, std::string_view message) {
    Json body{{"error", Json{{"message", std::string(message)}, {"type", "invalid_request_error"}}}};
    return ApiReply{status, "application/json", sorted_json(body)};
}

std::optional<std::string> api_string(const Json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> api_input_list(const Json& body, std::string_view key) {
    std::vector<std::string> out;
    if (!body.is_object()) return out;
    auto it = body.find(key);
    if (it == body.end()) return out;
    // Elements that aren't strings are skipped without an error, so ["a", 3, "b"] gives "a" and
    // "b"; empty strings are kept.
    if (it->is_string()) out.push_back(it->get<std::string>());
    else if (it->is_array())
        for (const auto& item : *it)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace harlum
