/*
 * Reads sound files as blocks of float or 16-bit samples and writes 16-bit PCM WAV files. Opening
 * a reader picks one of three sources: the file through libsndfile, the same file through a view
 * that fills in missing header sizes, or, for MPEG audio, a separate decoder; the read calls hide
 * which one is in use. The whole-file helpers loop over those reads until a block comes back
 * empty. A writer starts with a blank header, counts the bytes it appends and must be finished,
 * since only then are the real sizes written.
 */
#include "media/wav.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <string>

#include "base/files.hpp"
#include "base/audio_format.hpp"
#include "base/locale.hpp"
#include "media/audio_convert.hpp"

namespace harlum {

namespace {

void put_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// Lowest byte first, as WAV headers need: 44100 (0xAC44) becomes 44 AC 00 00.
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads errno, so it must be called before anything else that could change it.
std::unexpected<Error> write_error(const std::filesystem::path& path) {
    return fail("could not write " + path.filename().string() + ": " + files::errno_text(errno));
}

}  // namespace

namespace {

// A WAV whose header sizes were never filled in is read through a view of the file in which they
// are: the four bytes at `at` read as `value`.
struct HeaderSize {
    std::int64_t at;
    std::uint32_t value;
};

// Owns the descriptor, hence no copying: two destructors would close the same one. The position is
// kept here because pread neither uses nor moves the descriptor's own offset.
struct CorrectedView {
    int fd = -1;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::vector<HeaderSize> sizes;

