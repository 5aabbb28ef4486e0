#include "audio_source.hpp"

#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace trellick {

using harlum::fail;

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct AudioSource::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;

    ~Impl() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

AudioSource::AudioSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSource::~AudioSource() = default;

Result<std::unique_ptr<AudioSource>> AudioSource::open(const std::string& path) {
    av_log_set_level(AV_LOG_QUIET);
    auto impl = std::make_unique<Impl>();
    if (int rc = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr); rc < 0)
        return fail("could not open " + path + ": " + av_error_text(rc));
    if (int rc = avformat_find_stream_info(impl->format, nullptr); rc < 0)
        return fail("could not read " + path + ": " + av_error_text(rc));
    const AVCodec* decoder = nullptr;
    impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (impl->stream < 0 || !decoder) return fail("this file has no audio track we can read");
    impl->codec = avcodec_alloc_context3(decoder);
    if (!impl->codec || avcodec_parameters_to_context(impl->codec, impl->format->streams[impl->stream]->codecpar) < 0 ||
        avcodec_open2(impl->codec, decoder, nullptr) < 0 || impl->codec->sample_rate <= 0)
        return fail("this file has no audio track we can read");
    return std::unique_ptr<AudioSource>(new AudioSource(std::move(impl)));
}

int AudioSource::sample_rate() const { return impl_->codec->sample_rate; }
int AudioSource::channels() const { return impl_->codec->ch_layout.nb_channels; }

std::optional<double> AudioSource::duration() const {
    if (impl_->format->duration == AV_NOPTS_VALUE || impl_->format->duration < 0) return std::nullopt;
    return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
}

Result<void> AudioSource::read(const AudioTarget& target, const std::function<Result<void>(const AVFrame&)>& sink) {
    AVCodecContext* codec = impl_->codec;
    AVChannelLayout out_layout;
    av_channel_layout_default(&out_layout, target.channels);
    AVChannelLayout in_layout;
    if (av_channel_layout_check(&codec->ch_layout) && codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in_layout, &codec->ch_layout);
    else
        av_channel_layout_default(&in_layout, std::max(1, codec->ch_layout.nb_channels));
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &out_layout, target.format, target.rate, &in_layout, codec->sample_fmt,
                                 codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (rc < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        av_channel_layout_uninit(&out_layout);
        return fail("the audio cannot be converted");
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* converted = av_frame_alloc();
    Result<void> outcome;

    // Converts what swr holds (and `in`, when given) into one frame for the sink.
    auto emit = [&](const AVFrame* in) -> Result<void> {
        int in_samples = in ? in->nb_samples : 0;
        int capacity = swr_get_out_samples(swr, in_samples);
        if (capacity <= 0) return {};
        av_frame_unref(converted);
        converted->format = target.format;
        converted->sample_rate = target.rate;
        av_channel_layout_copy(&converted->ch_layout, &out_layout);
        converted->nb_samples = capacity;
        if (av_frame_get_buffer(converted, 0) < 0) return fail("out of memory while converting audio");
        int got = swr_convert(swr, converted->data, capacity, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                              in_samples);
        if (got < 0) return fail("the audio cannot be converted: " + av_error_text(got));
        if (got == 0) return {};
        converted->nb_samples = got;
        return sink(*converted);
    };
    auto drain_decoder = [&]() -> Result<void> {
        while (true) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the audio cannot be decoded: " + av_error_text(r));
            auto sent = emit(frame);
            av_frame_unref(frame);
            if (!sent) return sent;
        }
    };

    while (outcome) {
        int r = av_read_frame(impl_->format, packet);
        if (r < 0) break;  // end of file, or a damaged tail: keep what was decoded
        if (packet->stream_index == impl_->stream) {
            // A damaged packet is skipped rather than ending the whole file.
            if (avcodec_send_packet(codec, packet) >= 0) outcome = drain_decoder();
        }
        av_packet_unref(packet);
    }
    if (outcome) {
        avcodec_send_packet(codec, nullptr);
        outcome = drain_decoder();
    }
    if (outcome) outcome = emit(nullptr);  // what the resampler still holds

    av_frame_free(&converted);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    av_channel_layout_uninit(&out_layout);
    return outcome;
}

}  // namespace trellick
