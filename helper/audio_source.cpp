/*
 * Opens the audio track of a media file and turns its decoded samples into the rate, channel count
 * and format a caller asks for. DecodedStream does the reading and decoding; read puts a
 * libswresample converter between it and the caller's sink, so each frame is converted and handed
 * on before the next is fetched. A read uses up the input, so a second one needs a new open.
 */
#include "audio_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "base/audio_format.hpp"

namespace trellick {

using harlum::fail;

Result<std::unique_ptr<AudioSource>> AudioSource::open(const std::string& path) {
    const std::string unreadable(harlum::audio_format::kUnreadable);
    // Checked before the decoder opens: a rate no recording has would expand a small file into
    // hours of samples, and a decoder refuses a channel count past its limit with a bare
    // "Invalid argument".
    auto input = TRY(DecodedStream::open(path, AVMEDIA_TYPE_AUDIO, unreadable, [](const AVCodecParameters& params) {
        return harlum::audio_format::implausible(params.sample_rate, params.ch_layout.nb_channels);
    }));
    return std::unique_ptr<AudioSource>(new AudioSource(std::move(input)));
}

int AudioSource::sample_rate() const { return input_->codec()->sample_rate; }
int AudioSource::channels() const { return input_->codec()->ch_layout.nb_channels; }

std::optional<double> AudioSource::duration() const {
    auto d = input_->format()->duration;
    // FFmpeg counts the duration in AV_TIME_BASE units of a microsecond: 2500000 comes out as 2.5
    // seconds.
    if (d == AV_NOPTS_VALUE || d < 0) return std::nullopt;
    return static_cast<double>(d) / AV_TIME_BASE;
}

Result<void> AudioSource::read(const AudioTarget& target, const std::function<Result<void>(const AVFrame&)>& sink) {
    AVCodecContext* codec = input_->codec();
    // Both start zeroed: av_channel_layout_copy frees what its destination holds.
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, target.channels);
    AVChannelLayout in_layout{};
    // A layout that gives only a channel count passes the check too, so the order is tested as
    // well; such a stream gets the default layout for its count, so 2 becomes stereo.
    if (av_channel_layout_check(&codec->ch_layout) && codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in_layout, &codec->ch_layout);
    else
        av_channel_layout_default(&in_layout, std::max(1, codec->ch_layout.nb_channels));
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &out_layout, target.format, target.rate, &in_layout, codec->sample_fmt,
                                 codec->sample_rate, 0, nullptr);
    // The converter has its own copy of this layout; out_layout stays alive because emit copies it
    // into each frame.
    av_channel_layout_uninit(&in_layout);
    AVFrame* converted = av_frame_alloc();
    if (rc < 0 || !converted || swr_init(swr) < 0) {
        swr_free(&swr);
        av_frame_free(&converted);
        av_channel_layout_uninit(&out_layout);
        return fail("the audio cannot be converted");
    }

    // Converts what swr holds (and `in`, when given) into one frame for the sink.
    auto emit = [&](const AVFrame* in) -> Result<void> {
        int in_samples = in ? in->nb_samples : 0;
        // An upper bound that counts samples still delayed in the converter, so the buffer can
        // hold whatever swr_convert returns.
        int capacity = swr_get_out_samples(swr, in_samples);
        if (capacity <= 0) return {};
        // Dropping the last buffer also resets the frame's fields, so they are set anew before
        // av_frame_get_buffer, which sizes the buffer from format, layout and sample count.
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
    auto outcome = input_->decode([&](AVFrame& frame) { return emit(&frame); });
    if (outcome) outcome = emit(nullptr);  // what the resampler still holds

    av_frame_free(&converted);
    swr_free(&swr);
    av_channel_layout_uninit(&out_layout);
    return outcome;
}

}  // namespace trellick
