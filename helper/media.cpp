// Media export: the sound of a movie or audio file as AAC in an M4A container.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio_source.hpp"
#include "commands.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

// Writing over the input would destroy it before it has been read.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    auto ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    auto cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// A new, empty file beside `target`, so the finished output can be renamed over it.
Result<std::string> scratch_beside(const std::string& target) {
    fs::path path(target);
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail("cannot write " + target + ": " + std::strerror(errno));
    ::fchmod(fd, 0644);
    ::close(fd);
    return pattern;
}

int encoder_rate(const AVCodec* encoder, int source_rate) {
    if (!encoder->supported_samplerates) return source_rate;
    int best = 48000;
    for (const int* r = encoder->supported_samplerates; *r; ++r) {
        if (*r == source_rate) return source_rate;
        if (std::abs(*r - source_rate) < std::abs(best - source_rate)) best = *r;
    }
    return best;
}

class AacWriter {
public:
    ~AacWriter() {
        av_audio_fifo_free(fifo_);
        avcodec_free_context(&codec_);
        if (format_ && format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    Result<AudioTarget> open(const std::string& path, int source_rate, int source_channels) {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder) return fail("no AAC encoder is available");
        if (avformat_alloc_output_context2(&format_, av_guess_format("ipod", nullptr, nullptr), nullptr, path.c_str()) < 0)
            return fail("the M4A writer is not available");
        codec_ = avcodec_alloc_context3(encoder);
        if (!codec_) return fail("out of memory");
        int channels = std::clamp(source_channels, 1, 2);
        av_channel_layout_default(&codec_->ch_layout, channels);
        codec_->sample_rate = encoder_rate(encoder, source_rate);
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->bit_rate = channels == 1 ? 96000 : 160000;
        codec_->time_base = {1, codec_->sample_rate};
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int rc = avcodec_open2(codec_, encoder, nullptr); rc < 0) return fail("the AAC encoder failed: " + av_error_text(rc));
        stream_ = avformat_new_stream(format_, nullptr);
        if (!stream_ || avcodec_parameters_from_context(stream_->codecpar, codec_) < 0) return fail("out of memory");
        stream_->time_base = codec_->time_base;
        if (int rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE); rc < 0)
            return fail("cannot write " + path + ": " + av_error_text(rc));
        if (int rc = avformat_write_header(format_, nullptr); rc < 0) return fail("cannot write " + path + ": " + av_error_text(rc));
        fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, channels, codec_->frame_size > 0 ? codec_->frame_size : 1024);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!fifo_ || !packet_ || !frame_) return fail("out of memory");
        return AudioTarget{codec_->sample_rate, channels, AV_SAMPLE_FMT_FLTP};
    }

    Result<void> push(const AVFrame& frame) {
        if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(frame.extended_data)), frame.nb_samples) < frame.nb_samples)
            return fail("out of memory");
        return encode_whole_frames(false);
    }

    Result<void> finish() {
        TRY_VOID(encode_whole_frames(true));
        TRY_VOID(send(nullptr));
        if (int rc = av_write_trailer(format_); rc < 0) return fail("the M4A file could not be finished: " + av_error_text(rc));
        if (int rc = avio_closep(&format_->pb); rc < 0) return fail("the M4A file could not be written: " + av_error_text(rc));
        return {};
    }

private:
    Result<void> encode_whole_frames(bool flush_tail) {
        int frame_size = codec_->frame_size > 0 ? codec_->frame_size : 1024;
        while (av_audio_fifo_size(fifo_) >= frame_size || (flush_tail && av_audio_fifo_size(fifo_) > 0)) {
            int n = std::min(frame_size, av_audio_fifo_size(fifo_));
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

    Result<void> send(AVFrame* frame) {
        if (int rc = avcodec_send_frame(codec_, frame); rc < 0) return fail("the AAC encoder failed: " + av_error_text(rc));
        while (true) {
            int rc = avcodec_receive_packet(codec_, packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return fail("the AAC encoder failed: " + av_error_text(rc));
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            rc = av_interleaved_write_frame(format_, packet_);
            if (rc < 0) return fail("the M4A file could not be written: " + av_error_text(rc));
        }
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int64_t next_pts_ = 0;
};

Result<void> export_aac(AudioSource& source, const std::string& path) {
    AacWriter writer;
    auto target = TRY(writer.open(path, source.sample_rate(), source.channels()));
    TRY_VOID(source.read(target, [&](const AVFrame& frame) { return writer.push(frame); }));
    return writer.finish();
}

}  // namespace

Json cmd_extract_audio() {
    constexpr const char* kUsage = "extract-audio <movie-or-audio> --out track.m4a";
    auto input = positional_arg(1);
    auto out = option_value("--out");
    if (!input || !out) fail_with_code(kUsage);
    if (same_file(*input, *out)) fail_with_code("the output file must not be the input file");

    auto source = AudioSource::open(*input);
    if (!source) {
        const auto& message = source.error().message;
        fail_with_code(message.starts_with("this file") ? message : "audio extraction failed: " + message);
    }
    // The old output stays in place until the new one is complete.
    auto scratch = scratch_beside(*out);
    if (!scratch) fail_with_code("audio extraction failed: " + scratch.error().message);
    auto exported = export_aac(**source, *scratch);
    std::error_code ec;
    if (exported) fs::rename(*scratch, *out, ec);
    if (!exported || ec) {
        fs::remove(*scratch, ec);
        fail_with_code("audio extraction failed: " + (exported ? "cannot write " + *out : exported.error().message));
    }
    auto duration = (*source)->duration();
    return Json{{"path", *out}, {"duration", duration && std::isfinite(*duration) ? Json(*duration) : Json(0)}};
}

}  // namespace trellick
