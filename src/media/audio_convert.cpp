/*
 * Turns sound files that FFmpeg can read into 16-bit WAV files, or into blocks of float samples
 * handed out on request. Both routes reach FFmpeg through the function pointers in ff, which stay
 * null until load_ffmpeg has succeeded, so it must run before anything here that holds FFmpeg data
 * is made. A Converter pushes a whole file through in one go: packets, decoded frames, resampled
 * samples, WAV writer. DecodedAudio works the other way round, decoding further only while a read
 * still lacks samples. The plain-WAV step at the end uses no FFmpeg; it rewrites a WAV file in
 * place when its header is not the simplest PCM form.
 */
#include "media/audio_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <dlfcn.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/out_of_memory.hpp"
#include "base/audio_format.hpp"
#include "base/files.hpp"
#include "base/locale.hpp"
#include "media/wav.hpp"

namespace harlum {

namespace {

// FFmpeg is loaded on the first decoding, not at start-up: its libraries bring well over a
// hundred shared libraries with them, which every run of the program would otherwise map and
// relocate. The names carry the major versions of the headers, so the layout of the structures
// used here matches.
#define HARLUM_FFMPEG_CALLS(X) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, avformat_close_input) \
    X(avformat, av_find_best_stream) \
    X(avformat, av_read_frame) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_unref) \
    X(avutil, av_strerror) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) \
    X(avutil, av_frame_unref) \
    X(avutil, av_log_set_level) \
    X(avutil, av_channel_layout_default) \
    X(avutil, av_channel_layout_copy) \
    X(avutil, av_channel_layout_uninit) \
    X(swresample, swr_alloc_set_opts2) \
    X(swresample, swr_init) \
    X(swresample, swr_free) \
    X(swresample, swr_get_out_samples) \
    X(swresample, swr_convert)

namespace ff {
// The one list is expanded twice: here into a null pointer per function, typed from the FFmpeg
// headers, and in load_ffmpeg into the lookup that fills it. A new FFmpeg call therefore needs
// just a line in the list, under the library that exports it.
#define HARLUM_FFMPEG_POINTER(lib, fn) decltype(&::fn) fn = nullptr;
HARLUM_FFMPEG_CALLS(HARLUM_FFMPEG_POINTER)
#undef HARLUM_FFMPEG_POINTER
}  // namespace ff

