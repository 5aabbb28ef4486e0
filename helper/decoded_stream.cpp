/*
 * Opens one stream of a media file through FFmpeg and passes its decoded frames to a callback.
 * open goes from container to stream to decoder, and the half-built object is owned throughout, so
 * a failure at a later step releases what was opened. decode then runs the packets through the
 * decoder and ends by flushing it; it does not rewind, so one opened object serves one pass.
 */
#include "decoded_stream.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "frame.hpp"

namespace trellick {

using harlum::fail;

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

DecodedStream::~DecodedStream() {
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

AVStream* DecodedStream::stream() const { return format_->streams[index_]; }

namespace {

// The system's reasons for not reading a file; every other reason means it is not media we read.
bool system_failure(int rc) {
    return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EIO) || rc == AVERROR(EISDIR) ||
           rc == AVERROR(ENOMEM);
}

}  // namespace

Result<std::unique_ptr<DecodedStream>> DecodedStream::open(const std::string& path, AVMediaType type, const std::string& missing,
                                                           const Check& check) {
    // Opening a pipe would wait for a writer for ever.
    if (auto wrong = not_regular_input(path)) return fail(harlum::ErrorKind::not_regular, *wrong);
    // The level is global to the process; without this FFmpeg would print its own messages to
    // stderr.
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<DecodedStream> s(new DecodedStream);
    if (int rc = avformat_open_input(&s->format_, path.c_str(), nullptr, nullptr); rc < 0)
        return system_failure(rc) ? fail("could not open " + path + ": " + av_error_text(rc))
                                  : fail(harlum::ErrorKind::invalid_input, missing);
    if (int rc = avformat_find_stream_info(s->format_, nullptr); rc < 0)
        return system_failure(rc) ? fail("could not read " + path + ": " + av_error_text(rc))
                                  : fail(harlum::ErrorKind::invalid_input, missing);
    const AVCodec* decoder = nullptr;
    s->index_ = av_find_best_stream(s->format_, type, -1, -1, &decoder, 0);
    if (s->index_ < 0 || !decoder) return fail(harlum::ErrorKind::invalid_input, missing);
    if (check)
        if (auto why = check(*s->stream()->codecpar)) return fail(harlum::ErrorKind::invalid_input, *why);
    s->codec_ = avcodec_alloc_context3(decoder);
    if (!s->codec_ || avcodec_parameters_to_context(s->codec_, s->stream()->codecpar) < 0 ||
        avcodec_open2(s->codec_, decoder, nullptr) < 0)
        return fail(harlum::ErrorKind::invalid_input, missing);
    // The size the stream declares is for the caller to judge; a picture that grows past the bound
    // on the way is refused by the decoder before it takes the memory.
    s->codec_->max_pixels = kMaxFramePixels;
    return s;
}

Result<void> DecodedStream::decode(const std::function<Result<void>(AVFrame&)>& on_frame) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!packet || !frame) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        return fail("out of memory");
    }
    // One packet can yield no frame or several. EAGAIN means the decoder wants more input and
    // AVERROR_EOF that it is empty; neither is an error.
    auto drain = [&]() -> Result<void> {
        while (true) {
            int r = avcodec_receive_frame(codec_, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
            if (r < 0) return fail("the file cannot be decoded: " + av_error_text(r));
            auto handled = on_frame(*frame);
            // The frame is reused, so a callback that wants the data later must take its own
            // reference. The release comes before the test so that a failing callback leaves
            // nothing behind.
            av_frame_unref(frame);
            if (!handled) return handled;
        }
    };
    Result<void> outcome;
    while (outcome && av_read_frame(format_, packet) >= 0) {
        // Packets of other streams are dropped, and one the decoder refuses is skipped, so a
        // damaged packet need not end the reading.
        if (packet->stream_index == index_ && avcodec_send_packet(codec_, packet) >= 0) outcome = drain();
        av_packet_unref(packet);
    }
    if (outcome) {
        // A null packet tells the decoder no more input is coming, which releases the frames it
        // was holding back.
        avcodec_send_packet(codec_, nullptr);
        outcome = drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return outcome;
}

}  // namespace trellick
