// The service description and the model list.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/router.hpp"
#include "api/routes.hpp"
#include "app/api_route.hpp"
#include "app/app.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "notes/embed.hpp"

namespace harlum {

ApiReply describe_route(const RouteTable& table) {
    Json endpoints = Json::array();
    for (const auto& r : table.routes())
        if (r.path != "/") endpoints.push_back(r.path);
    return api_json_reply(Json{{"endpoints", endpoints}, {"name", "Harlum local API"}, {"offline", true},
                               {"openai_compatible", true}});
}

namespace {

// The serialised model list, kept while what it was read from stays the same: the installed
// packs (their folders are watched) and the catalogue. A client polling the list then costs a
// look at the installed packs' generation, not a walk of the catalogue and a new answer.
struct KeptModels {
    std::mutex lock;
    std::uint64_t generation = 0;  // of the installed packs the list was read with; 0: none kept
    std::string catalogue;
    std::shared_ptr<const std::string> body;
};

KeptModels& kept_models() {
    static KeptModels kept;
    return kept;
}

std::string_view catalogue_in_use() {
    const char* catalogue = std::getenv("HARLUM_TEST_CATALOGUE");
    return catalogue ? catalogue : "";
}

std::optional<ApiReply> kept_models_reply(std::uint64_t generation) {
    std::string_view catalogue = catalogue_in_use();
    std::shared_ptr<const std::string> body;
    {
        auto& kept = kept_models();
        std::lock_guard lock(kept.lock);
        if (kept.generation != generation || kept.catalogue != catalogue) return std::nullopt;
        body = kept.body;
    }
    return ApiReply{200, "application/json", *body};
}

ApiReply read_models(App& app) {
    Json data = Json::array();
    auto packs = load_catalog();
    auto installed = installed_packs(*packs);
    for (const auto& pack : *packs) {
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

ApiReply models_route(App& app, const Json&) {
    // Read from the watch itself: no event loop need be waiting on it for this answer to be current.
    // Taken before reading, so a change made while the list is read leaves the kept list stale.
    auto generation = installed_generation();
    std::string catalogue(catalogue_in_use());
    if (generation)
        if (auto kept = kept_models_reply(*generation)) return std::move(*kept);
    auto reply = read_models(app);
    if (generation) {
        auto body = std::make_shared<const std::string>(reply.body);
        auto& kept = kept_models();
        std::lock_guard lock(kept.lock);
        kept.generation = *generation;
        kept.catalogue = std::move(catalogue);
        kept.body = std::move(body);
    }
    return reply;
}

std::optional<ApiReply> quick_reply(const RouteSpec& route) {
    if (route.path != "/v1/models") return std::nullopt;
    auto generation = installed_generation_seen();
    if (!generation) return std::nullopt;
    return kept_models_reply(*generation);
}

int quick_reply_changes() { return installed_changes_descriptor(); }

void quick_reply_changes_seen() { installed_generation(); }

}  // namespace harlum
