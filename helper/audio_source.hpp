#pragma once
// Reading the sound of any media file that FFmpeg can open: the first audio stream, decoded and
// converted to the sample rate, channel count and sample format the caller asks for.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "decoded_stream.hpp"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace trellick {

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

    int sample_rate() const;
    int channels() const;
    // The container's duration in seconds; nullopt when it does not say.
    std::optional<double> duration() const;

    // Decodes to the end, handing each converted frame to `sink`. A failing sink ends the
    // reading with its error.
    Result<void> read(const AudioTarget& target, const std::function<Result<void>(const AVFrame&)>& sink);

private:
    explicit AudioSource(std::unique_ptr<DecodedStream> input) : input_(std::move(input)) {}
    std::unique_ptr<DecodedStream> input_;
};

}  // namespace trellick