// The work sits in the initialiser of a static, so it runs once even when several threads decode
// first at the same moment. A failure is kept as well: later calls get the same error without
// another try. The library handles are not closed, which keeps the pointers valid for the rest of
// the process.
Result<void> load_ffmpeg() {
    static const Result<void> loaded = []() -> Result<void> {
        auto open = [](const char* name, int major) -> void* {
            return dlopen(("lib" + std::string(name) + ".so." + std::to_string(major)).c_str(), RTLD_NOW | RTLD_LOCAL);
        };
        // Each library is opened only if the one before it was, so the last handle is null
        // whenever one of them failed. That makes the single check below enough, and dlerror()
        // then still tells of the open that failed.
        void* avutil = open("avutil", LIBAVUTIL_VERSION_MAJOR);
        void* avcodec = avutil ? open("avcodec", LIBAVCODEC_VERSION_MAJOR) : nullptr;
        void* avformat = avcodec ? open("avformat", LIBAVFORMAT_VERSION_MAJOR) : nullptr;
        void* swresample = avformat ? open("swresample", LIBSWRESAMPLE_VERSION_MAJOR) : nullptr;
        if (!swresample) return fail(std::string("audio decoding is not available: ") + dlerror());
// The first argument is pasted as the local variable of that name, so the handles above must be
// called exactly what the list calls the libraries.
#define HARLUM_FFMPEG_SYMBOL(lib, fn)                                        \
    ff::fn = reinterpret_cast<decltype(ff::fn)>(dlsym(lib, #fn));            \
    if (!ff::fn) return fail("audio decoding is not available: the FFmpeg libraries lack " #fn);
        HARLUM_FFMPEG_CALLS(HARLUM_FFMPEG_SYMBOL)
#undef HARLUM_FFMPEG_SYMBOL
        return {};
    }();
    return loaded;
}

// The EnglishMessages object has to live across the call: for system error codes av_strerror falls
// back on the C library's text, which follows the locale. Needs the loaded libraries, like
// everything that goes through ff.
std::string av_error(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
    EnglishMessages english;
    ff::av_strerror(code, buf.data(), buf.size());
    return buf.data();
}

// FFmpeg's free functions take the address of a pointer and null it; here that is only the
// deleter's own copy. A unique_ptr does not call its deleter for null, so an empty one never
// reaches ff.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { ff::avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { ff::swr_free(&s); }
};

// Carries one conversion from input to output. The resampler is made when the first frame arrives,
// because the decoded frame, and not the file's header, tells the real sample format and layout; a
// missing resampler at the end therefore means that no sound was decoded.
class Converter {
public:
    Converter(std::uint32_t rate, std::optional<std::uint8_t> channels) : rate_(rate), channels_(channels) {}
    // Calls into FFmpeg even when run was not reached, so a Converter may only be made after
    // load_ffmpeg has succeeded.
    ~Converter() { ff::av_channel_layout_uninit(&out_layout_); }

    Result<void> run(const std::filesystem::path& input, const std::filesystem::path& output) {
        AVFormatContext* raw = nullptr;
        // On failure avformat_open_input frees the context itself and leaves the pointer null, so
        // returning before the unique_ptr takes over leaks nothing.
        if (int rc = ff::avformat_open_input(&raw, input.c_str(), nullptr, nullptr); rc < 0) return open_failure(rc);
        std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
        if (int rc = ff::avformat_find_stream_info(format.get(), nullptr); rc < 0) return open_failure(rc);
        const AVCodec* codec = nullptr;
        int stream = ff::av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return unreadable();
        // Checked before anything is decoded: a rate no recording has would expand a small file
        // into hours of samples, and a decoder refuses a channel count past its own limit with
        // a bare "Invalid argument".
        const AVCodecParameters* params = format->streams[stream]->codecpar;
        if (auto why = audio_format::implausible(params->sample_rate, params->ch_layout.nb_channels))
            return fail(ErrorKind::invalid_input, *why);
        decoder_.reset(ff::avcodec_alloc_context3(codec));
        if (!decoder_) return fail_out_of_memory();
        if (int rc = ff::avcodec_parameters_to_context(decoder_.get(), params); rc < 0) return open_failure(rc);
        if (int rc = ff::avcodec_open2(decoder_.get(), codec, nullptr); rc < 0) return open_failure(rc);

        // Created only now, so that an input refused by the checks above leaves the output path
        // alone. The 0 stands in for the channel count until open_resampler sets it, which happens
        // before the first samples are written.
        auto writer = TRY(WavWriter::create(output, 0, rate_));
        writer_ = &writer;
        std::unique_ptr<AVPacket, PacketFree> packet(ff::av_packet_alloc());
        frame_.reset(ff::av_frame_alloc());
        if (!packet || !frame_) return fail_out_of_memory();
        int rc = 0;
        while ((rc = ff::av_read_frame(format.get(), packet.get())) >= 0) {
            // Packets of other streams, such as a cover picture, are dropped. The result is held
            // back until the packet is released, as TRY_VOID may leave the function.
            Result<void> sent = packet->stream_index == stream ? decode(packet.get()) : Result<void>{};
            ff::av_packet_unref(packet.get());
            TRY_VOID(sent);
        }
        // Here only a regular end of file counts as the end; another read error fails the whole
        // conversion, unlike in DecodedAudio, which keeps what came before it.
        if (rc != AVERROR_EOF) return fail(av_error(rc));
        // The null packet makes the decoder give up the frames it still holds. They must pass
        // through the resampler before drain empties that in turn, or the last samples would be
        // lost or out of order.
        TRY_VOID(decode(nullptr));
        TRY_VOID(drain());
        if (!resampler_) return unreadable();
        return writer.finish();
    }

private:
    Result<void> decode(AVPacket* packet) {
        int rc = ff::avcodec_send_packet(decoder_.get(), packet);
        // A damaged packet is skipped, as the command-line tool does.
        if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR_EOF) return fail(av_error(rc));
        // One packet can yield no frame or several, so frames are taken until the decoder wants
        // more input (EAGAIN) or is finished (EOF); both are normal ends of this loop.
        while ((rc = ff::avcodec_receive_frame(decoder_.get(), frame_.get())) >= 0) {
            auto done = resample(frame_.get());
            ff::av_frame_unref(frame_.get());
            TRY_VOID(done);
        }
        if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) return fail(av_error(rc));
        return {};
    }

    static std::unexpected<Error> unreadable() { return fail(ErrorKind::invalid_input, std::string(audio_format::kUnreadable)); }

    // The system's reasons for not reading a file are told as they are; every other reason
    // means the file is not sound we can read.
    static std::unexpected<Error> open_failure(int rc) {
        if (rc == AVERROR(ENOMEM)) return fail_out_of_memory();
        if (rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EIO) || rc == AVERROR(EISDIR))
            return fail(av_error(rc));
        return unreadable();
    }

    Result<void> open_resampler(const AVFrame* frame) {
        // A stream may change its format midway; the new one is held to the same bounds.
        if (auto why = audio_format::implausible(frame->sample_rate, frame->ch_layout.nb_channels))
            return fail(ErrorKind::invalid_input, *why);
        // A layout can own memory, so this one is a copy of our own and is released below once the
        // resampler has been given it. A frame that knows only its channel count gets FFmpeg's
        // usual layout for that count: 2 becomes stereo, and 0 is taken as 1, mono.
        AVChannelLayout in_layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            ff::av_channel_layout_default(&in_layout, std::max(frame->ch_layout.nb_channels, 1));
        else
            ff::av_channel_layout_copy(&in_layout, &frame->ch_layout);
        // A requested count makes the resampler mix to it, so 1 turns stereo into mono; without a
        // request the layout of the source is kept.
        if (channels_) {
            if (*channels_ == 0) return fail("the channel count must be at least 1");
            ff::av_channel_layout_default(&out_layout_, *channels_);
        } else {
            ff::av_channel_layout_copy(&out_layout_, &in_layout);
        }
        SwrContext* swr = nullptr;
        int rc = ff::swr_alloc_set_opts2(&swr, &out_layout_, AV_SAMPLE_FMT_S16, static_cast<int>(rate_), &in_layout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        // Released before the result is looked at, so the failing path frees it too.
        ff::av_channel_layout_uninit(&in_layout);
        if (rc < 0) return fail(av_error(rc));
        // Owned before swr_init, so a failed initialisation still frees the context.
        resampler_.reset(swr);
        if (rc = ff::swr_init(swr); rc < 0) return fail(av_error(rc));
        writer_->set_channels(out_layout_.nb_channels);
        return {};
    }

    Result<void> resample(const AVFrame* frame) {
        if (!resampler_) TRY_VOID(open_resampler(frame));
        // An upper bound per channel that includes samples the resampler has kept back. For 1024
        // samples at 48000 Hz and an output of 16000 Hz it must be at least 342 (1024 / 3, rounded
        // up), and more when some are waiting.
        int room = ff::swr_get_out_samples(resampler_.get(), frame->nb_samples);
        return convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, room);
    }

    // Resampling keeps a few samples back to filter across frame borders; converting with null
    // input brings them out.
    Result<void> drain() {
        if (!resampler_) return {};
        return convert(nullptr, 0, ff::swr_get_out_samples(resampler_.get(), 0));
    }

    // Counts are per channel, while the buffer is interleaved, so one output pointer serves all
    // channels. With a room of 400 and stereo the buffer holds 800 values; if 341 come out, only
    // the first 682 are written. The buffer is reused between calls, so what lies beyond them is
    // stale.
    Result<void> convert(const uint8_t** in, int in_samples, int room) {
        if (room <= 0) return {};
        buffer_.resize(static_cast<size_t>(room) * static_cast<size_t>(out_layout_.nb_channels));
        uint8_t* out = reinterpret_cast<uint8_t*>(buffer_.data());
        int got = ff::swr_convert(resampler_.get(), &out, room, in, in_samples);
        if (got < 0) return fail(av_error(got));
        return writer_->write(std::span(buffer_.data(), static_cast<size_t>(got) * out_layout_.nb_channels));
    }

    std::uint32_t rate_;
    // Empty keeps the channels of the source; 0 is refused in open_resampler.
    std::optional<std::uint8_t> channels_;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<SwrContext, SwrFree> resampler_;
    // Starts zeroed, which is a valid empty layout, so the destructor may release it even if no
    // frame ever came.
    AVChannelLayout out_layout_{};
    // Borrowed: points at the writer that lives inside run, and is valid only while run is going.
    WavWriter* writer_ = nullptr;
    std::vector<std::int16_t> buffer_;
};

