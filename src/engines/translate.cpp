/*
 * Translates text through the chat engine and offers this as the asynchronous command "translate".
 * A pack with the "gemmax" prompt style gets one request per line in its fixed wording; any other
 * model gets the whole text at once, under a system prompt built from the languages and the tone.
 * Both routes call run_chat with the caller's request id and return the finished text.
 */
#include "engines/translate.hpp"

#include <vector>

#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "engines/catalogue.hpp"
#include "engines/chat.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

constexpr float kTranslateTemperature = 0.2f;

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final line
// feed adds no empty line, and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Translation models of the "gemmax" style take one line per request in their own format.
Result<std::string> translate_lines(App& app, std::string_view id, std::string_view model, std::string_view text,
                                    std::string_view target, const std::optional<std::string>& source) {
    const std::string t(target);
    std::string result;
    auto lines = split_lines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            // The model sees one line at a time, so the breaks between lines are sent from here; a
            // listener that joins the deltas gets the same breaks as the result. Blank lines count
            // too: "a\n\nb" sends two.
            emit_event(app, "chat-token", Json{{"id", id}, {"delta", "\n"}});
            result += "\n";
        }
        const std::string line(lines[i]);
        // A blank line costs no request and leaves only its line break.
        if (text::trim(line).empty()) continue;
        // The prompt ends with the target's label for the model to continue. "Hallo" from German
        // to English becomes "Translate this from German to English:\nGerman: Hallo\nEnglish:".
        std::string prompt = source ? "Translate this from " + *source + " to " + t + ":\n" + *source + ": " + line + "\n" + t + ":"
                                    : "Translate this to " + t + ":\n" + line + "\n" + t + ":";
        // One failed line fails the whole translation; the lines already done are not returned.
        auto answer = TRY(run_chat(app, id, model, {ChatMessage{"user", prompt}}, kTranslateTemperature));
        result += text::trim(answer);
    }
    return result;
}

}  // namespace

// Each sentence starts with a space because translator_prompt puts it straight after a full stop.
// An unknown or empty tone adds nothing.
std::string_view tone_sentence(std::string_view tone) {
    if (tone == "technical")
        return " This is technical material: keep terminology exact and do not paraphrase terms of art.";
    if (tone == "informal")
        return " Use an informal, friendly register: address the reader casually (du, tu, t\u00fa) and keep it conversational.";
    if (tone == "business") return " This is business correspondence: keep it precise, courteous and free of slang.";
    if (tone == "literary")
        return " This is prose: keep the rhythm and voice of the original rather than translating word for word.";
    if (tone == "formal")
        return " Use a formal register: address the reader politely (Sie, vous, usted) and keep the wording professional.";
    return "";
}

std::string translator_prompt(std::string_view source, std::string_view target, std::string_view tone) {
    std::string from = source.empty() ? "the detected language" : std::string(source);
    return "You are a professional translator. Translate the user's text from " + from + " into " + std::string(target) +
           ". Preserve formatting and line breaks." + std::string(tone_sentence(tone)) +
           " Output only the translation with no commentary.";
}

Result<std::string> translate_text(App& app, std::string_view request_id, std::string_view model, std::string_view text,
                                   std::string_view target, std::optional<std::string> source,
                                   std::optional<std::string> tone) {
    // An empty source counts as none; otherwise the line prompt would name a blank language.
    if (source && source->empty()) source.reset();
    auto pack = find_pack(model);
    // A model that find_pack does not know is not refused here; it takes the general route.
    if (pack && pack->prompt == "gemmax") return translate_lines(app, request_id, model, text, target, source);
    std::vector<ChatMessage> messages{{"system", translator_prompt(source.value_or(""), target, tone.value_or(""))},
                                      {"user", std::string(text)}};
    return run_chat(app, request_id, model, std::move(messages), kTranslateTemperature);
}

// The argument names stand in the same order as the function's parameters after `app`.
HARLUM_MODULE(translate) {
    reg.setting(kTranslateTarget);
    reg.command(make_command("translate", Mode::Async, {"requestId", "model", "text", "target", "source", "tone"},
                             [](App& app, std::string request_id, std::string model, std::string text, std::string target,
                                std::optional<std::string> source, std::optional<std::string> tone) -> Result<std::string> {
                                 return translate_text(app, request_id, model, text, target, std::move(source), std::move(tone));
                             }));
}

}  // namespace harlum
