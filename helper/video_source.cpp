#include "video_source.hpp"

#include "audio_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace trellick {

using harlum::fail;

struct VideoSource::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    VideoFormat info;

    ~Impl() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoSource::VideoSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoSource::~VideoSource() = default;

Result<std::unique_ptr<VideoSource>> VideoSource::open(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    auto impl = std::make_unique<Impl>();
    if (int rc = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr); rc < 0)
        return fail("could not open " + path + ": " + av_error_text(rc));
    if (int rc = avformat_find_stream_info(impl->format, nullptr); rc < 0)
        return fail("could not read " + path + ": " + av_error_text(rc));
    const AVCodec* decoder = nullptr;
    impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (impl->stream < 0 || !decoder) return fail("this file has no video we can read");
    AVStream* stream = impl->format->streams[impl->stream];
    // Cover art in an audio file is a still picture, not a movie.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return fail("this file has no video we can read");
    impl->codec = avcodec_alloc_context3(decoder);
    if (!impl->codec || avcodec_parameters_to_context(impl->codec, stream->codecpar) < 0 ||
        avcodec_open2(impl->codec, decoder, nullptr) < 0 || impl->codec->width <= 0 || impl->codec->height <= 0)
        return fail("this file has no video we can read");
    AVRational rate = av_guess_frame_rate(impl->format, stream, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    impl->info = {impl->codec->width, impl->codec->height, stream->time_base.num, stream->time_base.den, rate.num, rate.den};
    return std::unique_ptr<VideoSource>(new VideoSource(std::move(impl)));
}

const VideoFormat& VideoSource::format() const { return impl_->info; }

Result<void> VideoSource::read(int width, int height, const std::function<Result<void>(AVFrame&)>& sink) {
    AVCodecContext* codec = impl_->codec;
    SwsContext* sws = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* scaled = av_frame_alloc();
    int64_t last_pts = INT64_MIN;
    int64_t origin = AV_NOPTS_VALUE;
    int64_t frame_step = std::max<int64_t>(1, av_rescale_q(1, AVRational{impl_->info.rate_den, impl_->info.rate_num},
                                                           AVRational{impl_->info.time_base_num, impl_->info.time_base_den}));
    Result<void> outcome;

    auto emit = [&]() -> Result<void> {
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) return fail("the picture cannot be converted");
        av_frame_unref(scaled);
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = width;
        scaled->height = height;
        if (av_frame_get_buffer(scaled, 0) < 0) return fail("out of memory while converting video");
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
        // Timestamps start at 0, as the sound does, and never repeat or go back.
        int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && origin == AV_NOPTS_VALUE) origin = pts;
        if (pts != AV_NOPTS_VALUE) pts -= origin;
        if (pts == AV_NOPTS_VALUE || pts <= last_pts) pts = last_pts == INT64_MIN ? 0 : last_pts + frame_step;
        last_pts = pts;
        scaled->pts = pts;
        return sink(*scaled);
    };
    auto drain = [&]() -> Result<void> {
        while (true) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the video cannot be decoded: " + av_error_text(r));
            auto sent = emit();
            av_frame_unref(frame);
            if (!sent) return sent;
        }
    };
    while (outcome) {
        if (av_read_frame(impl_->format, packet) < 0) break;
        if (packet->stream_index == impl_->stream && avcodec_send_packet(codec, packet) >= 0) outcome = drain();
        av_packet_unref(packet);
    }
    if (outcome) {
        avcodec_send_packet(codec, nullptr);
        outcome = drain();
    }
    sws_freeContext(sws);
    av_frame_free(&scaled);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return outcome;
}

}  // namespace trellick
