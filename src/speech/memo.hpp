#pragma once
// Voice memos recorded from a note, and the waveform outline (peaks) of any WAV file.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct AudioPeaks {
    std::vector<float> peaks;  // exactly as many values as buckets (8..400), each 0.02..1
    double seconds = 0;
};

// The root mean square of the file's mono mix in `buckets` equal slices, scaled so the loudest
// is 1; slices past the end of a short file are 0.02.
Result<AudioPeaks> compute_audio_peaks(const std::filesystem::path& wav, std::size_t buckets);

}  // namespace harlum
