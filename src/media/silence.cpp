#include "media/silence.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/wav.hpp"

namespace harlum {
namespace {

// Sums squares over windows of `window` samples; reports whether a full window was loud.
struct WindowMeter {
    size_t window;
    size_t count = 0;
    double sum = 0;
    bool loud = false;

    void add(float sample) {
        sum += static_cast<double>(sample) * sample;
        if (++count < window) return;
        finish();
    }
    void finish() {
        if (count > 0 && std::sqrt(sum / static_cast<double>(count)) >= kSilentTakeLevel) loud = true;
        count = 0;
        sum = 0;
    }
};

size_t window_of(std::uint32_t rate) { return std::max<size_t>(rate / 20, 1); }

}  // namespace

Result<bool> file_is_silent(const std::filesystem::path& path) {
    // The application's reader: a WAV whose sizes were never filled in is read to its end, not
    // taken for an empty (silent) take.
    auto reader = TRY(WavReader::open(path));
    WindowMeter meter{window_of(reader.info().sample_rate)};
    std::vector<float> block;
    do {
        TRY_VOID(reader.read_mono(block, 4096));
        for (float v : block) {
            meter.add(v);
            if (meter.loud) return false;
        }
    } while (!block.empty());
    meter.finish();
    return !meter.loud;
}

}  // namespace harlum
