#pragma once
// Photo fixtures: pictures written with libvips in any of the loaders' formats, and the photo
// model packs with stand-in models made by tests/support/make_photo_model.py (python3-onnx).
#include <vips/vips.h>

#include <functional>
#include <string>

#include "documents/photo/picture.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

namespace harlum::test {

// A picture whose pixels come from f(x, y, c).
inline photo::Picture make_picture(std::uint32_t w, std::uint32_t h, std::uint32_t bands,
                                   const std::function<int(std::uint32_t, std::uint32_t, std::uint32_t)>& f) {
    photo::Picture p(w, h, bands);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < bands; ++c) p.at(x, y, c) = static_cast<std::uint8_t>(f(x, y, c));
    return p;
}

// Saves through libvips's saver for the file's extension (".png", ".jpg", ".heic", ".bmp" …);
// `sixteen` writes 16-bit samples.
inline void save_picture(const photo::Picture& p, const fs::path& path, bool sixteen = false) {
    VipsImage* img = vips_image_new_from_memory_copy(p.pixels.data(), p.pixels.size(), p.width, p.height, p.bands, VIPS_FORMAT_UCHAR);
    ASSERT_TRUE(img);
    img->Type = p.bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (sixteen) {
        VipsImage* wide = nullptr;
        ASSERT_EQ(vips_cast_ushort(img, &wide, nullptr), 0);
        VipsImage* scaled = nullptr;
        ASSERT_EQ(vips_linear1(wide, &scaled, 257.0, 0.0, "uchar", FALSE, nullptr), 0);
        VipsImage* out = nullptr;
        ASSERT_EQ(vips_cast_ushort(scaled, &out, nullptr), 0);
        out->Type = p.bands < 3 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
        g_object_unref(img);
        g_object_unref(wide);
        g_object_unref(scaled);
        img = out;
    }
    int rc = path.extension() == ".bmp" ? vips_magicksave(img, path.c_str(), "format", "BMP", nullptr)
                                        : vips_image_write_to_file(img, path.c_str(), nullptr);
    g_object_unref(img);
    ASSERT_EQ(rc, 0) << vips_error_buffer();
}

inline void make_photo_model(const std::string& kind, const fs::path& out) {
    fs::create_directories(out.parent_path());
    auto r = run_program({"/usr/bin/python3", (source_dir() / "tests/support/make_photo_model.py").string(), kind, out.string()});
    if (r.exit_code != 0) ADD_FAILURE() << "make_photo_model.py " << kind << ": " << r.err;
}

// An installed pack holding stand-in models: {file name in the pack, kind}.
inline void install_photo_pack(const std::string& id, const std::vector<std::pair<std::string, std::string>>& models) {
    std::error_code ec;
    fs::remove_all(pack_dir(id), ec);
    fs::create_directories(pack_dir(id));
    for (const auto& [name, kind] : models) make_photo_model(kind, pack_dir(id) / name);
    (void)write_install_marker(pack_dir(id));
}

}  // namespace harlum::test
