// Media export: the sound of a movie or audio file as AAC in M4A, and conversion of movies to
// MPEG-4 or QuickTime (H.264 and AAC) by named presets.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio_source.hpp"
#include "commands.hpp"
#include "output_file.hpp"
#include "video_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

// Writing over the input would destroy it before it has been read.
bool same_file(const std::string& a, const std::string& b) {
    if (out_mode() == OutputMode::numbered) return false;  // a new file replaces nothing, its input least of all
    std::error_code ec;
    // Resolves links, so two spellings of one existing file match. It answers false when either
    // path does not exist, which leaves an output still to be created to the comparison of paths
    // below.
    if (fs::equivalent(a, b, ec)) return true;
    // Resolves the part of the path that exists and normalises the rest, so a path to a file not
    // yet there can be compared too. A path that cannot be resolved counts as different.
    auto ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    auto cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// Owns the output context and its open file. The calls must run in this order: open, add_stream
// once per encoder, start, write, finish, because the header written by start settles the streams.
class Muxer {
public:
    // Closes the file that a failed export left open. After a successful finish pb is null, so it
    // is not closed twice.
    ~Muxer() {
        if (ctx_ && ctx_->pb) avio_closep(&ctx_->pb);
        avformat_free_context(ctx_);
    }
    Result<void> open(const std::string& path, const char* format_name) {
        // The muxer is looked up by its name; when one is found, the path's extension has no say
        // in the container.
        if (avformat_alloc_output_context2(&ctx_, av_guess_format(format_name, nullptr, nullptr), nullptr, path.c_str()) < 0)
            return fail(std::string("the ") + format_name + " writer is not available");
        path_ = path;
        return {};
    }
    AVFormatContext* context() { return ctx_; }
    // Tells whether the container keeps codec setup data in its header instead of in the packets.
    // An encoder has to know this before it is opened.
    bool global_header() const { return ctx_->oformat->flags & AVFMT_GLOBALHEADER; }
    // Takes an encoder already opened, since opening fills in parameters and setup data that are
    // copied here. The stream belongs to the context, so callers must not free it.
    Result<AVStream*> add_stream(const AVCodecContext* codec) {
        AVStream* stream = avformat_new_stream(ctx_, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0) return fail("out of memory");
        // Only a wish: writing the header may put another time base in its place, which is why
        // send rescales each packet.
        stream->time_base = codec->time_base;
        return stream;
    }
    Result<void> start() {
        if (int rc = avio_open(&ctx_->pb, path_.c_str(), AVIO_FLAG_WRITE); rc < 0) return fail("cannot write: " + av_error_text(rc));
        if (int rc = avformat_write_header(ctx_, nullptr); rc < 0) return fail("cannot write: " + av_error_text(rc));
        return {};
    }
    Result<void> write(AVPacket* packet) {
        // Takes over the packet's data and leaves the packet blank, so send can use the same
        // packet again without unreferencing it. Packets may be held back here to order the
        // streams by time.
        if (int rc = av_interleaved_write_frame(ctx_, packet); rc < 0) return fail("cannot write: " + av_error_text(rc));
        return {};
    }
    Result<void> finish() {
        if (int rc = av_write_trailer(ctx_); rc < 0) return fail("the file could not be finished: " + av_error_text(rc));
        // Closing flushes what is still buffered, so a write that fails this late, on a full disk
        // for instance, is reported and not lost in the destructor.
        if (int rc = avio_closep(&ctx_->pb); rc < 0) return fail("the file could not be written: " + av_error_text(rc));
        return {};
    }

private:
    AVFormatContext* ctx_ = nullptr;
    std::string path_;
};

// One encoder feeding one stream of the muxer.
class StreamEncoder {
public:
    // Frees the encoder and the packet, both of which may still be null after a failed open. The
    // stream and the muxer are borrowed, and the muxer must outlive the encoder's use.
    virtual ~StreamEncoder() {
        avcodec_free_context(&codec_);
        av_packet_free(&packet_);
    }

protected:
    // The derived class must have allocated and filled in codec_ first. Once opened, the encoder
    // has its final parameters and can be added as a stream. Options the encoder did not take stay
    // in the dictionary, which the caller frees.
    Result<void> attach(Muxer& muxer, const AVCodec* encoder, AVDictionary** options) {
        if (muxer.global_header()) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(codec_, encoder, options); rc < 0)
            return fail(std::string("the ") + encoder->name + " encoder failed: " + av_error_text(rc));
        stream_ = TRY(muxer.add_stream(codec_));
        muxer_ = &muxer;
        packet_ = av_packet_alloc();
        if (!packet_) return fail("out of memory");
        return {};
    }
    // One frame may yield no packet or several, so packets are drawn until the encoder wants more
    // input or is drained. A null frame starts the draining; no frame may follow it.
    Result<void> send(AVFrame* frame) {
        if (int rc = avcodec_send_frame(codec_, frame); rc < 0) return fail("the encoder failed: " + av_error_text(rc));
        while (true) {
            int rc = avcodec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return fail("the encoder failed: " + av_error_text(rc));
            // From the encoder's ticks to those the muxer settled on: with 1/25 and 1/12800, a pts
            // of 3 becomes 1536. This is valid only after the muxer's start.
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            TRY_VOID(muxer_->write(packet_));
        }
    }

    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    Muxer* muxer_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// AAC in frames of the encoder's size, gathered from converted audio of any length.
class AacEncoder : public StreamEncoder {
public:
    ~AacEncoder() override {
        av_audio_fifo_free(fifo_);
        av_frame_free(&frame_);
    }

    // Answers the format the source must convert its sound to. push stores samples as they come,
    // so frames of another rate, channel count or sample format would be misread.
    Result<AudioTarget> open(Muxer& muxer, int source_rate, int source_channels) {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder || !(codec_ = avcodec_alloc_context3(encoder))) return fail("no AAC encoder is available");
        // Mono stays mono, anything wider is brought down to stereo, and a count of 0 is taken as
        // 1.
        int channels = std::clamp(source_channels, 1, 2);
        av_channel_layout_default(&codec_->ch_layout, channels);
        codec_->sample_rate = supported_rate(encoder, source_rate);
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->bit_rate = channels == 1 ? 96000 : 160000;
        // One tick is one sample, which lets encode use its running sample count as the pts.
        codec_->time_base = {1, codec_->sample_rate};
        // Has to come before the FIFO is allocated: the encoder's frame size is known only once it
        // is open.
        TRY_VOID(attach(muxer, encoder, nullptr));
        fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, channels, frame_size());
        frame_ = av_frame_alloc();
        if (!fifo_ || !frame_) return fail("out of memory");
        return AudioTarget{codec_->sample_rate, channels, AV_SAMPLE_FMT_FLTP};
    }

    Result<void> push(const AVFrame& frame) {
        // The FIFO grows as needed, so a short write means that memory ran out. The casts only
        // satisfy the library's signature; the samples are read, not changed.
        if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(frame.extended_data)), frame.nb_samples) <
            frame.nb_samples)
            return fail("out of memory");
        return encode(false);
    }

    Result<void> finish() {
        // The remainder shorter than a frame goes in first, then the null frame that drains the
        // encoder; the other way round the tail would be refused.
        TRY_VOID(encode(true));
        return send(nullptr);
    }