    CorrectedView() = default;
    CorrectedView(const CorrectedView&) = delete;
    CorrectedView& operator=(const CorrectedView&) = delete;
    ~CorrectedView() {
        if (fd >= 0) ::close(fd);
    }
};

// The top byte is widened to unsigned before shifting, as a value of 128 or more shifted by 24
// would not fit a signed int.
std::uint32_t u32le(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A short read counts as failure, so callers never look at a partly filled buffer.
bool read_at(int fd, unsigned char* out, std::size_t count, std::int64_t at) {
    return ::pread(fd, out, count, at) == static_cast<ssize_t>(count);
}

// The sizes to put in a RIFF WAV's header whose data size is 0 or 0xFFFFFFFF while samples follow
// it: the samples run to the end of the file (as far as 32-bit sizes reach). Nothing for any other file.
std::vector<HeaderSize> open_ended_sizes(int fd, std::int64_t length) {
    unsigned char head[12];
    if (!read_at(fd, head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return {};
    std::int64_t at = 12;
    // The chunks before the samples are few; a file that runs on without one is left to the reader.
    for (int chunks = 0; chunks < 64 && at + 8 <= length; ++chunks) {
        unsigned char chunk[8];
        if (!read_at(fd, chunk, sizeof chunk, at)) return {};
        std::uint32_t size = u32le(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // For a data chunk at offset 36 in a file of 1044 bytes, 1000 bytes are held: the size
            // at offset 40 becomes 1000 and the RIFF size at offset 4 becomes 1036, the file
            // length less 8. The second limit keeps that sum within 32 bits.
            std::int64_t held = std::min<std::int64_t>(length - at - 8, 0xFFFFFFFFll - at);
            if ((size != 0 && size != 0xFFFFFFFFu) || held <= 0) return {};
            return {{4, static_cast<std::uint32_t>(at + held)}, {at + 4, static_cast<std::uint32_t>(held)}};
        }
        // Chunks are padded to an even length, so one of 5 bytes takes 8 + 5 + 1 = 14. The 64-bit
        // sum cannot wrap on a huge size; it passes the end of the file and ends the loop.
        at += 8 + static_cast<std::int64_t>(size) + (size & 1);
    }
    return {};
}

CorrectedView& view_of(void* user) { return *static_cast<CorrectedView*>(user); }

SF_VIRTUAL_IO corrected_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return view_of(user).length; };
    // An offset before the start lands on 0; one past the end is kept, and reads from there return
    // nothing.
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& v = view_of(user);
        sf_count_t base = whence == SEEK_CUR ? v.position : whence == SEEK_END ? v.length : 0;
        v.position = std::max<sf_count_t>(base + offset, 0);
        return v.position;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        auto& v = view_of(user);
        auto* out = static_cast<unsigned char*>(ptr);
        sf_count_t got = 0;
        // pread may return less than was asked, so it is repeated until the request is met, the
        // file ends or an error other than an interruption occurs.
        while (got < count) {
            ssize_t n = ::pread(v.fd, out + got, static_cast<std::size_t>(count - got), v.position + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        // Replaces just those size bytes that fall inside this read, since a request may begin or
        // end in the middle of a field. With a size at offset 40, a read of 4 bytes from 38
        // changes only its last two. The position must still be the start of the read here, so it
        // is advanced afterwards.
        for (const auto& size : v.sizes)
            for (int i = 0; i < 4; ++i)
                if (std::int64_t at = size.at + i; at >= v.position && at < v.position + got)
                    out[at - v.position] = static_cast<unsigned char>(size.value >> (8 * i));
        v.position += got;
        return got;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return view_of(user).position; };
    return io;
}

}  // namespace

// After a successful open exactly one of the file and the decoder is set. The view must outlive
// the file, which reads through a raw pointer to it; being on the heap, it keeps its address.
struct WavReader::Handle {
    SNDFILE* file = nullptr;
    std::optional<DecodedAudio> decoded;
    std::unique_ptr<CorrectedView> view;

    // Runs before the members are destroyed, so the view is still there while libsndfile closes.
    ~Handle() {
        if (file) sf_close(file);
    }

    // Opens the file with the sizes its header should have had; false when it has them already.
    bool open_corrected(const std::filesystem::path& path, SF_INFO& info) {
        auto v = std::make_unique<CorrectedView>();
        v->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (v->fd < 0 || ::fstat(v->fd, &st) != 0) return false;
        v->sizes = open_ended_sizes(v->fd, st.st_size);
        if (v->sizes.empty()) return false;
        v->length = st.st_size;
        view = std::move(v);
        SF_VIRTUAL_IO io = corrected_io();
        file = sf_open_virtual(&io, SFM_READ, &info, view.get());
        // True even if libsndfile refused the corrected file; the caller sees that from the null
        // file and does not try the plain path again.
        return true;
    }
};

// Defaulted here, where Handle is complete, because destroying the owned handle needs its full
// type.
WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    // Opening a pipe would wait for a writer for ever.
    TRY_VOID(files::require_regular(path));
    TRY_VOID(files::require_present(path));
    WavReader r;
    r.handle_ = std::make_unique<Handle>();
    SF_INFO info{};
    if (!r.handle_->open_corrected(path, info)) r.handle_->file = sf_open(path.c_str(), SFM_READ, &info);
    // Covers both ways of opening. With no handle to ask, libsndfile reports the last failed open
    // through a null argument.
    if (!r.handle_->file) {
        EnglishMessages english;
        // The system's reason (no permission, a read error) says more than the sentence would.
        if (sf_error(nullptr) == SF_ERR_SYSTEM)
            return fail("could not read " + path.filename().string() + ": " + sf_strerror(nullptr));
        return fail(ErrorKind::invalid_input, std::string(audio_format::kUnreadable));
    }
    if (auto why = audio_format::implausible(info.samplerate, info.channels)) return fail(ErrorKind::invalid_input, *why);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        // The reader here stops at the length the header estimates, and its positions do not
        // follow time in a stream of varying bit rate; the decoder reads to the real end.
        sf_close(std::exchange(r.handle_->file, nullptr));
        auto decoded = TRY(DecodedAudio::open(path));
        // Decoded sound is marked as floating, which also sends read_pcm16 through read and away
        // from the null file.
        r.info_ = {decoded.channels(), decoded.sample_rate(), true};
        r.handle_->decoded.emplace(std::move(decoded));
        return r;
    }
    int sub = info.format & SF_FORMAT_SUBMASK;
    r.info_ = {info.channels, static_cast<std::uint32_t>(info.samplerate), sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE};
    // A stream written to a pipe (a FLAC whose total is 0) has no length until it is read through.
    r.length_known_ = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    r.declared_ = r.length_known_ ? info.frames : 0;
    r.seekable_ = info.seekable != 0;
    return r;
}

// Returns up to the requested number of frames, interleaved. The buffer is sized for the full
// request, then cut to what arrived, so an empty result marks the end; asking for 0 frames also
// gives an empty one.
Result<void> WavReader::read(std::vector<float>& out, std::size_t frames) {
    if (handle_->decoded) return handle_->decoded->read(out, frames);
    out.resize(frames * channels());
    sf_count_t got = frames == 0 ? 0 : sf_readf_float(handle_->file, out.data(), static_cast<sf_count_t>(frames));
    out.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels());
    return {};
}

// Each output sample is the mean of one frame: 0.5 and -0.25 give 0.125. Mono is read straight
// into the output; otherwise the member block serves as scratch space, reused between calls.
Result<void> WavReader::read_mono(std::vector<float>& out, std::size_t frames) {
    std::size_t c = channels();
    if (c == 1) return read(out, frames);
    TRY_VOID(read(block_, frames));
    out.resize(block_.size() / c);
    for (std::size_t f = 0; f < out.size(); ++f) {
        double sum = 0;
        for (std::size_t j = 0; j < c; ++j) sum += block_[f * c + j];
        out[f] = static_cast<float>(sum / static_cast<double>(c));
    }
    return {};
}

Result<void> WavReader::read_pcm16(std::vector<std::int16_t>& out, std::size_t frames) {
    // Float samples go through pcm16_from_float, so values beyond full scale are clamped and NaN
    // becomes 0.
    if (info_.floating) {
        TRY_VOID(read(block_, frames));
        out.resize(block_.size());
        std::transform(block_.begin(), block_.end(), out.begin(), pcm16_from_float);
        return {};
    }
    // Wider integer samples keep their top 16 bits.
    out.resize(frames * channels());
    sf_count_t got = frames == 0 ? 0 : sf_readf_short(handle_->file, out.data(), static_cast<sf_count_t>(frames));
    out.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * channels());
    return {};
}

