/*
 * Repaints the masked part of a photo with an inpainting model and saves the result as a new
 * attachment. Photo and mask are both squeezed to the model's square, and the painted square is
 * stretched back to the photo's size. Only that repainted copy is blended in, weighted by a
 * softened mask, so the rest of the photo keeps its full detail.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "base/text.hpp"
#include "documents/photo/picture.hpp"
#include "documents/photo/tools.hpp"
#include "documents/photo/vision.hpp"

namespace harlum::photo {

Result<fs::path> erase_with_mask(const fs::path& image, const fs::path& mask_path) {
    constexpr std::uint32_t N = 512;
    fs::path base = TRY(attachment_base(file_stem(image) + " erased"));
    TRY(check_photo_size(image));
    Picture photo = TRY(load_rgb(image));
    TRY(check_photo_size(mask_path));
    Picture mask = TRY(load_grey(mask_path));
    auto session = TRY(load_vision_session("model.lama", {"lama_fp32.onnx", "lama.onnx"}));

    // Each is stretched to the same square whatever its own shape, so the mask lines up with the
    // photo even when their pixel sizes differ.
    Picture small_photo = resize_triangle(photo, N, N);
    Picture small_mask = resize_triangle(mask, N, N);
    // A pixel is marked when any byte within 4 pixels each way is 128 or more: rows, then columns.
    std::vector<std::uint8_t> rows(std::size_t{N} * N, 0);
    // A lone marked pixel at (10, 10) sets columns 6 to 14 of row 10 here; the column pass then
    // fills rows 6 to 14, a 9 by 9 square.
    for (std::uint32_t y = 0; y < N; ++y)
        for (std::uint32_t x = 0; x < N; ++x)
            for (std::uint32_t sx = x >= 4 ? x - 4 : 0; sx <= std::min(x + 4, N - 1); ++sx)
                if (small_mask.at(sx, y, 0) >= 128) {
                    rows[std::size_t{y} * N + x] = 1;
                    break;
                }
    std::vector<float> mask_tensor(std::size_t{N} * N, 0.0f), image_tensor(std::size_t{3} * N * N);
    for (std::uint32_t y = 0; y < N; ++y)
        for (std::uint32_t x = 0; x < N; ++x) {
            for (std::uint32_t sy = y >= 4 ? y - 4 : 0; sy <= std::min(y + 4, N - 1); ++sy)
                if (rows[std::size_t{sy} * N + x]) {
                    mask_tensor[std::size_t{y} * N + x] = 1.0f;
                    break;
                }
            for (std::uint32_t c = 0; c < 3; ++c)
                image_tensor[c * N * N + std::size_t{y} * N + x] = small_photo.at(x, y, c) / 255.0f;
        }
    std::vector<InputTensor> feeds;
    // Inputs are told apart by name, so the order in which the model file lists them does not
    // matter.
    for (const auto& in : session->inputs()) {
        if (text::ascii_lower(in.name).find("mask") != std::string::npos)
            feeds.push_back({in.name, {1, 1, N, N}, &mask_tensor});
        else
            feeds.push_back({in.name, {1, 3, N, N}, &image_tensor});
    }
    auto outputs = TRY(session->run(feeds));
    if (outputs.empty()) return fail("the model's output has an unexpected shape");
    const OutputTensor& o = outputs.front();
    Grid g = TRY(output_grid(o, 3));
    float m = 0;
    for (float v : o.values)
        if (v > m) m = v;
    // A peak above 2 means the output already runs to 255; otherwise it is taken as 0 to 1, so 0.9
    // becomes 229.
    float scale = m > 2.0f ? 1.0f : 255.0f;
    Picture painted(g.width, g.height, 3);
    const std::size_t plane = std::size_t{g.width} * g.height;
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t c = 0; c < 3; ++c) {
            float v = o.values[c * plane + i] * scale;
            // NaN has to go before the cast, since clamp lets it through and converting it to a
            // byte is undefined.
            v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f);
            painted.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::min(std::floor(v), 255.0f));
        }
    Picture repainted = resize_triangle(painted, photo.width, photo.height);
    // The feather starts from the mask as given, not the widened one fed to the model, and 17 taps
    // reach 8 pixels to each side.
    Picture feathered = gaussian_blur(resize_triangle(mask, photo.width, photo.height), 3.0, 17);
    Picture out = photo;
    for (std::size_t i = 0; i < std::size_t{photo.width} * photo.height; ++i) {
        float a = feathered.pixels[i] / 255.0f;
        // A feathered byte of 5 (0.0196) leaves the photo's bytes exactly as they were; 6 (0.0235)
        // is the first to blend.
        if (a <= 0.02f) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            float v = (1 - a) * photo.pixels[i * 3 + c] + a * repainted.pixels[i * 3 + c];
            out.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::min(std::floor(v), 255.0f));
        }
    }
    auto png = TRY(encode_png(out));
    return TRY(publish_results(base, {{".png", std::move(png)}})).front();
}

}  // namespace harlum::photo
