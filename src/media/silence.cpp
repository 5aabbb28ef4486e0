#include "media/silence.hpp"

#include <sndfile.h>

#include "base/files.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/locale.hpp"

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
    TRY_VOID(files::require_regular(path));
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) {
        EnglishMessages english;
        return fail("could not read " + path.string() + ": " + sf_strerror(nullptr));
    }
    int channels = std::max(info.channels, 1);
    WindowMeter meter{window_of(static_cast<std::uint32_t>(std::max(info.samplerate, 1)))};
    std::vector<float> block(4096 * static_cast<size_t>(channels));
    for (;;) {
        sf_count_t frames = sf_readf_float(file.get(), block.data(), 4096);
        if (frames <= 0) break;
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += block[static_cast<size_t>(f) * channels + c];
            meter.add(sum / static_cast<float>(channels));
            if (meter.loud) return false;
        }
    }
    meter.finish();
    return !meter.loud;
}

}  // namespace harlum
