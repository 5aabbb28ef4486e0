/*
 * Turns timed transcript texts into SRT or WebVTT. Both writers pass the list through merge_cues
 * and format each resulting cue with subtitle_timestamp, so they differ in header, numbering and
 * decimal separator. Texts are taken in the order given, since no step sorts them by start time.
 */
#include "api/subtitles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"

namespace harlum {
namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t word_count(std::string_view s) {
    size_t n = 0;
    bool in_word = false;
    for (char c : s) {
        bool space = ascii_space(c);
        if (!space && !in_word) ++n;
        in_word = !space;
    }
    return n;
}

// A cue lasts at least half a second on screen.
double cue_end(const TimedText& cue) {
    // The NaN test has to come first: std::max(NaN, 0.5) returns its first argument, and a NaN end
    // would be printed as time zero.
    double shown = std::isnan(cue.duration) ? 0.5 : std::max(cue.duration, 0.5);
    return cue.start + shown;
}

}  // namespace

std::vector<TimedText> merge_cues(const std::vector<TimedText>& texts) {
    std::vector<TimedText> cues;
    std::optional<TimedText> open;
    for (const auto& t : texts) {
        if (!open) {
            open = t;
            continue;
        }
        double gap = t.start - (open->start + open->duration);
        // The words are counted before joining, so a cue may end up longer than 6: 5 words plus 9
        // gives 14, and the next text then opens a new cue. Overlapping texts have a negative gap
        // and pass the gap test.
        if (word_count(open->text) <= 6 && gap <= 1.2) {
            open->text = std::string(text::trim(open->text + " " + t.text));
            open->duration = t.start + t.duration - open->start;
        } else {
            cues.push_back(std::move(*open));
            open = t;
        }
    }
    if (open) cues.push_back(std::move(*open));
    return cues;
}

std::string subtitle_timestamp(double seconds, std::string_view separator) {
    // Rounding the total before splitting it lets the carry reach every field: 59.9996 s becomes
    // 60000 ms and prints 00:01:00, not 60 seconds. Non-finite and negative times become zero.
    double ms_total = std::isfinite(seconds) ? std::round(seconds * 1000.0) : 0.0;
    if (ms_total < 0) ms_total = 0;
    auto ms = static_cast<std::uint64_t>(ms_total);
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, separator, ms % 1000);
}

std::string to_srt(const std::vector<TimedText>& texts) {
    std::string out;
    int number = 0;
    for (const auto& cue : merge_cues(texts)) {
        if (number > 0) out += '\n';
        out += fmt::format("{}\n{} --> {}\n{}\n", ++number, subtitle_timestamp(cue.start, ","),
                           subtitle_timestamp(cue_end(cue), ","), text::trim(cue.text));
    }
    return out;
}

std::string to_vtt(const std::vector<TimedText>& texts) {
    std::string out = "WEBVTT\n\n";
    bool first = true;
    for (const auto& cue : merge_cues(texts)) {
        if (!first) out += '\n';
        first = false;
        out += fmt::format("{} --> {}\n{}\n", subtitle_timestamp(cue.start, "."), subtitle_timestamp(cue_end(cue), "."),
                           text::trim(cue.text));
    }
    return out;
}

}  // namespace harlum
