#pragma once
// The route table of the local HTTP interface: exact paths, each with its method and body limit.
// The server's own routes (the description, the model list, chat and transcription) and those
// the feature modules registered with the application. A GET route also answers HEAD.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/api_route.hpp"
#include "base/result.hpp"

namespace harlum {

// How the server reads a route's request and produces its reply.
enum class RouteKind {
    Describe,        // GET /, the only route without the token
    Json,            // a JSON body (or none for GET) to the route's handler
    Chat,            // the JSON body, answered as a stream
    Transcription,   // a multipart form read as it arrives
};

struct RouteSpec {
    std::string method;  // "GET" or "POST"
    std::string path;
    RouteKind kind;
    std::uint64_t body_limit;
    int listed;          // place in the service description
    ApiHandler handler;  // a Json route's
};

inline constexpr std::uint64_t kDefaultBodyLimit = 2ull * 1024 * 1024;
inline constexpr std::uint64_t kUploadBodyLimit = 1024ull * 1024 * 1024;

enum class RouteMatch { Found, NotFound, WrongMethod };
struct RouteLookup {
    RouteMatch match;
    const RouteSpec* route = nullptr;
    bool head = false;  // a HEAD request to a GET route: answer without the body
};

class RouteTable {
public:
    // The server's routes and the registered ones, in the order of `listed`. Fails when a
    // method and path is taken twice, or a registered route is neither GET nor POST.
    static Result<RouteTable> make(std::span<const ApiRoute> registered);
    RouteLookup find(std::string_view method, std::string_view path) const;
    std::span<const RouteSpec> routes() const { return routes_; }

private:
    std::vector<RouteSpec> routes_;
};

}  // namespace harlum