private:
    // The source's own rate if the encoder lists it or lists none at all, else the nearest. With a
    // list that reaches up to 96000, a source at 192000 gets 96000, being 96000 away where the
    // initial 48000 is 144000 away.
    static int supported_rate(const AVCodec* encoder, int source_rate) {
        if (!encoder->supported_samplerates) return source_rate;
        int best = 48000;
        for (const int* r = encoder->supported_samplerates; *r; ++r) {
            if (*r == source_rate) return source_rate;
            if (std::abs(*r - source_rate) < std::abs(best - source_rate)) best = *r;
        }
        return best;
    }
    // An encoder that takes frames of any length states 0; 1024 samples are used then.
    int frame_size() const { return codec_->frame_size > 0 ? codec_->frame_size : 1024; }

    Result<void> encode(bool flush_tail) {
        // Full frames only, unless the tail is flushed. With frames of 1024, a push of 1500
        // samples encodes one frame and leaves 476; a second leaves 952, which only finish sends,
        // as a short last frame.
        while (av_audio_fifo_size(fifo_) >= frame_size() || (flush_tail && av_audio_fifo_size(fifo_) > 0)) {
            int n = std::min(frame_size(), av_audio_fifo_size(fifo_));
            // The encoder may still hold the last buffer, so each round drops this reference and
            // allocates anew. Unreferencing also resets the fields, so length, format and layout
            // must be set again before the buffer is allocated.
            av_frame_unref(frame_);
            frame_->nb_samples = n;
            frame_->format = codec_->sample_fmt;
            frame_->sample_rate = codec_->sample_rate;
            av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
            if (av_frame_get_buffer(frame_, 0) < 0) return fail("out of memory");
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n);
            frame_->pts = next_pts_;
            next_pts_ += n;
            TRY_VOID(send(frame_));
        }
        return {};
    }

    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    int64_t next_pts_ = 0;
};

