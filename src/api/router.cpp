#include "api/router.hpp"

#include <array>

namespace harlum {
namespace {

constexpr std::array kRoutes{
    RouteSpec{"GET", "/", RouteKind::Describe, kDefaultBodyLimit, "the service description"},
    RouteSpec{"GET", "/v1/models", RouteKind::Json, kDefaultBodyLimit, "the model list"},
    RouteSpec{"POST", "/v1/chat/completions", RouteKind::Chat, kDefaultBodyLimit, "chat"},
    RouteSpec{"POST", "/v1/audio/transcriptions", RouteKind::Transcription, kUploadBodyLimit, "transcription"},
    RouteSpec{"POST", "/v1/audio/speech", RouteKind::Json, kDefaultBodyLimit, "speech synthesis"},
    RouteSpec{"POST", "/v1/embeddings", RouteKind::Json, kDefaultBodyLimit, "text embedding"},
    RouteSpec{"POST", "/harlum/convert", RouteKind::Json, kDefaultBodyLimit, "file conversion"},
    RouteSpec{"POST", "/harlum/pdf", RouteKind::Json, kDefaultBodyLimit, "the PDF toolbox"},
    RouteSpec{"POST", "/harlum/extract", RouteKind::Json, kDefaultBodyLimit, "data extraction"},
    RouteSpec{"POST", "/harlum/screen-record", RouteKind::Json, kDefaultBodyLimit, "screen recording"},
    RouteSpec{"POST", "/harlum/summarize", RouteKind::Json, kDefaultBodyLimit, "summaries"},
    RouteSpec{"GET", "/harlum/templates", RouteKind::Json, kDefaultBodyLimit, "summary templates"},
    RouteSpec{"POST", "/harlum/snippets/expand", RouteKind::Json, kDefaultBodyLimit, "snippet expansion"},
    RouteSpec{"POST", "/harlum/text/code", RouteKind::Json, kDefaultBodyLimit, "code mode"},
    RouteSpec{"GET", "/harlum/privacy", RouteKind::Json, kDefaultBodyLimit, "the privacy report"},
    RouteSpec{"POST", "/harlum/upscale", RouteKind::Json, kDefaultBodyLimit, "photo upscaling"},
};

}  // namespace

std::span<const RouteSpec> api_routes() { return kRoutes; }

RouteLookup find_api_route(std::string_view method, std::string_view path) {
    bool known_path = false;
    for (const auto& r : kRoutes) {
        if (r.path != path) continue;
        known_path = true;
        if (r.method == method) return {RouteMatch::Found, &r, false};
        if (method == "HEAD" && r.method == "GET") return {RouteMatch::Found, &r, true};
    }
    return {known_path ? RouteMatch::WrongMethod : RouteMatch::NotFound};
}

}  // namespace harlum
