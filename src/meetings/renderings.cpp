/*
 * Builds two texts from a loosely shaped JSON summary and registers both as synchronous commands.
 * Members are looked up through helpers that answer null, an empty text or a null pointer instead
 * of failing, so the renderers never have to handle an error. Each renderer appends its blocks to
 * one string in a fixed order and leaves out blocks that have nothing to show.
 */
#include "meetings/renderings.hpp"

#include <unicode/unistr.h>

#include "app/command.hpp"
#include "app/registry.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

// member() answers by reference, so a missing member needs a null value that outlives the call.
const Json kNull;

const Json& member(const Json& obj, const char* key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// A text member, or the empty text when it is missing or not a text.
std::string text_of(const Json& obj, const char* key) {
    const auto& v = member(obj, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// The pointer leads into the caller's object and holds only while that object is unchanged.
const Json* nonempty_array(const Json& obj, const char* key) {
    const auto& v = member(obj, key);
    return v.is_array() && !v.empty() ? &v : nullptr;
}

// The fallback stands in for a missing or non-text title only; an empty title stays empty.
std::string title_or(const Json& summary, const char* fallback) {
    const auto& v = member(summary, "title");
    return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::string element_text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The heading brings its own line breaks. An element that is not a text still gets its line, as a
// bare "- ".
void bullet_block(std::string& out, const Json& summary, const char* key, const char* heading) {
    const Json* list = nonempty_array(summary, key);
    if (!list) return;
    out += heading;
    for (const auto& e : *list) out += "- " + element_text(e) + "\n";
    out += "\n";
}

// ICU maps by Unicode rules, so accented letters change too and the text can grow: "ß" becomes
// "SS".
std::string upper(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toUpper().toUTF8String(out);
    return out;
}

}  // namespace

// An action that is not an object gives just the marker. With a task "Call Ann", no owner and due
// "2025-05-02", the line without a checkbox is "- Call Ann · due 2025-05-02".
std::string action_line(const Json& action, bool checkbox) {
    std::string line = checkbox ? "- [ ] " : "- ";
    if (!action.is_object()) return line;
    line += text_of(action, "task");
    if (auto owner = text_of(action, "owner"); !owner.empty()) line += " · " + owner;
    if (auto due = text_of(action, "due"); !due.empty()) line += " · due " + due;
    return line;
}

std::string summary_to_markdown(const Json& summary, std::string_view transcript) {
    std::string out = "# " + title_or(summary, "Meeting") + "\n\n";
    const auto& sum = member(summary, "summary");
    if (sum.is_string() && !text::trim(sum.get_ref<const std::string&>()).empty())
        out += "## Summary\n\n" + sum.get<std::string>() + "\n\n";
    const auto& sections = member(summary, "sections");
    if (sections.is_array())
        for (const auto& s : sections) out += "## " + text_of(s, "heading") + "\n\n" + text_of(s, "text") + "\n\n";
    bullet_block(out, summary, "decisions", "## Decisions\n\n");
    if (const Json* actions = nonempty_array(summary, "actions")) {
        // The heading depends on sections being an array, even an empty one, and not on the
        // template's name.
        out += sections.is_array() ? "## Plan items\n\n" : "## Action items\n\n";
        for (const auto& a : *actions) out += action_line(a, true) + "\n";
        out += "\n";
    }
    bullet_block(out, summary, "followups", "## Follow-ups\n\n");
    if (const Json* marks = nonempty_array(summary, "marks")) {
        out += "## Flagged moments\n\n";
        for (const auto& m : *marks) out += "- **" + text_of(m, "at") + "** " + text_of(m, "text") + "\n";
        out += "\n";
    }
    // A transcript of blanks alone gets no heading; any other is written untrimmed.
    if (!text::trim(transcript).empty()) out += "## Transcript\n\n" + std::string(transcript) + "\n";
    return out;
}

std::string summary_to_plain_text(const Json& summary) {
    std::string out = title_or(summary, "Note") + "\n\n";
    const auto& sections = member(summary, "sections");
    const auto& sum = member(summary, "summary");
    // Here sections replace the summary text, where the markdown shows both. An empty array also
    // counts as sections, so the summary is then left out.
    if (sections.is_array()) {
        for (const auto& s : sections) out += upper(text_of(s, "heading")) + "\n" + text_of(s, "text") + "\n\n";
    } else if (sum.is_string()) {
        out += "SUMMARY\n" + sum.get<std::string>() + "\n\n";
    }
    if (const Json* actions = nonempty_array(summary, "actions")) {
        out += "PLAN ITEMS\n";
        for (const auto& a : *actions) out += action_line(a, false) + "\n";
        out += "\n";
    }
    // Each block ends in a blank line; the one after the last block is cut here.
    return std::string(text::trim_end(out));
}

HARLUM_MODULE(meeting_renderings) {
    reg.command(make_command("meeting_markdown", Mode::Sync, {"summary", "transcript"},
                             [](App&, Json summary, std::string transcript) -> Result<std::string> {
                                 return summary_to_markdown(summary, transcript);
                             }));
    reg.command(make_command("meeting_plain", Mode::Sync, {"summary"},
                             [](App&, Json summary) -> Result<std::string> { return summary_to_plain_text(summary); }));
}

}  // namespace harlum