// The top byte is widened to unsigned first, since shifting a value of 128 or more by 24 would not
// fit a signed int. The bytes 16, 0, 0, 0 give 16.
std::uint32_t u32le(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Result<void> convert_to_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                            std::uint32_t rate, std::optional<std::uint8_t> channels) {
    // Opening a pipe would wait for a writer for ever.
    TRY_VOID(files::require_regular(input));
    // Must come before the Converter, whose destructor already calls through ff.
    TRY_VOID(load_ffmpeg());
    // The level belongs to the whole process, so it and the one set in DecodedAudio::open replace
    // each other; the latest call counts.
    ff::av_log_set_level(AV_LOG_ERROR);
    Converter converter(rate, channels);
    return converter.run(input, output);
}

// The decoding pipeline behind DecodedAudio, run on demand: pump fetches a frame, take matches the
// resampler to it, and convert appends the result to `pending`. Output rate and channel count are
// fixed when the file is opened, so everything in `pending` has one format even if the stream
// changes its own.
struct DecodedAudio::State {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    AVChannelLayout out_layout{};
    int stream = -1;
    int channels = 0;
    std::uint32_t rate = 0;
    // The input format the resampler was made for; a stream may change it midway.
    int in_rate = 0, in_format = -1, in_channels = 0;
    // `flushing`: the input is used up and the decoder is giving out its last frames. `ended`: the
    // resampler has been emptied too, and nothing more will be added to `pending`. Neither goes
    // back to false.
    bool flushing = false, ended = false;
    std::vector<float> pending;  // converted samples not handed out yet, from `taken` on
    std::size_t taken = 0;

