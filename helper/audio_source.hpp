#pragma once
// Reading the sound of any media file that FFmpeg can open: the first audio stream, decoded and
// converted to the sample rate, channel count and sample format the caller asks for.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVFrame;

namespace trellick {

using harlum::Result;

struct AudioTarget {
    int rate = 16000;
    int channels = 1;
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
};

class AudioSource {
public:
    // Fails with the reason when the file cannot be opened, and with "this file has no audio
    // track we can read" when it holds no decodable audio.
    static Result<std::unique_ptr<AudioSource>> open(const std::string& path);
    ~AudioSource();

    int sample_rate() const;
    int channels() const;
    // The container's duration in seconds; nullopt when it does not say.
    std::optional<double> duration() const;

    // Decodes to the end, handing each converted frame to `sink` (a frame may be empty of
    // samples only at the very end). A failing sink ends the reading with its error.
    Result<void> read(const AudioTarget& target, const std::function<Result<void>(const AVFrame&)>& sink);

    struct Impl;

private:
    explicit AudioSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// FFmpeg's description of an error code.
std::string av_error_text(int code);

}  // namespace trellick
