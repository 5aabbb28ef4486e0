/*
 * Runs a depth model on a photo and gives one value per photo pixel, scaled to 0 to 1 by the
 * lowest and highest values the model returned. render_depth_map stores that map as a grey PNG
 * scratch file, while portrait_blur uses it to mix a sharp and a blurred copy by how far each
 * pixel's depth lies from that of a chosen point. Both get the map from estimate_depth, which
 * loads the photo itself.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "documents/photo/picture.hpp"
#include "documents/photo/tools.hpp"
#include "documents/photo/vision.hpp"

namespace harlum::photo {

Result<DepthMap> estimate_depth(const fs::path& image) {
    TRY(check_photo_size(image));
    Picture rgb = TRY(load_rgb(image));
    auto session = TRY(load_vision_session("model.depth-small", {"model.onnx", "model_fp16.onnx", "model_quantized.onnx"}));
    // Without keep_aspect the photo is stretched to fill the square, so there is no padding to cut
    // away when the output is mapped back axis by axis.
    Tensor t = image_to_tensor(rgb, 518, false);
    std::string name = session->inputs().empty() ? "pixel_values" : session->inputs().front().name;
    auto outputs = TRY(session->run({{name, {1, 3, 518, 518}, &t.data}}));
    if (outputs.empty()) return fail("the model's output has an unexpected shape");
    const OutputTensor& o = outputs.front();
    Grid g = TRY(output_grid(o, 1));
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (float v : o.values)
        if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    if (lo > hi) lo = hi = 0;  // nothing but NaN
    // The floor keeps a flat map, where hi equals lo, from dividing by zero; its pixels all come
    // out as 0.
    float range = std::max(hi - lo, 0.000001f);
    DepthMap map{std::vector<float>(std::size_t{rgb.width} * rgb.height), rgb.width, rgb.height};
    for (std::uint32_t y = 0; y < rgb.height; ++y)
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            float sx = static_cast<float>(x) / rgb.width * g.width, sy = static_cast<float>(y) / rgb.height * g.height;
            map.values[std::size_t{y} * rgb.width + x] = (sample_bilinear(o.values.data(), g.width, g.height, sx, sy) - lo) / range;
        }
    return map;
}

Result<fs::path> render_depth_map(const fs::path& image) {
    DepthMap map = TRY(estimate_depth(image));
    Picture grey(map.width, map.height, 1);
    for (std::size_t i = 0; i < map.values.size(); ++i)
        grey.pixels[i] = static_cast<std::uint8_t>(std::min(std::floor(std::max(map.values[i], 0.0f) * 255.0f), 255.0f));
    auto png = TRY(encode_png(grey));
    // Named only once there is a picture to put under the name, so a failed run leaves nothing.
    auto out = TRY(new_scratch_file("depth", "png"));
    TRY_VOID(files::write_atomic(out.path(), png, 0644));
    return out.keep();
}

// Strength 1 gives sigma 14 and 91 taps, 0.5 gives 7 and 45, and 0 gives 0.5 and the minimum of 3.
// The count is kept odd so that the kernel has a middle pixel.
std::pair<double, int> portrait_kernel(float strength) {
    double sigma = std::max(static_cast<double>(std::clamp(strength, 0.0f, 1.0f)) * 14.0, 0.5);
    int taps = static_cast<int>(std::floor(std::max(((sigma - 0.8) / 0.3 + 1) * 2 + 1, 3.0)));
    if (taps % 2 == 0) ++taps;
    return {sigma, taps};
}

Result<fs::path> portrait_blur(const fs::path& image, float x, float y, float strength) {
    fs::path base = TRY(attachment_base(file_stem(image) + " portrait"));
    TRY(check_photo_size(image));
    Picture rgb = TRY(load_rgb(image));
    DepthMap map = TRY(estimate_depth(image));
    // The photo is read twice, here and in estimate_depth; if the file changed size in between,
    // the map's indexes would not fit these pixels.
    if (map.width != rgb.width || map.height != rgb.height) return fail("cannot read image");
    if (std::isnan(x)) x = 0;
    if (std::isnan(y)) y = 0;
    // Scaling by width - 1 makes x = 1 land on the last column instead of one past it.
    auto fx = static_cast<std::uint32_t>(std::floor(std::clamp(x, 0.0f, 1.0f) * (rgb.width - 1)));
    auto fy = static_cast<std::uint32_t>(std::floor(std::clamp(y, 0.0f, 1.0f) * (rgb.height - 1)));
    float focus = map.values[std::size_t{fy} * rgb.width + fx];
    auto [sigma, taps] = portrait_kernel(std::isnan(strength) ? 0.0f : strength);
    Picture blurred = gaussian_blur(rgb, sigma, taps);
    Picture out = rgb;
    for (std::size_t i = 0; i < map.values.size(); ++i) {
        // Depths within 0.06 of the focus stay sharp, and from 0.31 on the blurred copy is used
        // alone; a difference of 0.185 mixes them half and half.
        float a = std::clamp((std::abs(map.values[i] - focus) - 0.06f) * 4.0f, 0.0f, 1.0f);
        for (std::size_t c = 0; c < 3; ++c) {
            float v = (1 - a) * rgb.pixels[i * 3 + c] + a * blurred.pixels[i * 3 + c];
            out.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::min(std::floor(v), 255.0f));
        }
    }
    auto png = TRY(encode_png(out));
    return TRY(publish_results(base, {{".png", std::move(png)}})).front();
}

}  // namespace harlum::photo
