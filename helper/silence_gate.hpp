#pragma once
// Keeps long silences away from the recogniser. PocketSphinx invents words for stretches of
// digital silence (the system-audio recorder writes exact zeros whenever nothing plays), so
// quiet stretches longer than a natural pause are not passed on: what is passed is the sound
// with a short quiet margin on either side, in runs that keep their place in the stream.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace trellick {

class SilenceGate {
public:
    // Receives a run of samples worth hearing and the index of its first sample in the stream.
    using Pass = std::function<void(std::size_t at, std::span<const std::int16_t> samples)>;

    explicit SilenceGate(int rate);
    // Samples in stream order; whole 50 ms windows are judged and passed on as they fill.
    void push(std::span<const std::int16_t> samples, const Pass& pass);
    // Judges the last, partial window (for a file's end).
    void finish(const Pass& pass);

private:
    void judge(const Pass& pass);

    std::size_t window_;
    std::vector<std::int16_t> current_;  // the window being filled
    std::size_t current_at_ = 0;         // stream index of its first sample
    std::size_t quiet_windows_;          // quiet windows since the last loud one
    std::deque<std::pair<std::size_t, std::vector<std::int16_t>>> held_;  // the quiet just before now
};

// The [begin, end) sample ranges of a whole recording that the gate passes on, adjacent runs
// joined.
std::vector<std::pair<std::size_t, std::size_t>> sounding_spans(std::span<const std::int16_t> samples, int rate);

}  // namespace trellick
