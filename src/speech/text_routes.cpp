// The local HTTP interface's snippet expansion and code mode.
#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/registry.hpp"
#include "speech/code_mode.hpp"
#include "speech/snippets.hpp"

namespace harlum {
namespace {

// One reading of the clipboard serves both fillings; an unreadable clipboard or a missing "text"
// counts as empty.
ApiReply snippets_route(App& app, const Json& body) {
    auto clipboard = app.shell().clipboard_read_text().value_or("");
    auto expanded = expand_snippets(load_snippets(app), api_string(body, "text").value_or(""), clipboard);
    // Expansion fills only the stored texts it inserts; this second filling reaches placeholders
    // in the rest of the text.
    return api_json_reply(Json{{"text", fill_snippet_placeholders(expanded, clipboard)}});
}

// A missing "text" is passed on as an empty string instead of being refused.
ApiReply code_route(App&, const Json& body) {
    return api_json_reply(Json{{"text", apply_code_mode(api_string(body, "text").value_or(""))}});
}

}  // namespace

HARLUM_MODULE(text_routes) {
    reg.api_route({.method = "POST", .path = "/harlum/snippets/expand", .listed = 12, .handler = &snippets_route});
    reg.api_route({.method = "POST", .path = "/harlum/text/code", .listed = 13, .handler = &code_route});
}

}  // namespace harlum
