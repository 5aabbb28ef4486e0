#pragma once
// The waveform outline (peaks) of a sound file, read a block at a time.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct AudioPeaks {
    std::vector<float> peaks;  // exactly as many values as buckets (8..400), each 0.02..1
    double seconds = 0;
};

// The root mean square of the file's mono mix in `buckets` equal slices, scaled so the loudest
// is 1; slices past the end of a short file are 0.02. A long recording whose header states its
// length is outlined from windows spread over each slice, so the answer comes as quickly for three
// hours as for three minutes; one whose length is unknown or only estimated (an MP3, a FLAC
// written to a pipe) is read through to its real end, and `cancelled`, when given, is asked
// between blocks.
Result<AudioPeaks> compute_audio_peaks(const std::filesystem::path& wav, std::size_t buckets,
                                       const std::function<bool()>& cancelled = {});

}  // namespace harlum
