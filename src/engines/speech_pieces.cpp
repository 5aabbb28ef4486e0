#include "engines/speech_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/log.hpp"
#include "base/temp_files.hpp"
#include "media/wav.hpp"

namespace harlum {

std::vector<size_t> quiet_cut_points(const std::vector<double>& energy, double piece_seconds) {
    const size_t frames = energy.size();
    const size_t target = std::max<size_t>(static_cast<size_t>(piece_seconds * 50), 100);
    std::vector<size_t> cuts = {0};
    size_t s = 0;
    while (frames - s > target) {
        size_t best = s + target - 10;
        double best_sum = std::numeric_limits<double>::infinity();
        for (size_t m = s + target / 2; m < s + target - 10; ++m) {
            double sum = 0;
            for (size_t k = m; k < m + 10; ++k) sum += energy[k];
            if (sum <= best_sum) {  // the later window wins a tie
                best_sum = sum;
                best = m;
            }
        }
        s = best + 5;
        cuts.push_back(s);
    }
    cuts.push_back(frames);
    return cuts;
}

std::vector<AudioPiece> cut_into_pieces(const std::filesystem::path& wav, double piece_seconds) {
    const std::vector<AudioPiece> whole = {{wav, 0, 0}};
    auto read = read_wav(wav);
    if (!read) return whole;
    const auto rate = read->info.sample_rate;
    const size_t channels = static_cast<size_t>(std::max(read->info.channels, 1));
    const auto& samples = read->samples;
    std::vector<float> mono((samples.size() + channels - 1) / channels, 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) mono[i / channels] += samples[i];
    if (channels > 1)
        for (auto& m : mono) m /= static_cast<float>(channels);

    double duration = static_cast<double>(mono.size()) / (rate == 0 ? 1.0 : static_cast<double>(rate));
    if (rate == 0 || duration <= piece_seconds + 0.5) return {{wav, 0, duration}};

    const size_t frame = std::max<size_t>(rate / 50, 1);
    std::vector<double> energy;
    for (size_t at = 0; at < mono.size(); at += frame) {
        size_t end = std::min(mono.size(), at + frame);
        double sum = 0;
        for (size_t k = at; k < end; ++k) sum += static_cast<double>(mono[k]) * mono[k];
        energy.push_back(std::sqrt(sum / static_cast<double>(end - at)));
    }
    auto cuts = quiet_cut_points(energy, piece_seconds);

    std::vector<AudioPiece> pieces;
    std::vector<std::int16_t> pcm;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        size_t from = frame * cuts[i];
        size_t to = std::min(mono.size(), frame * cuts[i + 1]);
        if (to <= from) continue;
        pcm.resize(to - from);
        std::transform(mono.begin() + static_cast<std::ptrdiff_t>(from), mono.begin() + static_cast<std::ptrdiff_t>(to),
                       pcm.begin(), pcm16_from_float);
        // Unique scratch names: two transcriptions started in the same millisecond never share a piece.
        auto file = new_scratch_file("piece", "wav");
        auto written = file ? write_wav_pcm16(file->path(), 1, rate, pcm) : Result<void>(std::unexpected(file.error()));
        if (!written) {
            log::warn("engines", "could not write a piece of {}: {}", wav.string(), written.error().message);
            // The whole input goes instead: the pieces made so far are nobody's.
            std::error_code ec;
            for (const auto& p : pieces) std::filesystem::remove(p.path, ec);
            return whole;
        }
        pieces.push_back({file->keep(), static_cast<double>(from) / rate, static_cast<double>(to - from) / rate});
    }
    return pieces;
}

}  // namespace harlum