    ~State() { ff::av_channel_layout_uninit(&out_layout); }

    Result<void> open_resampler(const AVFrame& in) {
        if (auto why = audio_format::implausible(in.sample_rate, in.ch_layout.nb_channels))
            return fail(ErrorKind::invalid_input, *why);
        AVChannelLayout in_layout{};
        if (in.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in.ch_layout.nb_channels == 0)
            ff::av_channel_layout_default(&in_layout, std::max(in.ch_layout.nb_channels, 1));
        else
            ff::av_channel_layout_copy(&in_layout, &in.ch_layout);
        SwrContext* swr = nullptr;
        int rc = ff::swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &in_layout,
                                         static_cast<AVSampleFormat>(in.format), in.sample_rate, 0, nullptr);
        ff::av_channel_layout_uninit(&in_layout);
        if (rc < 0) return fail(av_error(rc));
        resampler.reset(swr);
        if (rc = ff::swr_init(swr); rc < 0) return fail(av_error(rc));
        // Remembered as the frame stated them, before any default layout was filled in, because
        // take compares them with the raw values of the next frame.
        in_rate = in.sample_rate;
        in_format = in.format;
        in_channels = in.ch_layout.nb_channels;
        return {};
    }

    // Grows `pending` by the most that can come, then cuts it back to what did. With 200 floats
    // waiting, stereo and a room of 1100 it grows to 2400; if 1024 samples per channel come out,
    // 2248 remain. On an error it returns to 200, so no unwritten values are handed out.
    Result<void> convert(const uint8_t** in, int in_samples) {
        int room = ff::swr_get_out_samples(resampler.get(), in_samples);
        if (room <= 0) return {};
        std::size_t at = pending.size();
        pending.resize(at + static_cast<std::size_t>(room) * static_cast<std::size_t>(channels));
        uint8_t* out = reinterpret_cast<uint8_t*>(pending.data() + at);
        int got = ff::swr_convert(resampler.get(), &out, room, in, in_samples);
        pending.resize(at + static_cast<std::size_t>(std::max(got, 0)) * static_cast<std::size_t>(channels));
        if (got < 0) return fail(av_error(got));
        return {};
    }

    Result<void> take(const AVFrame& in) {
        if (!resampler || in.sample_rate != in_rate || in.format != in_format || in.ch_layout.nb_channels != in_channels) {
            // The old resampler still holds the end of the sound before the change; it is emptied
            // first so that those samples stay ahead of the new ones.
            if (resampler) TRY_VOID(convert(nullptr, 0));
            TRY_VOID(open_resampler(in));
        }
        return convert(const_cast<const uint8_t**>(in.extended_data), in.nb_samples);
    }

    // Decodes until more samples are pending or the stream has ended.
    Result<void> pump() {
        // Asks the decoder for a frame first and feeds it a packet only when it has none. It
        // returns after each frame, so `pending` grows by little at a time; a frame may add no
        // samples at all, which is why read calls this in a loop.
        while (!ended) {
            int rc = ff::avcodec_receive_frame(decoder.get(), frame.get());
            if (rc >= 0) {
                auto done = take(*frame);
                ff::av_frame_unref(frame.get());
                return done;
            }
            if (rc == AVERROR(ENOMEM)) return fail_out_of_memory();
            // A damaged frame is passed over; a decoder with nothing more after the flush is done.
            if (rc == AVERROR_EOF || (flushing && rc != AVERROR_INVALIDDATA)) {
                // The last step of the stream: what the resampler kept back is added before
                // `ended` stops all further pumping. Without a single decoded frame there is no
                // resampler and nothing to add.
                if (resampler) TRY_VOID(convert(nullptr, 0));
                ended = true;
                return {};
            }
            // No packet may follow the null one, so from then on only the decoder is asked.
            if (flushing) continue;
            rc = ff::av_read_frame(format.get(), packet.get());
            if (rc == AVERROR(ENOMEM)) return fail_out_of_memory();
            // A failing disk is reported, not taken for the end of the recording as other read
            // errors are.
            if (rc == AVERROR(EIO)) return fail(av_error(rc));
            if (rc < 0) {
                // The end of the file, or a damaged tail: what came before it is the recording.
                ff::avcodec_send_packet(decoder.get(), nullptr);
                flushing = true;
                continue;
            }
            // For a packet of another stream rc keeps the value of the successful read. Of the
            // decoder's answers only lack of memory stops the work; a packet it rejects is passed
            // over.
            if (packet->stream_index == stream) rc = ff::avcodec_send_packet(decoder.get(), packet.get());
            ff::av_packet_unref(packet.get());
            if (rc == AVERROR(ENOMEM)) return fail_out_of_memory();
        }
        return {};
    }
};

