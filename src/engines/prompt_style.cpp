/*
 * Rewrites a chat into the single translation prompt that packs with the "gemmax" prompt style
 * take, and leaves the messages of other models as they are. apply_pack_prompt_style() gathers the
 * system texts and the last user text, then asks detect_target_language() for the language, first
 * in the system texts and then in the user text, before it falls back on the caller's default.
 */
#include "engines/prompt_style.hpp"

#include <array>

#include "base/json.hpp"
#include "engines/catalogue.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

// English must stay first: the fallback search in detect_target_language() starts at index 1 to
// skip it. The order also decides which name that search returns.
constexpr std::array<std::string_view, 40> kLanguages = {
    "English",  "German",   "French",    "Spanish",    "Italian", "Portuguese", "Dutch",   "Polish",
    "Russian",  "Ukrainian", "Czech",    "Swedish",    "Danish",  "Norwegian",  "Finnish", "Greek",
    "Turkish",  "Arabic",   "Hebrew",    "Hindi",      "Bengali", "Chinese",    "Japanese", "Korean",
    "Vietnamese", "Thai",   "Indonesian", "Malay",     "Romanian", "Hungarian", "Bulgarian", "Croatian",
    "Serbian",  "Slovak",   "Slovenian", "Catalan",    "Persian", "Urdu",       "Tagalog", "Swahili"};

}  // namespace

std::optional<std::string> detect_target_language(std::string_view text) {
    // The names are ASCII, so lowering ASCII letters alone finds the same places.
    const std::string lower = text::ascii_lower(std::string(text));
    static constexpr std::array<std::string_view, 6> kBefore = {" to ", " into ", " in ", "target: ", "->", "\u2192 "};
    std::optional<std::string_view> best;
    size_t best_pos = 0;
    for (auto name : kLanguages) {
        const std::string lname = text::ascii_lower(std::string(name));
        for (auto before : kBefore) {
            // The place is that of the cue, at its first occurrence with this name. In "answer in
            // English, translate to Dutch", " in english" is at 6 and " to dutch" at 28, so Dutch
            // wins.
            auto pos = lower.find(std::string(before) + lname);
            // Ties keep the earlier candidate: only a strictly later place wins.
            if (pos != std::string::npos && (!best || pos > best_pos)) {
                best = name;
                best_pos = pos;
            }
        }
    }
    if (best) return std::string(*best);
    // With no cue, a bare name will do, taken in table order: "French or German" gives German.
    // English alone gives no answer here.
    for (size_t i = 1; i < kLanguages.size(); ++i)
        if (lower.find(text::ascii_lower(std::string(kLanguages[i]))) != std::string::npos) return std::string(kLanguages[i]);
    return std::nullopt;
}

Json apply_pack_prompt_style(std::string_view model, const Json& messages, std::string_view default_target) {
    auto pack = find_pack(model);
    if (!pack || pack->prompt != "gemmax" || !messages.is_array()) return messages;

    std::string system_texts;
    bool has_system = false;
    std::string user_text;
    for (const auto& m : messages) {
        if (!m.is_object()) continue;
        auto role = json_string(m, "role");
        auto content = m.find("content");
        bool text = content != m.end() && content->is_string();
        if (role == "system" && text) {
            if (has_system) system_texts += "\n";
            system_texts += content->get<std::string>();
            has_system = true;
        } else if (role == "user") {
            // The last user message wins, and one whose content is not a string resets the text to
            // empty. Messages of other roles are not carried into the prompt.
            user_text = text ? content->get<std::string>() : std::string();
        }
    }
    auto trimmed = text::trim(user_text);
    // The text already has the prompt's shape, so wrapping it again would nest one instruction in
    // another.
    if (!has_system && user_text.size() >= 14 && user_text.starts_with("Translate this") && trimmed.ends_with(":"))
        return messages;

    auto target = detect_target_language(system_texts);
    if (!target) target = detect_target_language(user_text);
    std::string name = target ? *target : std::string(default_target);
    // "Hallo" with the target English gives three lines: "Translate this to English:", "Hallo" and
    // "English:".
    return Json::array({Json{{"role", "user"},
                             {"content", "Translate this to " + name + ":\n" + std::string(trimmed) + "\n" + name + ":"}}});
}

}  // namespace harlum
