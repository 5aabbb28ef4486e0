/*
 * Asks the language model for chapters of a time-stamped transcript and turns its free-form reply
 * into a sorted JSON array. The command sends the prompt and the shortened lines through run_chat,
 * then chapters_from_reply checks every entry and has parse_chapter_start convert its time text to
 * seconds. Entries that do not fit are dropped one by one, so a partly malformed reply still
 * yields its usable chapters. Nothing is kept between calls.
 */
#include "meetings/chapters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "app/command.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"
#include "engines/chat.hpp"
#include "meetings/summaries.hpp"

namespace harlum {
namespace {

// Lines past this many characters do not reach the model, so a long recording gets chapters for
// its beginning only.
constexpr size_t kLinesChars = 20000;
// The key names and the text form of "start" must stay in step with chapters_from_reply. The
// number of chapters and the first one at 00:00 are requested here but not checked there.
constexpr std::string_view kSystemPrompt =
    R"(You mark chapters in a recording. The input is lines of `[mm:ss] text`. Reply with JSON only: {"chapters": [{"start": "mm:ss", "title": string (2-6 words)}]}. Between 3 and 10 chapters, the first at 00:00, each at a real topic change, in order. Never invent content.)";

// A decimal floating-point number, whole text: digits with an optional point and exponent, or
// "inf"/"infinity"/"nan", with an optional sign. No hexadecimal, no white space inside.
std::optional<double> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this check "+-5" would pass as a number.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    for (char c : s)
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves v unchanged when the number is out of range, so "1e999" is given its
        // infinity here.
        v = HUGE_VAL;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace

std::optional<double> parse_chapter_start(std::string_view start) {
    auto t = text::trim(start);
    while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
    std::vector<double> pieces;
    size_t pos = 0;
    // Splits at the colons, the last piece running to the end of the text. An empty piece is not a
    // number, so "", "5:" and "1::2" are all refused.
    for (;;) {
        size_t colon = t.find(':', pos);
        auto piece = text::trim(t.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        auto v = parse_decimal(piece);
        if (!v) return std::nullopt;
        pieces.push_back(*v);
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    // The number of pieces decides the units: "[01:30]" gives 1 * 60 + 30 = 90 and "1:02:03" gives
    // 3600 + 120 + 3 = 3723. Pieces are not limited to 59, so "90:00" is 5400.
    switch (pieces.size()) {
        case 1: return pieces[0];
        case 2: return pieces[0] * 60 + pieces[1];
        case 3: return pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
        default: return std::nullopt;
    }
}

Json chapters_from_reply(std::string_view reply) {
    Json value = parse_json_reply(reply, Json{{"chapters", Json::array()}});
    struct Chapter {
        std::optional<double> start;  // nullopt: not finite
        std::string title;
    };
    std::vector<Chapter> chapters;
    if (value.is_object() && value.contains("chapters") && value["chapters"].is_array()) {
        for (const auto& c : value["chapters"]) {
            if (!c.is_object()) continue;
            auto s = c.find("start");
            auto t = c.find("title");
            // The missing keys are tested first, because the end iterator must not be
            // dereferenced. A start given as a JSON number is skipped, even though the text "90"
            // is accepted.
            if (s == c.end() || t == c.end() || !s->is_string() || !t->is_string()) continue;
            auto title = text::trim(t->get_ref<const std::string&>());
            if (title.empty()) continue;
            auto seconds = parse_chapter_start(s->get_ref<const std::string&>());
            if (!seconds) continue;
            // An infinite or NaN start keeps its chapter but loses its time. JSON has no such
            // numbers, and a NaN would break the ordering the sort relies on.
            chapters.push_back({std::isfinite(*seconds) ? seconds : std::nullopt, std::string(title)});
        }
    }
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) {
        // Two missing starts compare as equal, which keeps the ordering valid and their reply
        // order intact. Starts of 90, null and 30 come out as null, 30, 90.
        if (!a.start || !b.start) return !a.start && b.start;
        return *a.start < *b.start;
    });
    Json out = Json::array();
    for (const auto& c : chapters) out.push_back(Json{{"start", c.start ? Json(*c.start) : Json()}, {"title", c.title}});
    return out;
}

Result<Json> meeting_chapters(App& app, const std::string& request_id, const std::string& model, std::string_view lines) {
    std::vector<ChatMessage> messages{{"system", std::string(kSystemPrompt)},
                                      {"user", std::string(text::take_chars(lines, kLinesChars))}};
    // A failed chat returns its error from here, while a reply without usable chapters is a
    // success with an empty array.
    auto reply = TRY(run_chat(app, request_id, model, messages, 0.1f));
    return chapters_from_reply(reply);
}

HARLUM_MODULE(meeting_chapters) {
    reg.command(make_command("meeting_chapters", Mode::Async, {"requestId", "model", "lines"},
                             [](App& app, std::string request_id, std::string model, std::string lines) -> Result<Json> {
                                 return meeting_chapters(app, request_id, model, lines);
                             }));
}

}  // namespace harlum