// Defaulted here because destroying the state needs State to be complete. A moved-from object has
// no State left, so its other methods must not be called.
DecodedAudio::DecodedAudio(DecodedAudio&&) noexcept = default;
DecodedAudio& DecodedAudio::operator=(DecodedAudio&&) noexcept = default;
DecodedAudio::~DecodedAudio() = default;

int DecodedAudio::channels() const { return state_->channels; }
std::uint32_t DecodedAudio::sample_rate() const { return state_->rate; }

Result<DecodedAudio> DecodedAudio::open(const std::filesystem::path& path) {
    TRY_VOID(files::require_regular(path));
    TRY_VOID(load_ffmpeg());
    ff::av_log_set_level(AV_LOG_QUIET);
    DecodedAudio out;
    // Comes after load_ffmpeg because State's destructor calls through ff, also when one of the
    // checks below refuses the file.
    out.state_ = std::make_unique<State>();
    State& s = *out.state_;
    AVFormatContext* raw = nullptr;
    auto refused = [](int rc) -> std::unexpected<Error> {
        if (rc == AVERROR(ENOMEM)) return fail_out_of_memory();
        if (rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EIO) || rc == AVERROR(EISDIR))
            return fail(av_error(rc));
        return fail(ErrorKind::invalid_input, std::string(audio_format::kUnreadable));
    };
    if (int rc = ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0) return refused(rc);
    // From here the State owns the context; `raw` is only a shorter name for it.
    s.format.reset(raw);
    if (int rc = ff::avformat_find_stream_info(raw, nullptr); rc < 0) return refused(rc);
    const AVCodec* codec = nullptr;
    s.stream = ff::av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s.stream < 0 || !codec) return refused(AVERROR_INVALIDDATA);
    const AVCodecParameters* params = raw->streams[s.stream]->codecpar;
    if (auto why = audio_format::implausible(params->sample_rate, params->ch_layout.nb_channels))
        return fail(ErrorKind::invalid_input, *why);
    // The file's own rate and channel count become the output format for good; only the sample
    // type is changed, to float.
    s.rate = static_cast<std::uint32_t>(params->sample_rate);
    s.channels = params->ch_layout.nb_channels;
    ff::av_channel_layout_default(&s.out_layout, s.channels);
    s.decoder.reset(ff::avcodec_alloc_context3(codec));
    if (!s.decoder) return fail_out_of_memory();
    if (int rc = ff::avcodec_parameters_to_context(s.decoder.get(), params); rc < 0) return refused(rc);
    if (int rc = ff::avcodec_open2(s.decoder.get(), codec, nullptr); rc < 0) return refused(rc);
    s.packet.reset(ff::av_packet_alloc());
    s.frame.reset(ff::av_frame_alloc());
    if (!s.packet || !s.frame) return fail_out_of_memory();
    return out;
}

