#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstring>
#include <random>

#include "base/files.hpp"
#include "documents/photo/png_stream.hpp"
#include "documents/photo_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::photo;
using namespace harlum::test;

namespace {

// Decodes with libvips, as every reader of these files will, bands as stored.
Picture decode(const std::string& png) {
    VipsImage* img = vips_image_new_from_buffer(png.data(), png.size(), "", "fail", TRUE, nullptr);
    EXPECT_TRUE(img) << vips_error_buffer();
    if (!img) return {};
    size_t size = 0;
    void* data = vips_image_write_to_memory(img, &size);
    Picture p(vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img));
    EXPECT_EQ(size, p.pixels.size()) << vips_error_buffer();
    if (data) std::memcpy(p.pixels.data(), data, std::min(size, p.pixels.size()));
    g_free(data);
    g_object_unref(img);
    return p;
}

}  // namespace

// Written in bands of any split and any number of threads, the file decodes to the same pixels.
TEST(PngStream, BandsDecodeToThePicture) {
    ASSERT_TRUE(load_rgb("/nonexistent.png").error().message.size());  // starts libvips
    std::mt19937 rng(5);
    struct Case {
        std::uint32_t w, h, bands;
        std::vector<std::uint32_t> split;
        unsigned threads;
        bool noise;  // incompressible: more than one IDAT chunk
    };
    for (const auto& c : {Case{1, 1, 1, {1}, 1, false}, Case{333, 257, 3, {1, 100, 156}, 4, false},
                          Case{333, 257, 3, {0, 257, 0}, 3, false}, Case{70, 300, 4, {300}, 8, false},
                          Case{800, 600, 3, {200, 400}, 4, true}, Case{5, 3, 1, {1, 1, 1}, 16, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bands));
        auto pic = make_picture(c.w, c.h, c.bands, [&](auto x, auto y, auto b) { return c.noise ? rng() % 256 : (x * 3 + y * 7 + b * 60) % 256; });
        auto png = PngStream::start(c.w, c.h, c.bands);
        ASSERT_TRUE(png);
        std::size_t row = std::size_t{c.w} * c.bands;
        for (auto n : c.split) ASSERT_TRUE(png->add_rows(&pic.pixels[png->rows_added() * row], n, c.threads));
        auto file = png->finish();
        ASSERT_TRUE(file);
        auto back = decode(*file);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.bands, c.bands);
        EXPECT_TRUE(back.pixels == pic.pixels);
        if (c.noise && c.w == 800) { EXPECT_GT(file->size(), std::size_t{1} << 20); }
    }
}

// Rows beyond the height, a file with rows missing, a second finish, and sizes the format cannot
// hold are refused instead of writing a broken file.
TEST(PngStream, RefusesWhatWouldBreakTheFile) {
    std::vector<std::uint8_t> rows(3 * 4 * 3, 9);
    auto png = PngStream::start(4, 3, 3);
    ASSERT_TRUE(png);
    EXPECT_FALSE(png->add_rows(rows.data(), 4));
    ASSERT_TRUE(png->add_rows(rows.data(), 2));
    EXPECT_FALSE(png->finish());
    ASSERT_TRUE(png->add_rows(rows.data(), 1));
    EXPECT_FALSE(png->add_rows(rows.data(), 1));
    EXPECT_TRUE(png->finish());
    EXPECT_FALSE(png->finish());
    for (auto [w, h, b] : {std::tuple{0u, 1u, 3u}, {1u, 0u, 3u}, {1u, 1u, 2u}, {0x80000000u, 1u, 1u}})
        EXPECT_FALSE(PngStream::start(w, h, b)) << w << "x" << h << "x" << b;
}
