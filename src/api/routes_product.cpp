// The product routes whose functions live in the speech and meetings folders: summaries, their
// templates, snippet expansion and code mode.
#include "api/model_map.hpp"
#include "api/routes.hpp"
#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"
#include "meetings/renderings.hpp"
#include "meetings/summaries.hpp"
#include "speech/code_mode.hpp"
#include "speech/snippets.hpp"

namespace harlum {
namespace {

// A missing or blank transcript is the client's error (400); a model that fails its check or a
// summary that fails gives 502. The trim serves only the test: the transcript is passed on as it
// came.
ApiReply summarize_route(App& app, const Json& body) {
    auto transcript = api_string(body, "transcript");
    if (!transcript || text::trim(*transcript).empty()) return api_error_reply(400, "needs 'transcript'");
    auto model = map_api_model(app, api_string(body, "model"), "chat", "summary_model");
    if (auto known = check_api_model(model); !known) return api_error_reply(502, known.error().message);
    auto summary = summarize_transcript(app, api_request_id("api-sum-"), model, *transcript,
                                        api_string(body, "template").value_or("meeting"));
    if (!summary) return api_error_reply(502, summary.error().message);
    // One summary in three forms, with the model that map_api_model chose, which may differ from
    // the one asked for.
    return api_json_reply(Json{{"summary", *summary},
                               {"markdown", summary_to_markdown(*summary, "")},
                               {"plain", summary_to_plain_text(*summary)},
                               {"model", model}});
}

ApiReply templates_route(App&, const Json&) { return api_json_reply(Json{{"templates", summary_templates()}}); }

ApiReply snippets_route(App& app, const Json& body) {
    // Read once, so that both steps below work with the same text; a clipboard that cannot be read
    // counts as empty.
    auto clipboard = app.shell().clipboard_read_text().value_or("");
    auto expanded = expand_snippets(load_snippets(app), api_string(body, "text").value_or(""), clipboard);
    // Placeholders are filled after the expansion, so those that came in with a snippet's text are
    // there to be filled.
    return api_json_reply(Json{{"text", fill_snippet_placeholders(expanded, clipboard)}});
}

ApiReply code_route(App&, const Json& body) {
    // A request without text is treated as an empty one, not refused.
    return api_json_reply(Json{{"text", apply_code_mode(api_string(body, "text").value_or(""))}});
}

}  // namespace

HARLUM_MODULE(api_product_routes) {
    // RouteTable::make fails as a whole when a method and path is taken twice, so a path added
    // here must not clash with another route.
    reg.api_route("/harlum/summarize", &summarize_route);
    reg.api_route("/harlum/templates", &templates_route);
    reg.api_route("/harlum/snippets/expand", &snippets_route);
    reg.api_route("/harlum/text/code", &code_route);
}

}  // namespace harlum
