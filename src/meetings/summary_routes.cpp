// The local HTTP interface's summaries of a transcript and their templates.
#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"
#include "engines/model_map.hpp"
#include "meetings/renderings.hpp"
#include "meetings/summaries.hpp"

namespace harlum {
namespace {

ApiReply summarize_route(App& app, const Json& body) {
    auto transcript = api_string(body, "transcript");
    // A transcript of nothing but whitespace counts as missing, so no model is mapped or asked for
    // it.
    if (!transcript || text::trim(*transcript).empty()) return api_error_reply(400, "needs 'transcript'");
    auto model = map_api_model(app, api_string(body, "model"), "chat", "summary_model");
    // Checked before the transcript is sent, so a model that cannot be used answers 502 at once.
    // From here on failures are 502, while 400 is kept for a bad request body.
    if (auto known = check_api_model(model); !known) return api_error_reply(502, known.error().message);
    auto summary = summarize_transcript(app, api_request_id("api-sum-"), model, *transcript,
                                        api_string(body, "template").value_or("meeting"));
    if (!summary) return api_error_reply(502, summary.error().message);
    // The one summary goes out in three forms, as the object and rendered from it as markdown and
    // plain text. `model` is the mapped name, which may differ from the one requested.
    return api_json_reply(Json{{"summary", *summary},
                               {"markdown", summary_to_markdown(*summary, "")},
                               {"plain", summary_to_plain_text(*summary)},
                               {"model", model}});
}

ApiReply templates_route(App&, const Json&) { return api_json_reply(Json{{"templates", summary_templates()}}); }

}  // namespace

HARLUM_MODULE(summary_routes) {
    reg.api_route({.method = "POST", .path = "/harlum/summarize", .listed = 10, .handler = &summarize_route});
    reg.api_route({.method = "GET", .path = "/harlum/templates", .listed = 11, .handler = &templates_route});
}

}  // namespace harlum
