#pragma once
// The photo tools: upscaling, depth map and portrait blur, object erasing and click-to-select.
// Each job reads its pictures, runs its models on the calling thread and writes its result.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum::photo {

namespace fs = std::filesystem;

struct TileGeometry {
    std::uint32_t tile = 192, overlap = 16, stride = 160;
};
// The tiling for a model whose first input has the declared shape (dynamic dimensions -1).
TileGeometry tile_geometry(const std::vector<std::int64_t>& declared);

// {path, width, height} of the 4× picture, saved in Attachments.
Result<Json> upscale_photo(const std::string& image);

struct DepthMap {
    std::vector<float> values;  // W·H in [0, 1]
    std::uint32_t width = 0, height = 0;
};
Result<DepthMap> estimate_depth(const fs::path& image);
// The depth map as a grey PNG in the temporary folder; returns its path.
Result<fs::path> render_depth_map(const fs::path& image);
Result<fs::path> portrait_blur(const fs::path& image, float x, float y, float strength);
// The Gaussian of the portrait blur: sigma and the number of taps for a strength.
std::pair<double, int> portrait_kernel(float strength);

Result<fs::path> erase_with_mask(const fs::path& image, const fs::path& mask);

struct Point {
    float x = 0, y = 0;
    static std::expected<Point, std::string> decode_arg(const Json& v);
};
// {mask, cutout} paths of the selected object.
Result<Json> segment_at_points(const fs::path& image, const std::vector<Point>& points, const std::vector<std::int64_t>& labels);

// Shared by the jobs: the file stem as text, and the output base "<Attachments>/<time> <name>".
std::string file_stem(const fs::path& image);
Result<fs::path> attachment_base(const std::string& name);

}  // namespace harlum::photo