// H.264 (MPEG-4 Part 2 when this FFmpeg has no H.264 encoder) in YUV 4:2:0.
class VideoEncoder : public StreamEncoder {
public:
    Result<void> open(Muxer& muxer, const VideoFormat& source, int width, int height) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!encoder || !(codec_ = avcodec_alloc_context3(encoder))) return fail("no video encoder is available");
        codec_->width = width;
        codec_->height = height;
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        // push hands frames on untouched, so their pts must count in the source's time base.
        codec_->time_base = {source.time_base_num, source.time_base_den};
        codec_->framerate = {source.rate_num, source.rate_den};
        codec_->sample_aspect_ratio = {1, 1};
        AVDictionary* options = nullptr;
        if (encoder->id == AV_CODEC_ID_H264) {
            av_dict_set(&options, "crf", "20", 0);  // visually lossless for most material
            av_dict_set(&options, "preset", "medium", 0);
        } else {
            // Six bits per pixel and second: 1280 by 720 gives 5,529,600 bits per second. The cast
            // comes first so that the whole product is worked out in 64 bits.
            codec_->bit_rate = static_cast<int64_t>(width) * height * 6;
        }
        auto attached = attach(muxer, encoder, &options);
        av_dict_free(&options);
        if (!attached) return attached;
        // The frames are copied as stored, so the player needs the source's turn to show them upright.
        if (!source.display_matrix.empty()) {
            // Needs the stream made by attach, and must be done before the muxer's start writes
            // the header. The stream owns the memory.
            std::uint8_t* matrix = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, source.display_matrix.size());
            if (!matrix) return fail("out of memory");
            std::memcpy(matrix, source.display_matrix.data(), source.display_matrix.size());
        }
        return {};
    }
    Result<void> push(AVFrame& frame) { return send(&frame); }
    Result<void> finish() { return send(nullptr); }
};

// The picture size of a preset: the source's, or fitted inside a box without enlarging it;
// always even, as 4:2:0 needs.
std::pair<int, int> fitted_size(int width, int height, int box_w, int box_h) {
    // The tighter side decides, and 1.0 caps the scale. An upright 1080 by 1920 picture in a 1280
    // by 720 box is scaled by 0.375 to 405 by 720, and the width is then rounded to 406.
    double scale = box_w > 0 ? std::min({1.0, static_cast<double>(box_w) / width, static_cast<double>(box_h) / height}) : 1.0;
    // At least 2, so that a very thin picture does not shrink to nothing.
    auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); };
    return {even(width * scale), even(height * scale)};
}

struct Preset {
    const char* container;  // the muxer: "ipod" is M4A
    bool audio_only;
    int box_w, box_h;       // 0: keep the source's size
};

// Case does not matter. A name not listed here, "mp4" among them, gives MPEG-4 at the source's
// size and no error.
Preset preset_for(std::string name) {
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "m4a" || name == "audio") return {"ipod", true, 0, 0};
    if (name == "mov") return {"mov", false, 0, 0};
    if (name == "720") return {"mp4", false, 1280, 720};
    if (name == "1080") return {"mp4", false, 1920, 1080};
    return {"mp4", false, 0, 0};
}

Result<void> export_sound(AudioSource& audio, Muxer& muxer) {
    AacEncoder encoder;
    auto target = TRY(encoder.open(muxer, audio.sample_rate(), audio.channels()));
    // The encoder's stream must exist before the header is written, and the encoder must be
    // drained before the trailer.
    TRY_VOID(muxer.start());
    TRY_VOID(audio.read(target, [&](const AVFrame& frame) { return encoder.push(frame); }));
    TRY_VOID(encoder.finish());
    return muxer.finish();
}