// Replaces `out` with up to `frames` interleaved frames; fewer come only at the end of the stream,
// and an empty block means it is over. For 1000 stereo frames 2000 values are wanted: with 2600
// pending, 2000 go out, and as that is more than half, they are erased and 600 stay for the next
// call.
Result<void> DecodedAudio::read(std::vector<float>& out, std::size_t frames) {
    State& s = *state_;
    const std::size_t want = frames * static_cast<std::size_t>(s.channels);
    while (s.pending.size() - s.taken < want && !s.ended) TRY_VOID(s.pump());
    std::size_t n = std::min(want, s.pending.size() - s.taken);
    out.assign(s.pending.begin() + static_cast<std::ptrdiff_t>(s.taken), s.pending.begin() + static_cast<std::ptrdiff_t>(s.taken + n));
    s.taken += n;
    // What was handed out goes, so the buffer holds about one block whatever the length.
    if (s.taken > s.pending.size() / 2) {
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.taken));
        s.taken = 0;
    }
    return {};
}

// Leaves the file alone when it already has the plain form, and otherwise copies its samples into
// a new 16-bit file that takes its place.
Result<void> ensure_plain_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("could not open " + path.filename().string());
    unsigned char head[22] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file shorter than the 22 bytes sets only the end and fail flags, not bad(), so it passes
    // here and is judged by its length below.
    if (in.bad()) return fail("could not read " + path.filename().string());
    auto got = in.gcount();
    in.close();
    if (got < 20) return {};
    bool plain_size = u32le(head + 16) == 16;
    // A plain header has a format chunk of 16 bytes and the format tag 1, PCM. An extensible
    // header, with a chunk of 40 bytes, goes on to be rewritten. With 20 or 21 bytes read the tag
    // is incomplete, and the size alone decides.
    if (got < 22 ? plain_size : plain_size && (head[20] | (head[21] << 8)) == 1) return {};

    auto reader = TRY(WavReader::open(path));
    auto plain = path;
    // "take.wav" gives "take.plain.wav" in the same folder, so the rename below stays within one
    // file system and replaces the original in a single step.
    plain.replace_extension("plain.wav");
    {
        auto writer = TRY(WavWriter::create(plain, reader.info().channels, reader.info().sample_rate));
        std::vector<std::int16_t> block;
        // The end shows as an empty block, which is still passed to the writer once before the
        // loop stops.
        do {
            TRY_VOID(reader.read_pcm16(block, 1 << 15));
            TRY_VOID(writer.write(block));
        } while (!block.empty());
        // The header must be completed and the writer gone, at the end of this scope, before the
        // file is moved over the original.
        TRY_VOID(writer.finish());
    }
    std::error_code ec;
    std::filesystem::rename(plain, path, ec);
    if (ec) return fail("could not replace " + path.filename().string() + ": " + files::errno_text(ec.value()));
    return {};
}

}  // namespace harlum
