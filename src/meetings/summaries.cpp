/*
 * Asks a chat model for notes on a transcript and turns the reply into a summary object. The
 * chosen template supplies the instructions and the JSON shape for the system prompt, and
 * afterwards decides how the reply is rebuilt. A reply that is not a JSON object becomes the
 * summary text instead of an error, so only the chat run itself can make a summary fail.
 */
#include "meetings/summaries.hpp"

#include <ctime>
#include "app/command.hpp"
#include "app/registry.hpp"
#include "base/dates.hpp"
#include "base/text.hpp"
#include "engines/chat.hpp"

namespace harlum {
namespace {

// The model gets no more than this from the start of the transcript; what comes later has no part
// in the notes.
constexpr size_t kTranscriptChars = 24000;
// The prompt in shape_text() asks the model for the same words, so a section filled in here reads
// like one the model found nothing for. Change both together.
constexpr std::string_view kNotDiscussed = "Not discussed.";

// The shape is a description for the model and not valid JSON itself. A template with sections
// fixes decisions and follow-ups to empty lists, so the renderers show no blocks for them.
std::string shape_text(const SummaryTemplate& tpl) {
    if (tpl.sections.empty()) {
        return R"({"title": string, "summary": string (3-5 sentences), "decisions": [string], "actions": [{"task": string, "owner": string|null, "due": string|null (ISO date YYYY-MM-DD when a date or relative day is mentioned, else null)}], "followups": [string]})";
    }
    std::string entries;
    for (auto heading : tpl.sections) {
        if (!entries.empty()) entries += ", ";
        // The heading goes in unescaped, so a template's heading must not contain quotes or
        // backslashes.
        entries += R"({"heading": ")" + std::string(heading) + R"(", "text": string})";
    }
    return R"({"title": string, "summary": string (1-2 sentences), "sections": [)" + entries +
           R"(] (exactly these headings, in this order; write "Not discussed." when the transcript has nothing for a section), "actions": [{"task": string, "owner": string|null, "due": string|null (ISO date when stated)}], "decisions": [], "followups": []})";
}

// The prefix must not be empty: every text starts with the empty text, and the loop would never
// end.
std::string_view strip_prefix_repeated(std::string_view s, std::string_view p) {
    while (s.starts_with(p)) s.remove_prefix(p.size());
    return s;
}

// As above, an empty suffix would loop forever.
std::string_view strip_suffix_repeated(std::string_view s, std::string_view p) {
    while (s.ends_with(p)) s.remove_suffix(p.size());
    return s;
}

}  // namespace

// Built on the first call and kept until the program ends, so references into it stay valid. The
// first entry serves for unknown ids and has to stay first. An empty section list selects the free
// form with decisions and follow-ups. Headings are both sent to the model and looked for in its
// reply, so renaming one changes both sides at once.
const std::vector<SummaryTemplate>& summary_template_table() {
    static const std::vector<SummaryTemplate> table = {
        {"meeting", "Meeting minutes", {}, "Write meeting notes: summary, decisions, action items with owner and due date, follow-ups."},
        {"soap", "SOAP note (clinical)", {"Subjective", "Objective", "Assessment", "Plan"},
         "Clinical SOAP note. Subjective: the patient's complaints and history in their words. Objective: findings, vitals, "
         "measurements, results mentioned. Assessment: the clinician's interpretation and diagnoses considered. Plan: "
         "treatment, medication with dose when stated, tests ordered, follow-up. Use clinical wording; never invent findings "
         "that were not said."},
        {"soap-vet", "SOAP note (veterinary)", {"Signalment and history", "Physical exam", "Assessment", "Plan"},
         "Veterinary SOAP note. Signalment and history: species, breed, age, sex, presenting complaint and history as reported "
         "by the owner. Physical exam: findings, weight, temperature, heart and respiratory rate when stated. Assessment: "
         "differentials and the working diagnosis. Plan: treatments, medications with dose and route when stated, "
         "diagnostics, home care instructions, recheck. Never invent values."},
        {"dap", "DAP note (therapy)", {"Data", "Assessment", "Plan"},
         "Therapy progress note in DAP form. Data: what the client reported and what was observed, interventions used. "
         "Assessment: the clinician's interpretation of progress towards goals, risk when discussed. Plan: next steps, "
         "homework, next session. Neutral clinical language; no diagnosis unless stated."},
        {"birp", "BIRP note (therapy)", {"Behavior", "Intervention", "Response", "Plan"},
         "Therapy progress note in BIRP form. Behavior: the client's presentation, statements and affect. Intervention: what "
         "the therapist did. Response: how the client responded. Plan: next steps and next session. Neutral clinical "
         "language."},
        {"legal", "Legal memo", {"Matter", "Facts", "Issues", "Analysis", "Advice and next steps"},
         "Attorney work product memo from a client conversation or dictation. Matter: client and subject. Facts: as stated, "
         "with dates. Issues: the legal questions raised. Analysis: what was reasoned in the conversation, no invented law. "
         "Advice and next steps: actions, deadlines, documents to obtain."},
        {"hr", "HR investigation",
         {"Participants", "Allegations", "Account given", "Evidence mentioned", "Findings so far", "Next steps"},
         "Record of an HR investigation interview. Participants: who was present and their roles. Allegations: the matters "
         "under investigation as stated. Account given: the interviewee's account, keeping key statements as close to "
         "verbatim as possible. Evidence mentioned: documents, messages, witnesses named. Findings so far: only what the "
         "conversation itself established. Next steps: further interviews, documents to collect, deadlines. Stay strictly "
         "neutral."},
        {"interview", "Research interview", {"Participants", "Key themes", "Notable quotes", "Follow-up questions"},
         "Qualitative research interview memo. Participants and context. Key themes with a one-line explanation each. "
         "Notable quotes: verbatim, with the speaker label and timestamp when the transcript has them. Follow-up questions "
         "for the next interview."},
        {"lecture", "Lecture notes", {"Topic", "Key concepts", "Definitions", "Examples", "Questions to review"},
         "Study notes from a lecture or talk. Topic in one line. Key concepts as short bullets. Definitions exactly as given. "
         "Examples used by the speaker. Questions a student should be able to answer afterwards."},
    };
    return table;
}

// An unknown or empty id is not an error: it gives the first entry, the meeting minutes.
const SummaryTemplate& find_summary_template(std::string_view id) {
    const auto& table = summary_template_table();
    for (const auto& t : table)
        if (t.id == id) return t;
    return table.front();
}

// The instructions stay out of this list; it carries what is needed to choose a template.
Json summary_templates() {
    Json out = Json::array();
    for (const auto& t : summary_template_table()) {
        Json sections = Json::array();
        for (auto s : t.sections) sections.push_back(s);
        out.push_back(Json{{"id", t.id}, {"label", t.label}, {"sections", sections}});
    }
    return out;
}

// Today's date is there so that the model can turn a relative day such as "next Friday" into a
// date for the due field.
std::string summary_system_prompt(const SummaryTemplate& tpl, std::string_view date) {
    return "You turn transcripts into notes. " + std::string(tpl.instructions) + " Today is " + std::string(date) +
           ". Reply with JSON only, no prose, exactly this shape: " + shape_text(tpl) +
           ". Be faithful to the transcript; never invent people, values or dates.";
}

// Models often wrap their JSON in a code fence or in prose, so the text between the first "{" and
// the last "}" is taken. A reply of Sure: {"title": "A"} Done. parses as {"title": "A"}.
Json parse_json_reply(std::string_view reply, const Json& fallback) {
    std::string stripped = strip_think_block(reply);
    std::string_view t = text::trim(stripped);
    // The longer fence goes first. Otherwise the word json would be left in front of a reply
    // without braces, such as a fenced array, which would then not parse.
    t = strip_prefix_repeated(t, "```json");
    t = strip_prefix_repeated(t, "```");
    t = strip_suffix_repeated(t, "```");
    t = text::trim(t);
    size_t start = t.find('{');
    // Without braces the whole text is tried, so a bare number, string or array can still come
    // back; the caller has to check for an object.
    if (start == std::string_view::npos) start = 0;
    size_t last = t.rfind('}');
    size_t end = last == std::string_view::npos ? t.size() : last + 1;
    // In "} {" the last closing brace lies before the first opening one. The slice is then made
    // empty, since the length below would otherwise wrap to a huge number.
    if (end < start) start = end;
    auto parsed = parse_json(t.substr(start, end - start));
    return parsed ? *parsed : fallback;
}

// Answers an object in every case. For a template with sections, the list is rebuilt from the
// template's own headings, so the renderers find each of them once and in order.
Json summary_from_reply(std::string_view reply, const SummaryTemplate& tpl) {
    Json fallback{{"title", tpl.label},
                  {"summary", strip_think_block(reply)},
                  {"decisions", Json::array()},
                  {"actions", Json::array()},
                  {"followups", Json::array()}};
    Json value = parse_json_reply(reply, fallback);
    // A bare number, string or array would lose the reply in every renderer: keep the prose instead.
    if (!value.is_object()) value = fallback;
    // Set after the fallback is chosen, so both kinds of result carry it, and it replaces anything
    // the model wrote there.
    value["template"] = tpl.id;
    if (tpl.sections.empty()) return value;

    // Points into value, so value must not be changed until the loop below is done; the new list
    // is therefore built aside.
    const Json* candidates = value.contains("sections") && value["sections"].is_array() ? &value["sections"] : nullptr;
    Json rebuilt = Json::array();
    // The template leads, not the reply. If a DAP reply has Plan, Data and Mood, the result is
    // Data, Assessment with "Not discussed." and Plan, while Mood is dropped.
    for (auto heading : tpl.sections) {
        std::string body(kNotDiscussed);
        if (candidates) {
            for (const auto& c : *candidates) {
                if (!c.is_object()) continue;
                auto h = c.find("heading");
                // Only the case of ASCII letters is ignored: "plan" matches "Plan", but "Plan:"
                // does not.
                if (h == c.end() || !h->is_string() || text::ascii_lower(h->get_ref<const std::string&>()) != text::ascii_lower(heading))
                    continue;
                auto txt = c.find("text");
                // A text that is missing or of another type keeps "Not discussed."; an empty text
                // is taken as it is. The first section with the heading decides, and later ones
                // with the same heading are ignored.
                if (txt != c.end() && txt->is_string()) body = txt->get<std::string>();
                break;
            }
        }
        rebuilt.push_back(Json{{"heading", heading}, {"text", body}});
    }
    value["sections"] = std::move(rebuilt);
    return value;
}

Result<Json> summarize_transcript(App& app, const std::string& request_id, const std::string& model,
                                  std::string_view transcript, std::string_view template_id) {
    // The same template is used for the prompt and for reading the reply; with two different ones
    // the headings would not match.
    const auto& tpl = find_summary_template(template_id);
    std::vector<ChatMessage> messages{
        {"system", summary_system_prompt(tpl, dates::now_text("%Y-%m-%d (%A)"))},
        {"user", "Transcript:\n\n" + std::string(text::take_chars(transcript, kTranscriptChars))},
    };
    auto reply = TRY(run_chat(app, request_id, model, messages, 0.1f));
    return summary_from_reply(reply, tpl);
}

HARLUM_MODULE(meeting_summaries) {
    reg.command(make_command("meeting_summarize", Mode::Async, {"requestId", "model", "transcript", "template"},
                             [](App& app, std::string request_id, std::string model, std::string transcript,
                                std::optional<std::string> tpl) -> Result<Json> {
                                 // A missing template means the meeting minutes, the same entry an
                                 // unknown id ends up with.
                                 return summarize_transcript(app, request_id, model, transcript, tpl.value_or("meeting"));
                             }));
    reg.command(make_command("templates_list", Mode::Sync, {}, [](App&) -> Result<Json> { return summary_templates(); }));
}

}  // namespace harlum
