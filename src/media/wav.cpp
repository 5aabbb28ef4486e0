#include "media/wav.hpp"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <string>

#include "base/files.hpp"
#include "base/locale.hpp"

namespace harlum {

namespace {

struct SndFile {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    ~SndFile() {
        if (handle) sf_close(handle);
    }
};

Result<void> open_for_reading(SndFile& f, const std::filesystem::path& path) {
    // Opening a pipe would wait for a writer for ever.
    TRY_VOID(files::require_regular(path));
    f.handle = sf_open(path.c_str(), SFM_READ, &f.info);
    if (!f.handle) {
        EnglishMessages english;
        return fail(std::string("could not read ") + path.filename().string() + ": " + sf_strerror(nullptr));
    }
    return {};
}

WavInfo info_of(const SF_INFO& info) {
    int sub = info.format & SF_FORMAT_SUBMASK;
    return {info.channels, static_cast<std::uint32_t>(info.samplerate),
            sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE};
}

void put_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::unexpected<Error> write_error(const std::filesystem::path& path) {
    return fail("could not write " + path.filename().string() + ": " + files::errno_text(errno));
}

}  // namespace

Result<WavSamples> read_wav(const std::filesystem::path& path) {
    SndFile f;
    TRY_VOID(open_for_reading(f, path));
    WavSamples out{info_of(f.info), {}};
    out.samples.resize(static_cast<size_t>(f.info.frames) * static_cast<size_t>(f.info.channels));
    auto got = sf_read_float(f.handle, out.samples.data(), static_cast<sf_count_t>(out.samples.size()));
    out.samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    return out;
}

Result<double> wav_header_seconds(const std::filesystem::path& path) {
    SndFile f;
    TRY_VOID(open_for_reading(f, path));
    if (f.info.samplerate <= 0 || f.info.frames < 0) return fail("could not read " + path.filename().string() + ": no sample rate");
    return static_cast<double>(f.info.frames) / f.info.samplerate;
}

std::int16_t pcm16_from_float(float sample) {
    if (std::isnan(sample)) return 0;
    float clamped = std::fmax(-1.0f, std::fmin(1.0f, sample));
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

Result<std::vector<std::int16_t>> read_wav_pcm16(const std::filesystem::path& path, WavInfo& info) {
    SndFile f;
    TRY_VOID(open_for_reading(f, path));
    info = info_of(f.info);
    size_t total = static_cast<size_t>(f.info.frames) * static_cast<size_t>(f.info.channels);
    std::vector<std::int16_t> out(total);
    sf_count_t got = 0;
    if (info.floating) {
        std::vector<float> samples(total);
        got = sf_read_float(f.handle, samples.data(), static_cast<sf_count_t>(total));
        for (sf_count_t i = 0; i < got; ++i) out[static_cast<size_t>(i)] = pcm16_from_float(samples[static_cast<size_t>(i)]);
    } else {
        // Wider integer samples keep their top 16 bits.
        got = sf_read_short(f.handle, out.data(), static_cast<sf_count_t>(total));
    }
    out.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    return out;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, int channels, std::uint32_t sample_rate) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail("could not create " + path.filename().string() + ": " + files::errno_text(errno));
    WavWriter w(file, path);
    w.channels_ = channels;
    w.rate_ = sample_rate;
    unsigned char header[44] = {};
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return write_error(path);
    return w;
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      data_bytes_(other.data_bytes_),
      channels_(other.channels_),
      rate_(other.rate_) {}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

Result<void> WavWriter::write(std::span<const std::int16_t> interleaved) {
    if (!file_) return fail("could not write " + path_.filename().string() + ": the file is closed");
    if (interleaved.empty()) return {};
    // WAV is little-endian, as is every machine we build for.
    if (std::fwrite(interleaved.data(), sizeof(std::int16_t), interleaved.size(), file_) != interleaved.size())
        return write_error(path_);
    data_bytes_ += interleaved.size() * sizeof(std::int16_t);
    return {};
}

Result<void> WavWriter::finish() {
    if (!file_) return fail("could not write " + path_.filename().string() + ": the file is closed");
    if (data_bytes_ > 0xFFFFFFFFull - 36) return fail("the audio is too long for a WAV file");
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, static_cast<std::uint32_t>(36 + data_bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, static_cast<std::uint16_t>(channels_));
    put_u32(h + 24, rate_);
    put_u32(h + 28, rate_ * static_cast<std::uint32_t>(channels_) * 2);
    put_u16(h + 32, static_cast<std::uint16_t>(channels_ * 2));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, static_cast<std::uint32_t>(data_bytes_));
    bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    int err = errno;
    bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (!ok || !closed) {
        errno = ok ? errno : err;
        return write_error(path_);
    }
    return {};
}

Result<void> write_wav_pcm16(const std::filesystem::path& path, int channels, std::uint32_t sample_rate,
                             std::span<const std::int16_t> interleaved) {
    auto w = TRY(WavWriter::create(path, channels, sample_rate));
    TRY_VOID(w.write(interleaved));
    return w.finish();
}

}  // namespace harlum
