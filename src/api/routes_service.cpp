// The service description and the model list.
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "api/router.hpp"
#include "api/routes.hpp"
#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/registry.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "notes/embed.hpp"

namespace harlum {

std::string api_request_id(std::string_view prefix) {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{}{:02}{:02}{:02}{:03}", prefix, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

ApiReply describe_route() {
    Json endpoints = Json::array();
    for (const auto& r : api_routes())
        if (r.path != "/") endpoints.push_back(std::string(r.path));
    return api_json_reply(Json{{"endpoints", endpoints}, {"name", "Harlum local API"}, {"offline", true},
                               {"openai_compatible", true}});
}

ApiReply json_route(App& app, const RouteSpec& route, const Json& body) {
    if (const ApiHandler* handler = app.api_handler(route.path)) return (*handler)(app, body);
    return api_error_reply(501, fmt::format("{} is not built yet", route.what));
}

namespace {

ApiReply models_route(App& app, const Json&) {
    Json data = Json::array();
    auto packs = load_catalog();
    auto installed = installed_packs(packs);
    for (const auto& pack : packs) {
        if (pack.kind != "model" || !installed.contains(pack.id)) continue;
        data.push_back(Json{{"capabilities", pack.capabilities}, {"id", pack.id}, {"label", pack.label},
                            {"object", "model"}, {"owned_by", "harlum"}});
    }
    // The system engines are listed only while the notes index embeds with them.
    if (notes::default_embed_model(app) == notes::kSystemEmbedder)
        data.push_back(Json{{"capabilities", {"transcribe", "tts", "embed"}}, {"id", "apple"}, {"object", "model"},
                            {"owned_by", "apple"}});
    return api_json_reply(Json{{"data", data}, {"object", "list"}});
}

}  // namespace

HARLUM_MODULE(api_service_routes) { reg.api_route("/v1/models", &models_route); }

}  // namespace harlum
