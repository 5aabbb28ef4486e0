#pragma once
// The local HTTP interface's JSON routes. The module that owns a route's function declares the
// route once, with its handler (Registry::api_route); the server in api/ adds its own routes,
// reads the body (up to 2 MiB), runs the handler on the blocking pool and sends its reply.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace harlum {

class App;

struct ApiReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// `body` is the request's JSON value (null for a GET route).
using ApiHandler = std::function<ApiReply(App& app, const Json& body)>;

struct ApiRoute {
    std::string method;  // "GET" (which also answers HEAD) or "POST"
    std::string path;    // matched exactly
    // The route's place in the service description's list of paths (ascending); the server's
    // own routes come first, at 0 to 3.
    int listed = 0;
    ApiHandler handler;
};

// prefix + the local time as HHMMSSmmm.
std::string api_request_id(std::string_view prefix);

// Compact JSON with the members of every object in ascending order of their names.
std::string sorted_json(const Json& value);
// 200 with the value as sorted compact JSON.
ApiReply api_json_reply(const Json& value);
// {"error":{"message":...,"type":"invalid_request_error"}} with the status.
ApiReply api_error_reply(int status, std::string_view message);

// Readings of a request body shared by the routes: members are looked up only in an object,
// and a member of another JSON type counts as absent.
std::optional<std::string> api_string(const Json& body, std::string_view key);
// A string gives that one path; a list gives its string elements; anything else none.
std::vector<std::string> api_input_list(const Json& body, std::string_view key);

}  // namespace harlum
