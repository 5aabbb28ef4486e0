#pragma once
// Meeting summaries: a transcript turned into structured notes by the language model, through
// one of the built-in templates.
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct SummaryTemplate {
    std::string_view id;
    std::string_view label;
    std::vector<std::string_view> sections;
    std::string_view instructions;
};

// The built-in templates; the first is the default.
const std::vector<SummaryTemplate>& summary_template_table();
// The template with this id, else the first.
const SummaryTemplate& find_summary_template(std::string_view id);

// [{id, label, sections}] in table order.
Json summary_templates();

// The system prompt for a template; `date` is the local date as "%Y-%m-%d (%A)".
std::string summary_system_prompt(const SummaryTemplate& tpl, std::string_view date);

// Reads a model's JSON reply tolerantly: think block, code fences and prose around the outermost
// braces are ignored. A reply that does not parse gives `fallback`.
Json parse_json_reply(std::string_view reply, const Json& fallback);

// Turns a model reply into a summary object for the template: always an object, with `template`
// set and, for templates with sections, exactly the template's sections in its order.
Json summary_from_reply(std::string_view reply, const SummaryTemplate& tpl);

// Asks the model for a summary; the request id tags the streamed "chat-token"/"chat-done" events.
Result<Json> summarize_transcript(App& app, const std::string& request_id, const std::string& model,
                                  std::string_view transcript, std::string_view template_id);

}  // namespace harlum