// The picture first, then the sound: the muxer interleaves what it can, and MPEG-4 files
// are valid either way.
Result<void> export_movie(VideoSource& video, AudioSource* audio, Muxer& muxer, const Preset& preset) {
    auto [width, height] = fitted_size(video.format().width, video.format().height, preset.box_w, preset.box_h);
    VideoEncoder picture;
    TRY_VOID(picture.open(muxer, video.format(), width, height));
    AacEncoder sound;
    AudioTarget target;
    // Opened before start although the sound is read last, since no stream can be added after the
    // header. Without audio, target stays unused.
    if (audio) target = TRY(sound.open(muxer, audio->sample_rate(), audio->channels()));
    TRY_VOID(muxer.start());
    TRY_VOID(video.read(width, height, [&](AVFrame& frame) { return picture.push(frame); }));
    // Draws out the pictures the encoder still holds back; they would be missing from the file
    // otherwise.
    TRY_VOID(picture.finish());
    if (audio) {
        TRY_VOID(audio->read(target, [&](const AVFrame& frame) { return sound.push(frame); }));
        TRY_VOID(sound.finish());
    }
    return muxer.finish();
}

}  // namespace

Json cmd_extract_audio() {
    auto input = positional_arg(1);
    auto out = option_value("--out");
    if (!input || !out) fail_with_code("extract-audio <movie-or-audio> --out track.m4a");
    if (same_file(*input, *out)) fail_with_code("the output file must not be the input file");

    auto source = AudioSource::open(*input);
    if (!source) {
        // A file without a sound track says so as it is; other failures say what failed.
        const auto& error = source.error();
        fail_with_code(error.is(harlum::ErrorKind::invalid_input) ? error.message : "audio extraction failed: " + error.message);
    }
    // The muxer lives inside the callback, so the file is closed by the time write_output carries
    // on, after a failure too.
    auto written = write_output(*out, out_mode(), [&](const std::string& path) -> Result<void> {
        Muxer muxer;
        TRY_VOID(muxer.open(path, "ipod"));
        return export_sound(**source, muxer);
    });
    if (!written) {
        const auto& error = written.error();
        if (!error.missing.empty()) fail_with_kind(error.kind, error.message, kExitFailure, error.missing);
        fail_with_code("audio extraction failed: " + error.message);
    }
    auto duration = (*source)->duration();
    // The path is the one write_output answers, which need not be the one asked for. The duration
    // is the source's; an unknown or infinite one is given as 0, as JSON has no number for it.
    return Json{{"path", *written}, {"duration", duration && std::isfinite(*duration) ? Json(*duration) : Json(0)}};
}

Json cmd_convert_media() {
    auto input = positional_arg(1);
    auto out = option_value("--out");
    if (!input || !out) fail_with_code("convert-media <file> --out new.mp4 [--preset mp4|mov|m4a|720|1080]");
    if (same_file(*input, *out)) return Json{{"error", "the output file must not be the input file"}};
    Preset preset = preset_for(option_value("--preset").value_or("mp4"));

    auto audio = AudioSource::open(*input);
    // For a sound-only preset the picture is not opened at all; an empty failure stands in for it,
    // so the tests below see no video.
    auto video = preset.audio_only ? Result<std::unique_ptr<VideoSource>>(harlum::fail("")) : VideoSource::open(*input);
    // A picture too large to convert is told, not left out of a file of the sound alone.
    if (!video && video.error().is(harlum::ErrorKind::too_large)) return failure_answer(video.error());
    // A sound-only preset needs a sound track; the others make do with either, so a sound file
    // under "mp4" becomes an MPEG-4 file holding AAC alone.
    if (preset.audio_only ? !audio : !video && !audio)
        return Json{{"error", "that file cannot be converted on this computer"}};
    auto written = write_output(*out, out_mode(), [&](const std::string& path) -> Result<void> {
        Muxer muxer;
        TRY_VOID(muxer.open(path, preset.container));
        if (video) return export_movie(**video, audio ? audio->get() : nullptr, muxer, preset);
        return export_sound(**audio, muxer);
    });
    if (!written) return failure_answer(written.error());
    std::error_code ec;
    auto bytes = fs::file_size(*written, ec);
    // The file is already written here, so a size that cannot be read is given as 0 and does not
    // fail the command.
    return Json{{"out", *written}, {"bytes", ec ? 0 : static_cast<std::int64_t>(bytes)}};
}

}  // namespace trellick
