#include "silence_gate.hpp"

#include <algorithm>
#include <cmath>

namespace trellick {
namespace {

// The core's silence level (RMS about -44 dBFS over 50 ms): a microphone's room noise stays under
// it, quiet speech rises above it.
constexpr double kSilenceLevel = 0.006 * 32768.0;
// Quiet kept after sound and before it: word edges fade below the level, and the recogniser wants
// some silence around an utterance. A pause up to twice this long passes whole.
constexpr std::size_t kMarginWindows = 6;  // 300 ms

bool loud(std::span<const std::int16_t> window) {
    if (window.empty()) return false;
    double sum = 0;
    for (auto s : window) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(window.size())) >= kSilenceLevel;
}

}  // namespace

// A recording starts as after a long silence: quiet before its first sound is held, not passed.
SilenceGate::SilenceGate(int rate) : window_(std::max(rate / 20, 1)), quiet_windows_(kMarginWindows + 1) {
    current_.reserve(window_);
}

void SilenceGate::push(std::span<const std::int16_t> samples, const Pass& pass) {
    while (!samples.empty()) {
        std::size_t take = std::min(window_ - current_.size(), samples.size());
        current_.insert(current_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (current_.size() == window_) judge(pass);
    }
}

void SilenceGate::finish(const Pass& pass) {
    if (!current_.empty()) judge(pass);
}

void SilenceGate::judge(const Pass& pass) {
    std::size_t at = current_at_;
    current_at_ += current_.size();
    if (loud(current_)) {
        for (const auto& [held_at, held] : held_) pass(held_at, held);
        held_.clear();
        quiet_windows_ = 0;
        pass(at, current_);
    } else if (++quiet_windows_ <= kMarginWindows) {
        pass(at, current_);
    } else {
        held_.emplace_back(at, current_);
        if (held_.size() > kMarginWindows) held_.pop_front();
    }
    current_.clear();
}

std::vector<std::pair<std::size_t, std::size_t>> sounding_spans(std::span<const std::int16_t> samples, int rate) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    auto add = [&](std::size_t at, std::span<const std::int16_t> run) {
        if (!spans.empty() && spans.back().second == at) spans.back().second += run.size();
        else spans.emplace_back(at, at + run.size());
    };
    SilenceGate gate(rate);
    gate.push(samples, add);
    gate.finish(add);
    return spans;
}

}  // namespace trellick
