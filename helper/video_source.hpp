#pragma once
// Reading the picture of a movie: the first video stream, decoded and scaled to the size the
// caller asks for, in YUV 4:2:0.
#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "decoded_stream.hpp"

namespace trellick {

struct VideoFormat {
    int width = 0;
    int height = 0;
    int time_base_num = 1, time_base_den = 25;  // of the frames' timestamps
    int rate_num = 25, rate_den = 1;            // frames per second, as far as the file says
    // How a player turns the stored picture (a phone's portrait clip is stored on its side);
    // empty when the file says nothing.
    std::vector<std::uint8_t> display_matrix;
};

class VideoSource {
public:
    // Fails when the file has no decodable video stream (cover art does not count).
    static Result<std::unique_ptr<VideoSource>> open(const std::string& path);

    const VideoFormat& format() const { return info_; }

    // Decodes to the end, handing each frame, scaled to width x height, to `sink` with its
    // timestamp in the source's time base, starting at 0 and strictly increasing.
    Result<void> read(int width, int height, const std::function<Result<void>(AVFrame&)>& sink);

private:
    VideoSource(std::unique_ptr<DecodedStream> input, VideoFormat info) : input_(std::move(input)), info_(info) {}
    std::unique_ptr<DecodedStream> input_;
    VideoFormat info_;
};

}  // namespace trellick
