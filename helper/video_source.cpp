/*
 * Checks a movie's video stream and then feeds its pictures, one at a time, to a caller's
 * function. Opening refuses unsuitable streams from what the file declares and records the frame
 * rate and time base; reading relies on both to fill gaps in the timestamps. Each decoded frame is
 * converted, given a timestamp and passed on before the next one, so no queue of pictures builds
 * up.
 */
#include "video_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace trellick {

using harlum::fail;

Result<std::unique_ptr<VideoSource>> VideoSource::open(const std::string& path) {
    constexpr const char* kNoVideo = "this file has no video we can read";
    auto input = TRY(DecodedStream::open(path, AVMEDIA_TYPE_VIDEO, kNoVideo));
    AVStream* stream = input->stream();
    // Cover art in an audio file is a still picture, not a movie.
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || input->codec()->width <= 0 || input->codec()->height <= 0)
        return fail(harlum::ErrorKind::invalid_input, kNoVideo);
    // Told before a frame is decoded: what the file declares is what each frame would take.
    if (std::int64_t{input->codec()->width} * input->codec()->height > kMaxFramePixels)
        return fail(harlum::ErrorKind::too_large, "that video's pictures are " + std::to_string(input->codec()->width) + " × " +
                                                      std::to_string(input->codec()->height) +
                                                      " pixels, larger than a video may have (8K, about 36 million pixels)");
    AVRational rate = av_guess_frame_rate(input->format(), stream, nullptr);
    // Both parts must be positive, since reading later divides by the rate to get a frame's
    // length.
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    VideoFormat info{input->codec()->width, input->codec()->height, stream->time_base.num, stream->time_base.den,
                     rate.num, rate.den, {}};
    std::size_t matrix_size = 0;
    // The nine 32-bit values are copied out as raw bytes, because the stream keeps ownership of
    // its side data.
    if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
        matrix && matrix_size >= 9 * sizeof(std::int32_t))
        info.display_matrix.assign(matrix, matrix + 9 * sizeof(std::int32_t));
    return std::unique_ptr<VideoSource>(new VideoSource(std::move(input), info));
}

Result<void> VideoSource::read(int width, int height, const std::function<Result<void>(AVFrame&)>& sink) {
    SwsContext* sws = nullptr;
    AVFrame* scaled = av_frame_alloc();
    if (!scaled) return fail("out of memory");
    int64_t last_pts = INT64_MIN;
    int64_t origin = AV_NOPTS_VALUE;
    // One frame's length in time base ticks: 25 frames per second at 1/12800 gives 512. A coarse
    // time base can round this to 0, and the minimum of 1 keeps timestamps rising.
    int64_t frame_step = std::max<int64_t>(
        1, av_rescale_q(1, AVRational{info_.rate_den, info_.rate_num}, AVRational{info_.time_base_num, info_.time_base_den}));

    auto outcome = input_->decode([&](AVFrame& frame) -> Result<void> {
        // The converter is reused until a frame's size or pixel format changes, so a change in
        // mid-stream is handled.
        sws = sws_getCachedContext(sws, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) return fail("the picture cannot be converted");
        // Drops the last picture's buffer, so a sink that kept its own reference does not see it
        // overwritten.
        av_frame_unref(scaled);
        scaled->format = AV_PIX_FMT_YUV420P;
        scaled->width = width;
        scaled->height = height;
        if (av_frame_get_buffer(scaled, 0) < 0) return fail("out of memory while converting video");
        sws_scale(sws, frame.data, frame.linesize, 0, frame.height, scaled->data, scaled->linesize);
        // Timestamps start at 0, as the sound does, and never repeat or go back.
        int64_t pts = frame.best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && origin == AV_NOPTS_VALUE) origin = pts;
        if (pts != AV_NOPTS_VALUE) pts -= origin;
        // With a step of 512, stamps 1000, 1512, none, 1900 become 0, 512, 1024, 1536.
        if (pts == AV_NOPTS_VALUE || pts <= last_pts) pts = last_pts == INT64_MIN ? 0 : last_pts + frame_step;
        last_pts = pts;
        scaled->pts = pts;
        return sink(*scaled);
    });
    // Reached after a failed decode or sink too; the converter may still be null here, which the
    // call accepts.
    sws_freeContext(sws);
    av_frame_free(&scaled);
    return outcome;
}

}  // namespace trellick
