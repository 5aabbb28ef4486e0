#pragma once
// Pictures of the photo tools: decoding and encoding through libvips, and the pixel work
// (resizing, blurring, tensors, sampling) as our own code so the results are exactly ours.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlum::photo {

namespace fs = std::filesystem;

// Row-major 8-bit pixels without padding: 1 (grey), 3 (RGB) or 4 (RGBA) bytes a pixel.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bands = 3;
    std::vector<std::uint8_t> pixels;

    Picture() = default;
    Picture(std::uint32_t w, std::uint32_t h, std::uint32_t b) : width(w), height(h), bands(b), pixels(std::size_t{w} * h * b, 0) {}
    std::uint8_t& at(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return pixels[(std::size_t{y} * width + x) * bands + c]; }
    std::uint8_t at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return pixels[(std::size_t{y} * width + x) * bands + c]; }
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture's size from its header alone. Fails with "cannot read image".
Result<Size> image_size(const fs::path& path);
// Decodes a PNG, JPEG, TIFF, WebP, HEIC/HEIF, GIF (first frame) or BMP file into 8-bit RGB
// (alpha dropped) or 8-bit grey. Any failure: "cannot read image".
Result<Picture> load_rgb(const fs::path& path);
Result<Picture> load_grey(const fs::path& path);

// Encodes the picture as PNG into memory.
Result<std::string> encode_png(const Picture& picture);

// Triangle (bilinear) resize whose support widens by the reduction ratio when shrinking.
Picture resize_triangle(const Picture& in, std::uint32_t width, std::uint32_t height);
// Separable Gaussian of `taps` taps and deviation sigma along rows and columns, borders
// repeated, each value rounded half away from zero.
Picture gaussian_blur(const Picture& in, double sigma, int taps);

struct Tensor {
    std::vector<float> data;  // 3·size·size, planar red, green, blue
    float scale = 1;
    std::uint32_t width = 0;  // the resized picture inside the frame
    std::uint32_t height = 0;
};
// The RGB picture resized into a size×size frame (stretched, or kept in proportion at the top
// left with zero padding) and normalised with the ImageNet mean and deviation.
Tensor image_to_tensor(const Picture& rgb, std::uint32_t size, bool keep_aspect);
// The bilinear sample of a row-major grid at a fractional position, clamped to the grid.
float sample_bilinear(const float* values, std::uint32_t width, std::uint32_t height, float x, float y);

// The photo tools' size limit for pictures they hold in full: 50 megapixels, from the header.
Result<Size> check_photo_size(const fs::path& path);

// Names a result "<stem><suffix><ext>", taking " 2", " 3" … before `ext` when a file of that
// name exists; each file is written whole and named only then, never over another file, so two
// jobs never share or overwrite a result. All files of one call share the number. The folder
// (made when missing) is reached through the vault walk and held: a folder linked out of the
// vault is refused ("path escapes the vault"), and one swapped for such a link while the files are
// made cannot take them along. Returns the paths.
struct Output {
    std::string suffix;  // e.g. " mask.png"
    std::string content;
};
Result<std::vector<fs::path>> publish_results(const fs::path& base, const std::vector<Output>& outputs);

}  // namespace harlum::photo
