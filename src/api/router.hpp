#pragma once
// The route table of the local HTTP interface: exact paths, each with its method and body limit.
// A GET route also answers HEAD.
#include <cstdint>
#include <span>
#include <string_view>

namespace harlum {

// How the server reads a route's request and produces its reply.
enum class RouteKind {
    Describe,        // GET /, the only route without the token
    Json,            // a JSON body (or none for GET) to a registered handler
    Chat,            // the JSON body, answered as a stream
    Transcription,   // a multipart form read as it arrives
};

struct RouteSpec {
    std::string_view method;  // "GET" or "POST"
    std::string_view path;
    RouteKind kind;
    std::uint64_t body_limit;
    std::string_view what;  // names the function in "<what> is not built yet"
};

inline constexpr std::uint64_t kDefaultBodyLimit = 2ull * 1024 * 1024;
inline constexpr std::uint64_t kUploadBodyLimit = 1024ull * 1024 * 1024;

std::span<const RouteSpec> api_routes();

enum class RouteMatch { Found, NotFound, WrongMethod };
struct RouteLookup {
    RouteMatch match;
    const RouteSpec* route = nullptr;
    bool head = false;  // a HEAD request to a GET route: answer without the body
};
RouteLookup find_api_route(std::string_view method, std::string_view path);

}  // namespace harlum
