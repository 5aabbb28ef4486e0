/*
 * Turns clicked points on a photo into a mask and a cutout, both written as PNG files. The photo
 * is scaled into a 1024 by 1024 frame, an encoder session turns the frame into embeddings, and a
 * decoder session combines these with the points to give candidate masks. One candidate is sampled
 * back to the photo's full size. The frame's scale ties the steps together: points are multiplied
 * by it on the way in, and pixel positions on the way back.
 */
#include <algorithm>
#include <string>

#include "documents/photo/picture.hpp"
#include "documents/photo/tools.hpp"
#include "documents/photo/vision.hpp"

namespace harlum::photo {

// Accepts exactly two JSON numbers; the length is checked before the elements, so both reads at
// the end are in range.
std::expected<Point, std::string> Point::decode_arg(const Json& v) {
    if (!v.is_array()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected an array of length 2");
    if (v.size() != 2) return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected an array of length 2");
    for (const auto& n : v)
        if (!n.is_number()) return std::unexpected("invalid type: " + describe_json_value(n) + ", expected f32");
    return Point{v[0].get<float>(), v[1].get<float>()};
}

namespace {

bool name_has(const std::string& name, std::string_view part) { return name.find(part) != std::string::npos; }

}  // namespace

Result<Json> segment_at_points(const fs::path& image, const std::vector<Point>& points, const std::vector<std::int64_t>& given) {
    if (points.empty()) return fail("click at least one point");
    fs::path base = TRY(attachment_base(file_stem(image)));
    // Checks the size from the header, so an oversized photo is refused before it is decoded in
    // full.
    TRY(check_photo_size(image));
    Picture photo = TRY(load_rgb(image));
    const std::uint32_t W = photo.width, H = photo.height;
    Tensor frame = image_to_tensor(photo, 1024, true);
    const float s = frame.scale;
    auto encoder = TRY(load_vision_session("model.slimsam", {"vision_encoder.onnx"}));
    auto decoder = TRY(load_vision_session("model.slimsam", {"prompt_encoder_mask_decoder.onnx"}));

    std::string first = encoder->inputs().empty() ? "pixel_values" : encoder->inputs().front().name;
    auto encoded = TRY(encoder->run({{first, {1, 3, 1024, 1024}, &frame.data}}));
    std::optional<OutputTensor> embeddings, positional;
    // Outputs are told apart by name alone: one containing "positional" goes to its own slot, and
    // whatever else comes goes to the embeddings.
    for (auto& o : encoded) (name_has(o.name, "positional") ? positional : embeddings) = std::move(o);
    if (!embeddings) return fail("encoder produced no embeddings");

    const auto n = static_cast<std::int64_t>(points.size());
    std::vector<float> coords;
    for (const auto& p : points) {
        // Points are fractions of the photo's sides, turned into frame pixels: x 0.25 on a 2000
        // wide photo at scale 0.512 gives 256.
        coords.push_back(p.x * static_cast<float>(W) * s);
        coords.push_back(p.y * static_cast<float>(H) * s);
    }
    // Given labels count only when there is one for each point; three points with two labels get
    // 1, 1, 1.
    std::vector<std::int64_t> labels = given.size() == points.size() ? given : std::vector<std::int64_t>(points.size(), 1);

    // The feeds point at the vectors, so these must stay alive and unchanged until the decoder has
    // run.
    std::vector<InputTensor> feeds;
    for (const auto& in : decoder->inputs()) {
        if (in.name == "image_embeddings") feeds.push_back({in.name, embeddings->shape, &embeddings->values});
        else if (in.name == "image_positional_embeddings") {
            if (!positional) return fail("encoder produced no positional embeddings");
            feeds.push_back({in.name, positional->shape, &positional->values});
        } else if (in.name == "input_points") feeds.push_back({in.name, {1, 1, n, 2}, &coords});
        else if (in.name == "input_labels") feeds.push_back({in.name, {1, 1, n}, &labels});
    }
    auto decoded = TRY(decoder->run(feeds));
    std::optional<OutputTensor> scores, masks;
    for (auto& o : decoded) (name_has(o.name, "iou") || name_has(o.name, "score") ? scores : masks) = std::move(o);
    if (!masks) return fail("decoder produced no masks");
    Grid g = TRY(output_grid(*masks, 1));
    const std::size_t plane = std::size_t{g.width} * g.height;
    const std::size_t count = masks->values.size() / plane;
    std::size_t chosen = 0;
    if (scores && !scores->values.empty()) {
        float best = scores->values.front();
        // Stops at the number of masks, so the chosen plane lies inside the values. On equal
        // scores the later mask wins.
        for (std::size_t i = 0; i < std::min(scores->values.size(), count); ++i)
            if (!(scores->values[i] < best)) best = scores->values[i], chosen = i;
    }
    const float* logits = masks->values.data() + chosen * plane;

    Picture mask(W, H, 1), cutout(W, H, 4);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            // At scale 0.5 with a 256 wide grid, x 1000 samples at 500 / 1024 · 256 = 125.
            float v = sample_bilinear(logits, g.width, g.height, (s * x / 1024.0f) * g.width, (s * y / 1024.0f) * g.height);
            std::uint8_t on = v > 0 ? 255 : 0;
            mask.at(x, y, 0) = on;
            for (std::uint32_t c = 0; c < 3; ++c) cutout.at(x, y, c) = photo.at(x, y, c);
            cutout.at(x, y, 3) = on;
        }
    auto mask_png = TRY(encode_png(mask));
    auto cutout_png = encode_png(cutout);
    if (!cutout_png) {  // the mask is still kept, as the page can erase with it
        (void)publish_results(base, {{" mask.png", std::move(mask_png)}});
        return std::unexpected(cutout_png.error());
    }
    // One call for both files, so they share a number.
    auto paths = TRY(publish_results(base, {{" mask.png", std::move(mask_png)}, {" selection.png", std::move(*cutout_png)}}));
    return Json{{"mask", paths[0].string()}, {"cutout", paths[1].string()}};
}

}  // namespace harlum::photo
