#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "documents/photo/picture.hpp"
#include "documents/photo/tile_writer.hpp"
#include "documents/photo/tools.hpp"
#include "documents/photo/vision.hpp"

namespace harlum::photo {
namespace {

constexpr std::array<std::string_view, 10> kPhotoExtensions = {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif", "bmp", "webp"};

bool is_photo(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (!text::is_valid_utf8(ext)) return false;
    ext = text::ascii_lower(ext);
    return std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), ext) != kPhotoExtensions.end();
}

Result<std::unique_ptr<VisionSession>> open_session() {
    return load_vision_session("model.upscale", {"realesrgan_x4plus.onnx", "real_esrgan_x4.onnx"});
}

// Opens the upscaler's session on a thread of its own; joined whatever happens.
class SessionOpener {
public:
    SessionOpener() {
        try {
            thread_ = std::thread([this] { session_ = open_session(); });
        } catch (const std::system_error&) {
            // Opened in get() instead.
        }
    }
    ~SessionOpener() {
        if (thread_.joinable()) thread_.join();
    }
    SessionOpener(const SessionOpener&) = delete;
    SessionOpener& operator=(const SessionOpener&) = delete;

    Result<std::unique_ptr<VisionSession>> get() {
        if (thread_.joinable()) thread_.join();
        if (!session_) session_ = open_session();
        return std::move(*session_);
    }

private:
    std::optional<Result<std::unique_ptr<VisionSession>>> session_;
    std::thread thread_;
};

Result<Size> upscale_image(const fs::path& image, const fs::path& base, fs::path& written) {
    if (!is_photo(image)) return fail("upscaling works on photos. For a PDF, turn its pages into images first in Documents.");
    // Loading the runtime and the model overlaps loading the image library and the picture. The
    // picture's checks still answer first; when one fails, the session is dropped unused.
    SessionOpener opener;
    auto size = TRY(image_size(image));
    if (std::uint64_t{size.width} * size.height > 2'200'000)
        return fail("that photo is " + std::to_string(size.width) + "\u00d7" + std::to_string(size.height) +
                    "; upscaling is for images under about two megapixels. Shrink it first in Documents, or crop.");
    Picture src = TRY(load_rgb(image));
    const std::uint32_t W = src.width, H = src.height;
    auto session = TRY(opener.get());
    if (session->inputs().empty()) return fail("model has no input");
    const ModelInput& input = session->inputs().front();
    TileGeometry g = tile_geometry(input.is_tensor ? input.shape : std::vector<std::int64_t>{});
    const std::uint32_t T = g.tile, O = g.overlap, S = g.stride;

    auto writer = TRY(TileWriter::start(4 * W, 4 * H));
    std::vector<float> tensor(std::size_t{3} * T * T);
    const std::size_t plane = std::size_t{T} * T;
    std::vector<std::size_t> column(T);  // byte offset of each tile column's source pixel in its row
    for (std::uint32_t ty = 0; ty < H; ty += S)
        for (std::uint32_t tx = 0; tx < W; tx += S) {
            std::uint32_t cw = std::max(std::min(S, W - tx), 1u), ch = std::max(std::min(S, H - ty), 1u);
            for (std::uint32_t j = 0; j < T; ++j)
                column[j] = 3 * static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t{tx} - O + j, 0, W - 1));
            for (std::uint32_t i = 0; i < T; ++i) {
                auto sy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{ty} - O + i, 0, H - 1));
                const std::uint8_t* row = &src.at(0, sy, 0);
                float* r = &tensor[std::size_t{i} * T];
                for (std::uint32_t j = 0; j < T; ++j) {
                    const std::uint8_t* px = row + column[j];
                    r[j] = px[0] / 255.0f;
                    r[plane + j] = px[1] / 255.0f;
                    r[2 * plane + j] = px[2] / 255.0f;
                }
            }
            auto outputs = TRY(session->run_in_place({{input.name, {1, 3, T, T}, &tensor}}));
            if (outputs.tensors().empty()) return fail("the model's output has an unexpected shape");
            Grid grid = TRY(output_grid(outputs.tensors().front(), 3));
            std::uint64_t next_tx = std::uint64_t{tx} + S, next_ty = std::uint64_t{ty} + S;
            TRY_VOID(writer->add(TileOutput{tx, ty, cw, ch, O, T, static_cast<std::uint32_t>(std::min<std::uint64_t>(next_ty, H)), H,
                                            next_tx >= W, grid.height, grid.width, std::move(outputs)}));
        }
    auto png = TRY(writer->finish());
    auto paths = TRY(publish_results(base, {{".png", std::move(png)}}));
    written = paths.front();
    return Size{4 * W, 4 * H};
}

}  // namespace

TileGeometry tile_geometry(const std::vector<std::int64_t>& d) {
    TileGeometry g;
    if (d.size() == 4 && d[2] >= 1 && d[3] >= 1) {
        g.tile = static_cast<std::uint32_t>(std::min(d[2], d[3]));
        g.overlap = g.tile >= 64 ? 16 : 4;
    }
    std::uint32_t s = 2 * g.overlap > g.tile ? 0 : g.tile - 2 * g.overlap;
    g.stride = std::max(s, 8u);
    return g;
}

Result<Json> upscale_photo(const std::string& image) {
    fs::path path(image);
    fs::path base = TRY(attachment_base(file_stem(path) + " upscaled"));
    fs::path written;
    auto size = TRY(upscale_image(path, base, written));
    return Json{{"path", written.string()}, {"width", size.width}, {"height", size.height}};
}

}  // namespace harlum::photo
