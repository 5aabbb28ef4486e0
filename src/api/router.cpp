/*
 * Builds the route table from the server's own routes and the registered ones, then looks requests
 * up by exact path and method. make checks each registered route before adding it, so find need
 * not check again.
 */
#include "api/router.hpp"

#include <algorithm>

#include "api/routes.hpp"

namespace harlum {

Result<RouteTable> RouteTable::make(std::span<const ApiRoute> registered) {
    RouteTable table;
    auto& routes = table.routes_;
    routes.push_back({"GET", "/", RouteKind::Describe, kDefaultBodyLimit, 0, {}});
    routes.push_back({"GET", "/v1/models", RouteKind::Json, kDefaultBodyLimit, 1, &models_route});
    routes.push_back({"POST", "/v1/chat/completions", RouteKind::Chat, kDefaultBodyLimit, 2, {}});
    routes.push_back({"POST", "/v1/audio/transcriptions", RouteKind::Transcription, kUploadBodyLimit, 3, {}});
    for (const auto& r : registered) {
        if (r.method != "GET" && r.method != "POST") return fail(ErrorKind::invalid_input, "route " + r.path + " has the method " + r.method);
        if (!r.handler) return fail(ErrorKind::invalid_input, "route " + r.path + " has no handler");
        // The server's own routes are already in the list, so a module cannot take one of them.
        for (const auto& taken : routes)
            if (taken.path == r.path && taken.method == r.method)
                return fail(ErrorKind::exists, "route " + r.method + " " + r.path + " is declared twice");
        routes.push_back({r.method, r.path, RouteKind::Json, kDefaultBodyLimit, r.listed, r.handler});
    }
    // Stable, so routes with an equal `listed` keep the order they were added in.
    std::stable_sort(routes.begin(), routes.end(), [](const RouteSpec& a, const RouteSpec& b) { return a.listed < b.listed; });
    return table;
}

RouteLookup RouteTable::find(std::string_view method, std::string_view path) const {
    bool known_path = false;
    for (const auto& r : routes_) {
        if (r.path != path) continue;
        known_path = true;
        // Another method on this path does not end the search, as a later entry may match. The
        // pointer leads into this table, which must outlive the lookup.
        if (r.method == method) return {RouteMatch::Found, &r, false};
        if (method == "HEAD" && r.method == "GET") return {RouteMatch::Found, &r, true};
    }
    return {known_path ? RouteMatch::WrongMethod : RouteMatch::NotFound};
}

}  // namespace harlum
