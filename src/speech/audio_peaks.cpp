#include "speech/audio_peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/wav.hpp"

namespace harlum {

namespace {

constexpr float kFloor = 0.02f;
constexpr std::size_t kBlockFrames = 1 << 15;
// A recording the header says is at most this long (17 minutes at 16 kHz) is read whole, as is
// one whose header does not state its length.
constexpr std::int64_t kWholeReadFrames = std::int64_t{1} << 24;
// A longer one is outlined from windows of this many frames, about this many frames in all.
constexpr std::size_t kWindowFrames = 4096;
constexpr std::size_t kSampledFrames = std::size_t{1} << 22;
// Nothing to read in the first part of the length the header declares: the header lies. Near its
// end a stream may stop a little short of it.
constexpr double kTrustedShare = 0.9;

// Sums of squares over cells of `size` samples; cells are merged in pairs when there are too
// many, so memory stays bounded whatever the length. With cells of one sample the slices are
// exact; past that a slice's edges fall within a cell and take their share of it.
class SquareCells {
public:
    void add(float sample) {
        if (fill_ == 0) sums_.push_back(0);
        sums_.back() += static_cast<double>(sample) * sample;
        ++count_;
        if (++fill_ < size_) return;
        fill_ = 0;
        if (sums_.size() < kMostCells) return;
        for (std::size_t i = 0; i < sums_.size() / 2; ++i) sums_[i] = sums_[2 * i] + sums_[2 * i + 1];
        sums_.resize(sums_.size() / 2);
        size_ *= 2;
    }
    std::uint64_t count() const { return count_; }
    // The sum of squares of the samples from `begin` up to `end`.
    double sum(std::uint64_t begin, std::uint64_t end) const {
        double total = 0;
        for (std::uint64_t cell = begin / size_; cell * size_ < end && cell < sums_.size(); ++cell) {
            std::uint64_t from = std::max(begin, cell * size_), to = std::min(end, (cell + 1) * size_);
            std::uint64_t held = std::min<std::uint64_t>(size_, count_ - cell * size_);
            if (to > from && held > 0) total += sums_[cell] * static_cast<double>(std::min(to - from, held)) / static_cast<double>(held);
        }
        return total;
    }

private:
    static constexpr std::size_t kMostCells = std::size_t{1} << 16;
    std::vector<double> sums_;
    std::uint64_t size_ = 1;
    std::uint64_t fill_ = 0;
    std::uint64_t count_ = 0;
};

// Every sample, for a recording that is short, cannot seek, or does not state its length.
Result<std::vector<float>> whole_rms(WavReader& reader, std::size_t buckets, std::uint64_t& samples,
                                     const std::function<bool()>& cancelled) {
    SquareCells cells;
    std::vector<float> block;
    do {
        if (cancelled && cancelled()) return fail(ErrorKind::cancelled, "the outline was not finished: the application is quitting");
        TRY_VOID(reader.read_mono(block, kBlockFrames));
        for (float v : block) cells.add(v);
    } while (!block.empty());
    samples = cells.count();
    std::uint64_t size = std::max<std::uint64_t>(samples / buckets, 1);
    std::vector<float> out;
    for (std::uint64_t k = 0; k < buckets && k * size < samples; ++k) {
        std::uint64_t begin = k * size, end = std::min((k + 1) * size, samples);
        out.push_back(static_cast<float>(std::sqrt(cells.sum(begin, end) / static_cast<double>(end - begin))));
    }
    return out;
}

// Windows spread evenly over each slice of the length the header declares.
Result<std::vector<float>> sampled_rms(WavReader& reader, std::size_t buckets) {
    const auto declared = static_cast<std::uint64_t>(reader.declared_frames());
    const std::uint64_t size = declared / buckets;
    const std::uint64_t windows = std::max<std::uint64_t>(kSampledFrames / kWindowFrames / buckets, 1);
    const auto trusted = static_cast<std::uint64_t>(static_cast<double>(declared) * kTrustedShare);
    std::vector<float> out, block;
    for (std::uint64_t k = 0; k < buckets; ++k) {
        double sum = 0;
        std::uint64_t count = 0;
        for (std::uint64_t w = 0; w < windows; ++w) {
            std::uint64_t at = k * size + (size - kWindowFrames) * (2 * w + 1) / (2 * windows);
            bool read = reader.seek(static_cast<std::int64_t>(at));
            if (read) TRY_VOID(reader.read_mono(block, kWindowFrames));
            if (!read || block.empty()) {
                if (at < trusted) return fail(ErrorKind::invalid_input, "this file holds less audio than its header declares");
                continue;
            }
            for (float v : block) sum += static_cast<double>(v) * v;
            count += block.size();
        }
        out.push_back(count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(count))));
    }
    return out;
}

}  // namespace

Result<AudioPeaks> compute_audio_peaks(const std::filesystem::path& wav, std::size_t requested,
                                       const std::function<bool()>& cancelled) {
    auto reader = TRY(WavReader::open(wav));
    std::size_t buckets = std::clamp<std::size_t>(requested, 8, 400);
    AudioPeaks out;
    std::uint64_t samples = 0;
    // Windows are read where the header says their time is: only when it states the length (an
    // estimate, or none, is read through) and the file can seek.
    if (reader.length_known() && reader.declared_frames() > kWholeReadFrames && reader.seekable()) {
        out.peaks = TRY(sampled_rms(reader, buckets));
        samples = static_cast<std::uint64_t>(reader.declared_frames());
    } else {
        out.peaks = TRY(whole_rms(reader, buckets, samples, cancelled));
    }
    if (!out.peaks.empty()) {
        float top = std::max(*std::max_element(out.peaks.begin(), out.peaks.end()), kFloor);
        for (float& v : out.peaks) v = std::clamp(v / top, kFloor, 1.0f);
    }
    out.peaks.resize(buckets, kFloor);
    out.seconds = static_cast<double>(samples) / reader.info().sample_rate;
    return out;
}

}  // namespace harlum
