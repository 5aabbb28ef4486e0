#pragma once
// Subtitles from a transcript's segments: short neighbouring segments merge into one cue, which
// is written as SRT or WebVTT.
#include <string>
#include <string_view>
#include <vector>

namespace harlum {

struct TimedText {
    double start = 0;
    double duration = 0.5;
    std::string text;
};

// A cue of at most 6 words takes the next text when the gap to it is at most 1.2 s.
std::vector<TimedText> merge_cues(const std::vector<TimedText>& texts);
// HH:MM:SS<separator>mmm, rounded to the nearest millisecond; hours take more digits as needed.
std::string subtitle_timestamp(double seconds, std::string_view separator);
std::string to_srt(const std::vector<TimedText>& texts);
std::string to_vtt(const std::vector<TimedText>& texts);

}  // namespace harlum
