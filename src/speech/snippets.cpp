/*
 * Replaces spoken trigger phrases in a text by stored texts and fills placeholders such as {date}.
 * The stored list comes from the settings; triggers and spoken words both pass through
 * normalize_trigger before they are compared, so case and punctuation make no difference.
 * Expansion first tests the text as a whole, then looks for commands inside it. The
 * snippets_expand command uses the placeholder step alone and matches no trigger.
 */
#include "speech/snippets.hpp"

#include <set>

#include "base/dates.hpp"
#include "app/command.hpp"
#include "base/json.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "app/app.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

// Two shapes are accepted: a pair ["sig", "Best regards"], or an object with the strings "trigger"
// and "text". A pair must have exactly two elements; further members of an object are ignored.
std::optional<Snippet> snippet_from_json(const Json& v) {
    if (v.is_array()) {
        if (v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
        return Snippet{v[0].get<std::string>(), v[1].get<std::string>()};
    }
    if (!v.is_object()) return std::nullopt;
    auto t = v.find("trigger");
    auto x = v.find("text");
    if (t == v.end() || x == v.end() || !t->is_string() || !x->is_string()) return std::nullopt;
    return Snippet{t->get<std::string>(), x->get<std::string>()};
}

// The run of printable ASCII punctuation at the end of a word ("sig." -> ".").
std::string trailing_ascii_punctuation(std::string_view word) {
    size_t i = word.size();
    while (i > 0) {
        char c = word[i - 1];
        // Bytes of a multi-byte UTF-8 character fail this test whether char is signed or not, so
        // the scan stops there and never cuts a character.
        bool punct = c > 0x20 && c < 0x7F && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        if (!punct) break;
        --i;
    }
    return std::string(word.substr(i));
}

template <class S>
std::string join(const std::vector<S>& words, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace

std::vector<Snippet> load_snippets(App& app) {
    auto v = setting_value(app, "snippets");
    if (!v || !v->is_array()) return {};
    std::vector<Snippet> out;
    for (const auto& e : *v) {
        auto s = snippet_from_json(e);
        if (!s) return {};
        out.push_back(std::move(*s));
    }
    return out;
}

std::string normalize_trigger(std::string_view text) {
    std::u32string mapped;
    // Other characters become spaces instead of vanishing: "e-mail" gives the two words "e mail",
    // not "email".
    for (char32_t c : text::code_points(text::to_lower(text)))
        mapped.push_back(text::is_alphanumeric(c) || text::is_space(c) ? c : U' ');
    std::string out;
    auto spaced = text::from_code_points(mapped);
    for (auto w : text::split_whitespace(spaced)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::string fill_snippet_placeholders(std::string_view text, std::string_view clipboard) {
    auto now = dates::local_now();
    auto fmt = [&](const char* pattern) { return dates::format(now, pattern); };
    std::string out(text);
    text::replace_all(out, "{date}", fmt("%Y-%m-%d"));
    text::replace_all(out, "{time}", fmt("%H:%M"));
    text::replace_all(out, "{day}", fmt("%A"));
    text::replace_all(out, "{month}", fmt("%B"));
    text::replace_all(out, "{year}", fmt("%Y"));
    // The clipboard goes in last, so that a "{date}" within the copied text is not filled by this
    // call.
    text::replace_all(out, "{clipboard}", clipboard);
    return out;
}

std::string expand_snippets(const std::vector<Snippet>& snippets, std::string_view text, std::string_view clipboard) {
    auto trimmed = text::trim(text);
    if (snippets.empty() || trimmed.empty()) return std::string(text);

    // A text that is nothing but the trigger needs no command: "Sig." matches "sig" and yields the
    // stored text without the dot.
    auto spoken = normalize_trigger(trimmed);
    for (const auto& s : snippets) {
        auto t = normalize_trigger(s.trigger);
        if (t.empty()) continue;
        if (spoken == t || spoken == "insert " + t || spoken == "snippet " + t) return fill_snippet_placeholders(s.text, clipboard);
    }

    std::string working(trimmed);
    for (const auto& s : snippets) {
        auto t = normalize_trigger(s.trigger);
        if (t.empty()) continue;
        // Inside a longer text the trigger counts only after one of these words, so that ordinary
        // speech containing it stays as it was.
        for (const char* command : {"insert", "snippet"}) {
            std::string phrase = std::string(command) + " " + t;
            size_t n = text::count_words(phrase);
            auto words = text::split_whitespace(working);
            std::vector<std::string> pieces;
            bool replaced = false;
            size_t i = 0;
            while (i < words.size()) {
                // For "insert my sig" n is 3. In "please insert my sig, thanks" the window at i =
                // 1 is "insert my sig,", which normalizes to the phrase; the comma is put back
                // after the stored text and i moves on to 4.
                if (words.size() - i >= n && normalize_trigger(join(words, i, n)) == phrase) {
                    pieces.push_back(fill_snippet_placeholders(s.text, clipboard) + trailing_ascii_punctuation(words[i + n - 1]));
                    replaced = true;
                    i += n;
                } else {
                    pieces.emplace_back(words[i]);
                    ++i;
                }
            }
            // A replacement leaves single spaces between the words; without one the text keeps its
            // own spacing.
            if (replaced) working = join(pieces, 0, pieces.size());
        }
    }
    return working;
}

HARLUM_MODULE(snippets) {
    reg.command(make_command("snippets_expand", Mode::Sync, {"text"}, [](App& app, std::string text) -> Result<std::string> {
        auto clip = app.shell().clipboard_read_text();
        return fill_snippet_placeholders(text, clip ? *clip : std::string());
    }));
}

}  // namespace harlum
