#include "vips_api.hpp"
#include "dl_symbol.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <type_traits>

namespace trellick::pictures {
namespace {

using harlum::fail;

// Loaders of the formats handled; every other loader stays blocked, so a file is never handed to
// a decoder of a format it only claims to be.
constexpr const char* kLoaders[] = {"VipsForeignLoadPng", "VipsForeignLoadJpeg", "VipsForeignLoadTiff",
                                    "VipsForeignLoadHeif", "VipsForeignLoadNsgif", "VipsForeignLoadWebp"};

bool starts_bm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    return in.read(head, 2) && head[0] == 'B' && head[1] == 'M';
}

}  // namespace

void Unref::operator()(void* object) const {
    if (object) g_object_unref(object);
}

const Vips* vips() {
    static Vips v;
    static bool ok = [] {
        void* lib = dlopen("libvips.so.42", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool all = true;
        auto get = [&](auto& slot, const char* name) { all = dl_symbol(lib, slot, name) && all; };
        get(v.init, "vips_init");
        get(v.error_buffer, "vips_error_buffer");
        get(v.error_clear, "vips_error_clear");
        get(v.block_set, "vips_operation_block_set");
        get(v.source_from_file, "vips_source_new_from_file");
        get(v.from_source, "vips_image_new_from_source");
        get(v.magickload_buffer, "vips_magickload_buffer");
        get(v.target_to_file, "vips_target_new_to_file");
        get(v.get_width, "vips_image_get_width");
        get(v.get_height, "vips_image_get_height");
        get(v.get_bands, "vips_image_get_bands");
        get(v.hasalpha, "vips_image_hasalpha");
        get(v.get_double, "vips_image_get_double");
        get(v.get_typeof, "vips_image_get_typeof");
        get(v.get_string, "vips_image_get_string");
        get(v.autorot, "vips_autorot");
        get(v.avg, "vips_avg");
        get(v.thumbnail_image, "vips_thumbnail_image");
        get(v.thumbnail_source, "vips_thumbnail_source");
        get(v.colourspace, "vips_colourspace");
        get(v.flatten, "vips_flatten");
        get(v.addalpha, "vips_addalpha");
        get(v.cast_uchar, "vips_cast_uchar");
        get(v.copy_memory, "vips_image_copy_memory");
        get(v.write_to_memory, "vips_image_write_to_memory");
        get(v.from_memory_copy, "vips_image_new_from_memory_copy");
        get(v.pngsave_target, "vips_pngsave_target");
        get(v.jpegsave_target, "vips_jpegsave_target");
        get(v.jpegsave_buffer, "vips_jpegsave_buffer");
        get(v.tiffsave_target, "vips_tiffsave_target");
        get(v.heifsave_target, "vips_heifsave_target");
        get(v.gifsave_target, "vips_gifsave_target");
        get(v.magicksave_buffer, "vips_magicksave_buffer");
        if (!all || v.init("trellick") != 0) return false;
        v.block_set("VipsForeignLoad", TRUE);
        for (const char* name : kLoaders) v.block_set(name, FALSE);
        return true;
    }();
    return ok ? &v : nullptr;
}

std::string last_error() {
    const Vips* v = vips();
    if (!v) return "the picture library (libvips) could not be loaded";
    std::string text = v->error_buffer();
    v->error_clear();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

Result<Image> open_picture(const std::string& path) {
    const Vips* v = vips();
    if (!v) return fail("unreadable");
    Image image;
    if (starts_bm(path)) {
        // BMP is read by ImageMagick inside libvips: it is enabled only for this call and only for
        // a file that is a BMP by its first bytes.
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size from the BMP header, before ImageMagick decodes anything.
        if (bytes.size() < 26) return fail("unreadable");
        auto le32 = [&](size_t at) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
                                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
                                             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
        };
        double declared = std::abs(double(le32(18))) * std::abs(double(le32(22)));
        if (le32(14) >= 40 && declared > kMaxPixels) return fail(harlum::ErrorKind::too_large, "too large");
        v->block_set("VipsForeignLoadMagick", FALSE);
        VipsImage* out = nullptr;
        int rc = v->magickload_buffer(bytes.data(), bytes.size(), &out, nullptr);
        v->block_set("VipsForeignLoadMagick", TRUE);
        if (rc != 0 || !out) {
            v->error_clear();
            return fail("unreadable");
        }
        // The buffer loader may read lazily from the bytes: keep a decoded copy before they go.
        Image loaded(out);
        double pixels = double(v->get_width(out)) * v->get_height(out);
        if (pixels > kMaxPixels) return fail(harlum::ErrorKind::too_large, "too large");
        VipsImage* copy = v->copy_memory(out);
        if (!copy) {
            v->error_clear();
            return fail("unreadable");
        }
        return Image(copy);
    }
    std::unique_ptr<VipsSource, Unref> source(v->source_from_file(path.c_str()));
    if (!source) {
        v->error_clear();
        return fail("unreadable");
    }
    image.reset(v->from_source(source.get(), "", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
    if (!image) {
        v->error_clear();
        return fail("unreadable");
    }
    if (double(v->get_width(image.get())) * v->get_height(image.get()) > kMaxPixels) return fail(harlum::ErrorKind::too_large, "too large");
    return image;
}

Result<Image> open_reduced(const std::string& path, int width, int height, bool turn) {
    auto opened = TRY(open_picture(path));
    const Vips* v = vips();
    VipsImage* out = nullptr;
    if (starts_bm(path)) {
        // A BMP is already decoded in memory by open_picture.
        Image image = std::move(opened);
        if (turn) image = TRY(upright(image));
        if (v->thumbnail_image(image.get(), &out, width, "height", height, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr) != 0)
            return fail(last_error());
        return Image(out);
    }
    // The header told the size; the pixels are read by the thumbnail's own loader, which decodes
    // at a reduced size where the format allows and streams the rest.
    opened.reset();
    std::unique_ptr<VipsSource, Unref> source(v->source_from_file(path.c_str()));
    if (!source) {
        v->error_clear();
        return fail("unreadable");
    }
    if (v->thumbnail_source(source.get(), &out, width, "height", height, "size", VIPS_SIZE_DOWN, "no_rotate", turn ? FALSE : TRUE,
                            "option_string", "fail_on=truncated", nullptr) != 0 ||
        !out) {
        v->error_clear();
        return fail("unreadable");
    }
    return Image(out);
}

Result<Image> open_within(const std::string& path, double max_pixels) {
    auto image = TRY(open_picture(path));
    const Vips* v = vips();
    double w = v->get_width(image.get()), h = v->get_height(image.get());
    if (w * h <= max_pixels) return image;
    double scale = std::sqrt(max_pixels / (w * h));
    int width = std::max(1, static_cast<int>(w * scale)), height = std::max(1, static_cast<int>(h * scale));
    auto reduced = TRY(open_reduced(path, width, height, false));
    // In memory: what follows (turning it upright) reads it out of order, which a streamed
    // picture cannot be.
    VipsImage* copy = v->copy_memory(reduced.get());
    if (!copy) return fail(last_error());
    return Image(copy);
}

namespace {
// A PNG's pHYs chunk: true when it gives its density per metre; true for any other file.
bool png_density_in_metres(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char signature[8];
    if (!in.read(signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) return true;
    unsigned char head[8];
    while (in.read(reinterpret_cast<char*>(head), 8)) {
        std::uint32_t length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 | head[3];
        std::string type(reinterpret_cast<char*>(head + 4), 4);
        if (type == "pHYs" && length == 9) {
            char body[9];
            return in.read(body, 9) && body[8] == 1;
        }
        if (type == "IDAT" || type == "IEND") return true;
        in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
    }
    return true;
}
}  // namespace

std::optional<double> stated_dpi(const std::string& path, double pixels_per_mm) {
    const double dpi = pixels_per_mm * 25.4;
    if (std::abs(pixels_per_mm - 1.0) < 1e-9 || !std::isfinite(dpi) || dpi <= 0 || !png_density_in_metres(path)) return std::nullopt;
    return dpi;
}

void state_density(VipsImage& image, double dpi) {
    image.Xres = image.Yres = dpi / 25.4;
}

namespace {
// False for a PNG whose chunks stop before its end chunk; true for any other file.
bool png_complete(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    auto size = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
    char signature[8];
    if (!in.read(signature, 8) || std::string_view(signature, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return true;
    std::int64_t at = 8;
    unsigned char head[8];
    while (in.read(reinterpret_cast<char*>(head), 8)) {
        std::int64_t length = std::int64_t(head[0]) << 24 | std::int64_t(head[1]) << 16 | std::int64_t(head[2]) << 8 | head[3];
        at += 8 + length + 4;
        if (at > size) return false;
        if (std::string_view(reinterpret_cast<char*>(head + 4), 4) == "IEND") return true;
        in.seekg(at);
    }
    return false;
}

// False for a JPEG whose last scan has no end-of-image marker after it (the file was cut short);
// true for any other file. Inside a scan every 0xFF byte is followed by 0 or a restart marker, so
// the last start-of-scan marker belongs to the last scan.
bool jpeg_complete(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xD8') return true;
    auto scan = bytes.rfind("\xFF\xDA");
    return scan == std::string::npos || bytes.find("\xFF\xD9", scan) != std::string::npos;
}
}  // namespace

Result<void> read_in_full(const std::string& path, const Image& image) {
    if (!png_complete(path) || !jpeg_complete(path)) return fail("the file ends before the picture does");
    const Vips* v = vips();
    double mean = 0;
    if (v->avg(image.get(), &mean, nullptr) != 0) return fail(last_error());
    return {};
}

Result<Image> upright(const Image& image) {
    const Vips* v = vips();
    VipsImage* out = nullptr;
    if (v->autorot(image.get(), &out, nullptr) != 0) return fail(last_error());
    return Image(out);
}

}  // namespace trellick::pictures
