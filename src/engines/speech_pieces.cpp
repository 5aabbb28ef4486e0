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

namespace {

constexpr size_t kBlockFrames = 1 << 15;

// The root mean square of each 20 ms frame of the mono mix, and the number of mono samples.
Result<std::vector<double>> frame_energy(WavReader& reader, size_t frame, size_t& samples) {
    std::vector<double> energy;
    std::vector<float> block;
    double sum = 0;
    size_t in_frame = 0;
    samples = 0;
    do {
        TRY_VOID(reader.read_mono(block, kBlockFrames));
        for (float v : block) {
            sum += static_cast<double>(v) * v;
            if (++in_frame < frame) continue;
            energy.push_back(std::sqrt(sum / static_cast<double>(in_frame)));
            sum = 0;
            in_frame = 0;
        }
        samples += block.size();
    } while (!block.empty());
    if (in_frame > 0) energy.push_back(std::sqrt(sum / static_cast<double>(in_frame)));
    return energy;
}

// Writes the mono samples from `from` up to `to`, reading on from where the reader stands.
Result<void> write_piece(WavReader& reader, const std::filesystem::path& path, size_t from, size_t to) {
    auto writer = TRY(WavWriter::create(path, 1, reader.info().sample_rate));
    std::vector<float> block;
    std::vector<std::int16_t> pcm;
    for (size_t at = from; at < to;) {
        TRY_VOID(reader.read_mono(block, std::min(kBlockFrames, to - at)));
        if (block.empty()) break;
        pcm.resize(block.size());
        std::transform(block.begin(), block.end(), pcm.begin(), pcm16_from_float);
        TRY_VOID(writer.write(pcm));
        at += block.size();
    }
    return writer.finish();
}

}  // namespace

// Two passes over the file, a block at a time: one for the quiet points, one to write the pieces.
std::vector<AudioPiece> cut_into_pieces(const std::filesystem::path& wav, double piece_seconds) {
    const std::vector<AudioPiece> whole = {{wav, 0, 0}};
    auto reader = WavReader::open(wav);
    if (!reader) return whole;
    const auto rate = reader->info().sample_rate;
    const size_t frame = std::max<size_t>(rate / 50, 1);
    size_t samples = 0;
    auto energy = frame_energy(*reader, frame, samples);
    if (!energy) return whole;

    double duration = static_cast<double>(samples) / static_cast<double>(rate);
    if (duration <= piece_seconds + 0.5) return {{wav, 0, duration}};
    auto cuts = quiet_cut_points(*energy, piece_seconds);
    if (!reader->seek(0)) return whole;

    std::vector<AudioPiece> pieces;
    size_t at = 0;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        size_t from = frame * cuts[i];
        size_t to = std::min(samples, frame * cuts[i + 1]);
        if (to <= from) continue;
        // Unique scratch names: two transcriptions started in the same millisecond never share a piece.
        auto file = new_scratch_file("piece", "wav");
        auto written = !file ? Result<void>(std::unexpected(file.error()))
                       : from != at && !reader->seek(static_cast<std::int64_t>(from)) ? fail("could not seek in " + wav.filename().string())
                                                                                     : write_piece(*reader, file->path(), from, to);
        if (!written) {
            log::warn("engines", "could not write a piece of {}: {}", wav.string(), written.error().message);
            // The whole input goes instead: the pieces made so far are nobody's.
            std::error_code ec;
            for (const auto& p : pieces) std::filesystem::remove(p.path, ec);
            return whole;
        }
        at = to;
        pieces.push_back({file->keep(), static_cast<double>(from) / rate, static_cast<double>(to - from) / rate});
    }
    return pieces;
}

}  // namespace harlum
