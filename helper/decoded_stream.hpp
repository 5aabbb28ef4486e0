#pragma once
// One stream of a media file opened with its decoder: the common ground of reading sound and
// reading pictures.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVCodecParameters;
struct AVFrame;

namespace trellick {

using harlum::Result;

class DecodedStream {
public:
    // What is wrong with a stream's declared format, before its decoder opens; nothing when
    // it can be decoded.
    using Check = std::function<std::optional<std::string>(const AVCodecParameters&)>;

    // Opens the file and the best stream of the type; `missing` is the failure (of the kind
    // invalid_input) when it has none that can be decoded, or is no media file at all, and
    // `check`'s answer when the stream's format fails it. A file the system cannot read fails
    // with its name and the system's reason.
    static Result<std::unique_ptr<DecodedStream>> open(const std::string& path, AVMediaType type, const std::string& missing,
                                                       const Check& check = {});
    ~DecodedStream();
    DecodedStream(const DecodedStream&) = delete;
    DecodedStream& operator=(const DecodedStream&) = delete;

    AVFormatContext* format() const { return format_; }
    AVCodecContext* codec() const { return codec_; }
    AVStream* stream() const;

    // Decodes the stream to its end, handing each frame to `on_frame`. A damaged packet is
    // skipped, a damaged tail ends the reading with what came before it.
    Result<void> decode(const std::function<Result<void>(AVFrame&)>& on_frame);

private:
    DecodedStream() = default;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    int index_ = -1;
};

// The most pixels a picture in a media file may have: as many as the largest H.264 level holds
// (139,264 blocks of 16 × 16), some 8K pictures. A file of twenty PNG frames of 15,000 × 15,000 is
// 13 MB, and each frame decoded and converted takes 900 MB.
inline constexpr std::int64_t kMaxFramePixels = std::int64_t{139264} * 256;

// FFmpeg's description of an error code.
std::string av_error_text(int code);

}  // namespace trellick