// True only if the file lands on exactly the requested frame.
bool WavReader::seek(std::int64_t frame) { return handle_->file && sf_seek(handle_->file, frame, SEEK_SET) == frame; }

namespace {
constexpr std::size_t kBlockFrames = 1 << 15;
}

// Trusts the header and reads no samples; a stream of unknown length gives 0.
Result<double> wav_header_seconds(const std::filesystem::path& path) {
    auto reader = TRY(WavReader::open(path));
    return static_cast<double>(reader.declared_frames()) / reader.info().sample_rate;
}

// Measures by reading everything: 88200 frames at 44100 Hz are 2 seconds, whatever the header
// says.
Result<double> wav_seconds_read(const std::filesystem::path& path) {
    auto reader = TRY(WavReader::open(path));
    std::vector<float> block;
    std::uint64_t frames = 0;
    do {
        TRY_VOID(reader.read(block, kBlockFrames));
        frames += block.size() / reader.channels();
    } while (!block.empty());
    return static_cast<double>(frames) / reader.info().sample_rate;
}

std::int16_t pcm16_from_float(float sample) {
    // Tested first because fmin and fmax return the operand that is a number, which would turn NaN
    // into full scale.
    if (std::isnan(sample)) return 0;
    float clamped = std::fmax(-1.0f, std::fmin(1.0f, sample));
    // The cast drops the fraction, so 0.5 gives 16383; -1 gives -32767, and -32768 is never
    // produced.
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

Result<WavSamples> read_wav(const std::filesystem::path& path) {
    auto reader = TRY(WavReader::open(path));
    WavSamples out{reader.info(), {}};
    std::vector<float> block;
    do {
        TRY_VOID(reader.read(block, kBlockFrames));
        out.samples.insert(out.samples.end(), block.begin(), block.end());
    } while (!block.empty());
    return out;
}

Result<std::vector<std::int16_t>> read_wav_pcm16(const std::filesystem::path& path, WavInfo& info, std::size_t max_frames) {
    auto reader = TRY(WavReader::open(path));
    info = reader.info();
    // Grown by what is read, never sized by what the header declares.
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block;
    // The limit counts frames while the vectors count samples. With a limit of 40000 the requests
    // are for 32768 and then 7232 frames.
    for (std::size_t left = max_frames; left > 0;) {
        TRY_VOID(reader.read_pcm16(block, std::min(left, kBlockFrames)));
        if (block.empty()) break;
        out.insert(out.end(), block.begin(), block.end());
        left -= block.size() / reader.channels();
    }
    return out;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, int channels, std::uint32_t sample_rate) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail("could not create " + path.filename().string() + ": " + files::errno_text(errno));
    // From here the writer owns the file, so a failed header write closes it on return.
    WavWriter w(file, path);
    w.channels_ = channels;
    w.rate_ = sample_rate;
    // Holds the place of the header until finish knows the sizes; samples follow from byte 44.
    unsigned char header[44] = {};
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) return write_error(path);
    return w;
}

// Emptying the source leaves one owner to close the file; the moved-from writer then reports that
// it is closed.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      path_(std::move(other.path_)),
      data_bytes_(other.data_bytes_),
      channels_(other.channels_),
      rate_(other.rate_) {}

// Only closes: a writer dropped without finish leaves a file whose header is still zeros.
WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

Result<void> WavWriter::write(std::span<const std::int16_t> interleaved) {
    if (!file_) return fail("could not write " + path_.filename().string() + ": the file is closed");
    if (interleaved.empty()) return {};
    // WAV is little-endian, as is every machine we build for.
    if (std::fwrite(interleaved.data(), sizeof(std::int16_t), interleaved.size(), file_) != interleaved.size())
        return write_error(path_);
    // Counted only after the whole span was accepted, as finish takes the header sizes from this
    // total.
    data_bytes_ += interleaved.size() * sizeof(std::int16_t);
    return {};
}

Result<void> WavWriter::finish() {
    if (!file_) return fail("could not write " + path_.filename().string() + ": the file is closed");
    // The RIFF size is the data plus 36 header bytes and must fit 32 bits, so the data may be at
    // most 4294967259 bytes.
    if (data_bytes_ > 0xFFFFFFFFull - 36) return fail("the audio is too long for a WAV file");
    unsigned char h[44];
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, static_cast<std::uint32_t>(36 + data_bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, static_cast<std::uint16_t>(channels_));
    put_u32(h + 24, rate_);
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    put_u32(h + 28, rate_ * static_cast<std::uint32_t>(channels_) * 2);
    put_u16(h + 32, static_cast<std::uint16_t>(channels_ * 2));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, static_cast<std::uint32_t>(data_bytes_));
    bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    // Saved because fclose may overwrite it; the earlier failure is the one reported.
    int err = errno;
    // Closing flushes buffered samples, so a full disk may show up only here. The member is
    // cleared first, since the file must not be closed again even when fclose fails.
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
