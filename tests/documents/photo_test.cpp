#include <gtest/gtest.h>

#include <cmath>

#include "app/vault.hpp"
#include "base/temp_files.hpp"
#include "documents/photo/picture.hpp"
#include "documents/photo/tools.hpp"
#include "documents/photo_fixtures.hpp"
#include "notes/embed_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::photo;
using namespace harlum::test;

namespace {

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. On failure the
// caller gets an empty Picture and carries on, so its own size or pixel checks fail too.
Picture load_png(const fs::path& path, bool grey = false) {
    auto p = grey ? load_grey(path) : load_rgb(path);
    EXPECT_TRUE(p) << path << ": " << (p ? "" : p.error().message);
    return p ? *p : Picture{};
}

// Reads through libvips directly and keeps the bands as stored. `load_rgb` drops alpha, so it
// cannot be used to check a cutout's transparency.
Picture load_rgba(const fs::path& path) {
    VipsImage* img = vips_image_new_from_file(path.c_str(), nullptr);
    EXPECT_TRUE(img);
    size_t size = 0;
    void* data = vips_image_write_to_memory(img, &size);
    Picture p(vips_image_get_width(img), vips_image_get_height(img), vips_image_get_bands(img));
    // The copy is bounded by the smaller buffer: an image with 16-bit samples would hand back
    // twice as many bytes as there are samples. The buffer from libvips belongs to the caller,
    // hence `g_free` below.
    std::memcpy(p.pixels.data(), data, std::min(size, p.pixels.size()));
    g_free(data);
    g_object_unref(img);
    return p;
}

// A folder that does not exist yet counts as empty, so this works before the first result is
// written. Subfolders count as one entry each and are not entered.
size_t files_in(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

fs::path attachments(const TempHome& home) { return home / "Harlum Vault/Attachments"; }

}  // namespace

// Every loader gives the same 8-bit RGB pixels; 16-bit, grey and alpha are brought to that form;
// anything else is "cannot read image".
TEST(PhotoPictures, LoadsEveryFormatIntoRgb) {
    TempDir dir;
    // The largest samples are 7 * 30 = 210 and 5 * 40 = 200, so nothing wraps in the cast to 8
    // bits.
    auto colours = make_picture(8, 6, 3, [](auto x, auto y, auto c) { return c == 0 ? x * 30 : c == 1 ? y * 40 : 90; });
    // ImageMagick takes an "ephemeral:" prefix as an order to delete the file after reading it,
    // which is why the loop ends by checking that the file still exists. "Photo.PNG" covers an
    // extension in capitals.
    for (const char* name : {"p.png", "p.jpg", "p.tif", "p.webp", "p.heic", "p.gif", "ephemeral:p.bmp", "Photo.PNG"}) {
        SCOPED_TRACE(name);
        save_picture(colours, dir / name);
        auto p = load_rgb(dir / name);
        ASSERT_TRUE(p) << p.error().message;
        EXPECT_EQ(p->width, 8u);
        EXPECT_EQ(p->height, 6u);
        EXPECT_EQ(p->bands, 3u);
        // Only PNG, TIFF and BMP are compared sample by sample. The other formats may change
        // colours when saving, so for them size and band count are all that is checked.
        bool lossless = std::string(name).ends_with(".png") || std::string(name).ends_with(".PNG") || std::string(name).ends_with(".tif") ||
                        std::string(name).ends_with(".bmp");
        if (lossless) { EXPECT_EQ(p->pixels, colours.pixels); }
        EXPECT_TRUE(fs::exists(dir / name));  // no coder prefix in a name acts on the file
    }
    // The 16-bit file holds each sample times 257, which repeats the byte: 210 becomes 53970,
    // whose high byte is 210 again. Exact equality is therefore a fair demand.
    save_picture(colours, dir / "wide.png", true);
    EXPECT_EQ(load_png(dir / "wide.png").pixels, colours.pixels);
    auto grey = make_picture(4, 3, 1, [](auto x, auto y, auto) { return x * 50 + y; });
    save_picture(grey, dir / "grey.png");
    auto as_rgb = load_png(dir / "grey.png");
    EXPECT_EQ(as_rgb.bands, 3u);
    // 3 * 50 + 2 = 152, read from the second band to show that grey is copied into the colour
    // bands.
    EXPECT_EQ(as_rgb.at(3, 2, 1), 152);
    EXPECT_EQ(load_png(dir / "grey.png", true).pixels, grey.pixels);
    // Alpha is 0 everywhere, so blending onto a background would wipe out the colours. The
    // expected 2 * 60 + 2 = 122 survives only if alpha is simply dropped.
    auto rgba = make_picture(4, 3, 4, [](auto x, auto, auto c) { return c == 3 ? 0 : x * 60 + c; });
    save_picture(rgba, dir / "alpha.png");
    auto dropped = load_png(dir / "alpha.png");
    EXPECT_EQ(dropped.bands, 3u);
    EXPECT_EQ(dropped.at(2, 1, 2), 122);

    // The extensions promise pictures but the contents are text, SVG and PDF. libvips can be built
    // to render the last two, so this also pins down that such content is refused rather than
    // drawn.
    write_text(dir / "note.jpg", "just some text\n");
    write_text(dir / "drawing.png", "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>");
    write_text(dir / "doc.bmp", "%PDF-1.4\n");
    for (const char* bad : {"note.jpg", "drawing.png", "doc.bmp", "missing.png"}) {
        auto p = load_rgb(dir / bad);
        ASSERT_FALSE(p) << bad;
        EXPECT_EQ(p.error().message, "cannot read image");
    }
}

TEST(PhotoPictures, TensorsSamplingAndKernels) {
    // Fitting 400 by 300 into 128 keeps the proportions: 300 * 128 / 400 = 96 rows. The tensor is
    // planar, so a sample sits at c * 128 * 128 + y * 128 + x; row 95 is the last with picture and
    // row 96 the first with padding.
    auto big = make_picture(400, 300, 3, [](auto, auto, auto) { return 255; });
    auto t = image_to_tensor(big, 128, true);
    EXPECT_EQ(t.width, 128u);
    EXPECT_EQ(t.height, 96u);
    EXPECT_FLOAT_EQ(t.data[95 * 128 + 10], (1.0f - 0.485f) / 0.229f);
    // Padding is a plain 0 in the finished tensor, not normalised black, which would be -0.485 /
    // 0.229, about -2.12.
    EXPECT_EQ(t.data[96 * 128 + 10], 0.0f);  // padding below the picture
    EXPECT_EQ(t.data[2 * 128 * 128 + 127 * 128 + 127], 0.0f);
    // Without the keep-proportions flag the picture fills the whole square, so the very last
    // sample of the third plane is white instead of padding.
    auto stretched = image_to_tensor(big, 128, false);
    EXPECT_FLOAT_EQ(stretched.data[2 * 128 * 128 + 127 * 128 + 127], (1.0f - 0.406f) / 0.225f);

    float grid[] = {0, 1, 2, 3, 4, 5};  // 3 by 2
    // Halfway between four cells gives their mean, (0 + 1 + 3 + 4) / 4 = 2. The next point is
    // clamped to column 2, row 0, and the last lies on the corner cell, which has no neighbour to
    // the right or below.
    EXPECT_FLOAT_EQ(sample_bilinear(grid, 3, 2, 0.5f, 0.5f), 2.0f);
    EXPECT_FLOAT_EQ(sample_bilinear(grid, 3, 2, 9.0f, -4.0f), 2.0f);
    EXPECT_FLOAT_EQ(sample_bilinear(grid, 3, 2, 2.0f, 1.0f), 5.0f);

    struct Kernel { float strength; double sigma; int taps; };
    // Sigma is 14 times the strength, held between 0.5 and 14, so strength 7 acts like 1. The tap
    // counts fit 2 * ((sigma - 0.8) / 0.3 + 1) + 1 cut to a whole number, with a floor of 3: sigma
    // 3.5 gives 21, and 8.4 gives 53.67, hence 53.
    for (auto k : {Kernel{0, 0.5, 3}, Kernel{0.1f, 1.4, 7}, Kernel{0.25f, 3.5, 21}, Kernel{0.6f, 8.4, 53}, Kernel{1, 14, 91}, Kernel{7, 14, 91}}) {
        auto [sigma, taps] = portrait_kernel(k.strength);
        EXPECT_NEAR(sigma, k.sigma, 1e-5) << k.strength;
        EXPECT_EQ(taps, k.taps) << k.strength;
    }
    struct Geometry { std::vector<std::int64_t> shape; std::uint32_t t, o, s; };
    // The stride is the tile less an overlap on both sides: 192 - 2 * 16 = 160, 48 - 2 * 4 = 40.
    // Open dimensions (-1) and a shape without four dimensions fall back to 192.
    for (const auto& g : {Geometry{{1, 3, -1, -1}, 192, 16, 160}, Geometry{{1, 3, 64, 64}, 64, 16, 32}, Geometry{{1, 3, 48, 48}, 48, 4, 40},
                          Geometry{{1, 3, 16, 16}, 16, 4, 8}, Geometry{{1, 3, 64}, 192, 16, 160}}) {
        auto got = tile_geometry(g.shape);
        EXPECT_EQ(got.tile, g.t);
        EXPECT_EQ(got.overlap, g.o);
        EXPECT_EQ(got.stride, g.s);
    }
}

// Tiled ×4 on a stand-in nearest-neighbour model equals the whole-picture enlargement.
TEST(PhotoUpscale, TilesMatchTheWholeEnlargement) {
    TempHome home;
    TestApp app;
    TempDir dir;
    auto photo = make_picture(100, 80, 3, [](auto x, auto y, auto c) { return (x * 7 + y * 13 + c * 50) % 256; });
    save_picture(photo, dir / "p.png");
    // Each answer names what the tool still needs: its model pack, the engine that runs it, or both.
    auto upscale = [&] {
        auto r = upscale_photo((dir / "p.png").string());
        EXPECT_FALSE(r);
        if (r) return std::string();
        EXPECT_TRUE(r.error().is(ErrorKind::unavailable)) << r.error().message;
        return r.error().message + " [" + r.error().missing + "]";
    };
    // Neither part is installed here, so the message names both while `missing` carries only the
    // pack.
    EXPECT_EQ(upscale(), "Download the 'Upscale 4×' pack and the Speech engine pack first. [pack:model.upscale]");
    install_photo_pack("model.upscale", {{"realesrgan_x4plus.onnx", "upscale"}});
    EXPECT_EQ(upscale(), "'Upscale 4×' needs the Speech engine. Open Models and download it, then try again. [pack:engine.sherpa]");
    // The pack goes before the engine arrives, which leaves the third state, engine without pack.
    // The engine then stays for the rest of the test.
    fs::remove_all(pack_dir("model.upscale"));
    install_onnx_engine();
    EXPECT_EQ(upscale(), "Download the 'Upscale 4×' pack first. [pack:model.upscale]");

    // 333 by 190 is a multiple of none of the strides 160, 32 and 8, so the tiling has to cope
    // with a remainder at the right and bottom edges.
    auto many = make_picture(333, 190, 3, [](auto x, auto y, auto c) { return (x * 3 + y * 5 + c * 80) % 256; });
    save_picture(many, dir / "many.heic");
    save_picture(many, dir / "many.png");
    for (const char* kind : {"upscale", "upscale-64", "upscale-16"}) {
        install_photo_pack("model.upscale", {{"Real-ESRGAN-x4plus.onnx", kind}});  // another name: the best .onnx file
        for (const char* name : {"p.png", "many.png"}) {
            SCOPED_TRACE(std::string(kind) + " " + name);
            const Picture& src = std::string(name) == "p.png" ? photo : many;
            auto r = upscale_photo((dir / name).string());
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ((*r)["width"], 4 * src.width);
            EXPECT_EQ((*r)["height"], 4 * src.height);
            auto out = load_png((*r)["path"].get<std::string>());
            ASSERT_EQ(out.width, 4 * src.width);
            // Mismatches are counted and checked once; an expectation per sample could print about
            // three million failures for the larger picture. Output pixel (7, 2) must equal source
            // pixel (1, 0).
            size_t wrong = 0;
            for (std::uint32_t y = 0; y < out.height; ++y)
                for (std::uint32_t x = 0; x < out.width; ++x)
                    for (std::uint32_t c = 0; c < 3; ++c) wrong += out.at(x, y, c) != src.at(x / 4, y / 4, c);
            EXPECT_EQ(wrong, 0u);
        }
    }
    auto heic = upscale_photo((dir / "many.heic").string());
    ASSERT_TRUE(heic) << heic.error().message;
    EXPECT_EQ((*heic)["width"], 1332);

    // Two upscales of one photo in one second get names of their own.
    auto first = upscale_photo((dir / "p.png").string()), second = upscale_photo((dir / "p.png").string());
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)["path"], (*second)["path"]);
    EXPECT_EQ(fs::path((*first)["path"].get<std::string>()).parent_path(), attachments(home));

    // Counted after the successful runs, so the model failure and the four refusals below must all
    // leave the folder as it is now.
    size_t before = files_in(attachments(home));
    install_photo_pack("model.upscale", {{"realesrgan_x4plus.onnx", "upscale-grey"}});
    auto grey = upscale_photo((dir / "p.png").string());
    ASSERT_FALSE(grey);
    EXPECT_EQ(grey.error().message, "the model's output has an unexpected shape");

    // 1500 * 1467 is 2,200,500 pixels, which the tool must already refuse.
    save_picture(make_picture(1500, 1467, 1, [](auto, auto, auto) { return 0; }), dir / "big.png");
    write_text(dir / "doc.pdf", "%PDF-1.4\n");
    write_text(dir / "noext", "x");
    struct Refusal { std::string file, message; };
    // A name without an extension gets the same answer as a PDF, while "gone.jpg" passes as a
    // photo by name and fails only when it is read.
    for (const auto& r : {Refusal{"big.png", "that photo is 1500×1467; upscaling is for images under about two megapixels. Shrink it first in Documents, or crop."},
                          Refusal{"doc.pdf", "upscaling works on photos. For a PDF, turn its pages into images first in Documents."},
                          Refusal{"noext", "upscaling works on photos. For a PDF, turn its pages into images first in Documents."},
                          Refusal{"gone.jpg", "cannot read image"}}) {
        auto got = app.call("photo_upscale", Json{{"image", (dir / r.file).string()}});
        ASSERT_FALSE(got) << r.file;
        EXPECT_EQ(got.error().message, r.message);
    }
    EXPECT_EQ(files_in(attachments(home)), before);  // failures write nothing
}

// A model whose scale is not 4 still fills the result as the tiling says: ×2 leaves the rest
// black, ×8 shows the top left quarter. Rows must not be compressed before their last tile.
TEST(PhotoUpscale, OtherScalesFillTheResultRowByRow) {
    TempHome home;
    TestApp app;
    TempDir dir;
    install_onnx_engine();
    auto src = make_picture(333, 350, 3, [](auto x, auto y, auto c) { return (x * 3 + y * 5 + c * 80) % 256; });
    save_picture(src, dir / "p.png");
    for (std::uint32_t k : {2u, 8u}) {
        SCOPED_TRACE(k);
        install_photo_pack("model.upscale", {{"realesrgan_x4plus.onnx", "upscale-x" + std::to_string(k)}});
        auto r = upscale_photo((dir / "p.png").string());
        ASSERT_TRUE(r) << r.error().message;
        auto out = load_png((*r)["path"].get<std::string>());
        ASSERT_EQ(out.width, 4 * src.width);
        ASSERT_EQ(out.height, 4 * src.height);
        size_t wrong = 0;
        for (std::uint32_t y = 0; y < out.height; ++y)
            for (std::uint32_t x = 0; x < out.width; ++x)
                for (std::uint32_t c = 0; c < 3; ++c) {
                    // For ×2 the tiles cover 666 by 700 of the 1332 by 1400 result and the rest
                    // must be 0. For ×8 the test holds everywhere, and x / 8 reaches only source
                    // column 166.
                    bool inside = x < k * src.width && y < k * src.height;
                    wrong += out.at(x, y, c) != (inside ? src.at(x / k, y / k, c) : 0);
                }
        EXPECT_EQ(wrong, 0u);
    }
}

// Depth = the stand-in's mean brightness; the portrait keeps the focused depth sharp.
TEST(PhotoDepth, MapAndPortrait) {
    TempHome home;
    TestApp app;
    TempDir dir;
    install_onnx_engine();
    // Left: a dark checker; right: a bright one.
    auto photo = make_picture(120, 60, 3, [](auto x, auto y, auto) { return x < 60 ? ((x + y) % 2 ? 40 : 0) : ((x + y) % 2 ? 255 : 200); });
    save_picture(photo, dir / "p.png");
    install_photo_pack("model.depth-small", {{"onnx/model.onnx", "depth"}});
    auto depth = app.call("photo_depth", Json{{"image", (dir / "p.png").string()}});
    ASSERT_TRUE(depth) << depth.error().message;
    auto map = load_png(depth->get<std::string>(), true);
    ASSERT_EQ(map.width, 120u);
    // The dark checker averages 20 and the bright one 227.5, so these bounds leave slack on both
    // sides.
    EXPECT_LT(map.at(10, 30, 0), 60);
    EXPECT_GT(map.at(110, 30, 0), 200);

    // The focus point is given as fractions of the picture: 0.1 * 120 is column 12, in the dark
    // half, so the bright half is the one to blur.
    auto portrait = app.call("photo_blur", Json{{"image", (dir / "p.png").string()}, {"x", 0.1}, {"y", 0.5}, {"strength", 0.6}});
    ASSERT_TRUE(portrait) << portrait.error().message;
    auto out = load_png(portrait->get<std::string>());
    for (std::uint32_t x : {0u, 20u, 40u}) EXPECT_EQ(out.at(x, 30, 0), photo.at(x, 30, 0));   // in focus: untouched
    // The original row alternates 200 and 255 here. The 53 taps that strength 0.6 gives reach 26
    // pixels each way, so from column 100 they stop at 74, still inside the bright half, and the
    // mean stays near 227.
    for (std::uint32_t x : {100u, 101u, 119u}) EXPECT_NEAR(out.at(x, 30, 0), 227, 3);        // far: blurred checker

    // Equal depth everywhere leaves no range to stretch, and the map must come out black. This
    // pack also keeps its model at the top level instead of in a subfolder.
    install_photo_pack("model.depth-small", {{"model.onnx", "depth-constant"}});
    depth = app.call("photo_depth", Json{{"image", (dir / "p.png").string()}});
    ASSERT_TRUE(depth);
    auto black = load_png(depth->get<std::string>(), true);
    EXPECT_EQ(black.pixels, std::vector<std::uint8_t>(120 * 60, 0));
    // A point outside the picture and a strength above 1 are accepted. Since each pixel shares the
    // focused depth, nothing may be blurred.
    portrait = app.call("photo_blur", Json{{"image", (dir / "p.png").string()}, {"x", -3}, {"y", 9}, {"strength", 5}});
    ASSERT_TRUE(portrait);
    EXPECT_EQ(load_png(portrait->get<std::string>()).pixels, photo.pixels);

    // An empty list still creates the folder and writes the install marker, so the failure comes
    // from the search for a model file, not from an absent pack.
    install_photo_pack("model.depth-small", {});
    auto empty = app.call("photo_depth", Json{{"image", (dir / "p.png").string()}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "model file missing in model.depth-small");
    // The two maps drawn are the only depth files in the scratch folder: the failure left none.
    std::vector<std::string> maps;
    for (const auto& entry : fs::directory_iterator(*scratch_dir()))
        if (entry.path().filename().string().starts_with("depth")) maps.push_back(entry.path().string());
    EXPECT_EQ(maps.size(), 2u);
    for (const auto& m : maps) EXPECT_GT(fs::file_size(m), 0u) << m;
}

// The stand-in paints white where its mask tensor is 1; the blend follows the feathered mask.
TEST(PhotoErase, DilatesFeathersAndBlends) {
    TempHome home;
    TestApp app;
    TempDir dir;
    install_onnx_engine();
    auto photo = make_picture(512, 512, 3, [](auto, auto, auto) { return 100; });
    save_picture(photo, dir / "p.png");
    save_picture(make_picture(512, 512, 1, [](auto x, auto y, auto) { return x >= 236 && x < 276 && y >= 236 && y < 276 ? 255 : 0; }),
                 dir / "mask.png");
    // At 64 by 64 this mask is smaller than the photo, so it also shows that the two need not
    // match in size.
    save_picture(make_picture(64, 64, 1, [](auto, auto, auto) { return 100; }), dir / "grey.png");
    for (const char* kind : {"erase", "erase-255"}) {
        SCOPED_TRACE(kind);
        install_photo_pack("model.lama", {{"lama_fp32.onnx", kind}});
        auto r = app.call("photo_erase", Json{{"image", (dir / "p.png").string()}, {"mask", (dir / "mask.png").string()}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_NE(r->get<std::string>().find(" p erased"), std::string::npos);
        auto out = load_png(r->get<std::string>());
        // Along row 256 the marked square ends at column 275. Column 278 is three pixels outside
        // and must lie well above the photo's 100, while column 300, 25 pixels outside, must be
        // untouched.
        EXPECT_EQ(out.at(256, 256, 0), 255);
        EXPECT_GT(out.at(278, 256, 0), 110);  // repainted only thanks to the dilation, blended by the feathering
        EXPECT_EQ(out.at(300, 256, 0), 100);
        EXPECT_EQ(out.at(0, 0, 1), 100);
        // Grey 100 marks nothing for the model: what blends in is the photo itself.
        r = app.call("photo_erase", Json{{"image", (dir / "p.png").string()}, {"mask", (dir / "grey.png").string()}});
        ASSERT_TRUE(r);
        EXPECT_EQ(load_png(r->get<std::string>()).pixels, photo.pixels);
    }
    auto bad = app.call("photo_erase", Json{{"image", (dir / "p.png").string()}, {"mask", (dir / "none.png").string()}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "cannot read image");
}

// The stand-in decoder's third mask is the half-plane left of the first point.
TEST(PhotoSelect, ChoosesTheLastBestMaskAndNamesResultsApart) {
    TempHome home;
    TestApp app;
    TempDir dir;
    install_onnx_engine();
    auto photo = make_picture(64, 48, 3, [](auto x, auto y, auto c) { return (x * 4 + y + c * 9) % 256; });
    save_picture(photo, dir / "beach.jpg");
    install_photo_pack("model.slimsam", {{"vision_encoder.onnx", "sam-encoder"}, {"prompt_encoder_mask_decoder.onnx", "sam-decoder"}});
    // The point is a fraction of the picture, so 0.5 of 64 columns puts the edge of the expected
    // mask at column 32. Labels may be left empty even though a point is given.
    Json args{{"image", (dir / "beach.jpg").string()}, {"points", Json::array({Json::array({0.5, 0.5})})}, {"labels", Json::array()}};
    auto r = app.call("photo_select", args);
    ASSERT_TRUE(r) << r.error().message;
    std::string mask_path = (*r)["mask"], cut_path = (*r)["cutout"];
    EXPECT_TRUE(mask_path.ends_with(" beach mask.png")) << mask_path;
    EXPECT_TRUE(cut_path.ends_with(" beach selection.png")) << cut_path;
    auto mask = load_png(mask_path, true);
    auto cut = load_rgba(cut_path);
    ASSERT_EQ(cut.bands, 4u);
    for (std::uint32_t x = 0; x < 64; ++x) {
        EXPECT_EQ(mask.at(x, 20, 0), x < 32 ? 255 : 0) << x;
        EXPECT_EQ(cut.at(x, 20, 3), x < 32 ? 255 : 0) << x;
    }
    // The same arguments again must yield new names for both files, leaving the first pair in
    // place.
    auto again = app.call("photo_select", args);
    ASSERT_TRUE(again);
    EXPECT_NE((*again)["mask"], (*r)["mask"]);
    EXPECT_NE((*again)["cutout"], (*r)["cutout"]);

    struct Refusal { Json points, labels; std::string contains; };
    // The image named in these calls does not exist, so getting these messages instead of "cannot
    // read image" proves that the arguments are checked before the file is opened. A label of 1.5
    // is refused, not rounded.
    for (const auto& c : {Refusal{Json::array(), Json::array(), "click at least one point"},
                          Refusal{"here", Json::array(), "expected a sequence"},
                          Refusal{Json::array({Json::array({1})}), Json::array(), "expected an array of length 2"},
                          Refusal{Json::array({Json::array({0.5, 0.5})}), Json::array({1.5}), "expected i64"}}) {
        auto got = app.call("photo_select", Json{{"image", (dir / "nothing.jpg").string()}, {"points", c.points}, {"labels", c.labels}});
        ASSERT_FALSE(got) << c.contains;
        EXPECT_NE(got.error().message.find(c.contains), std::string::npos) << got.error().message;
    }
}

// 7100 * 7100 is 50,410,000 pixels, just over the limit. No pack or engine is installed here, so
// the size must be checked before either is asked for.
TEST(PhotoSelect, RefusesPicturesOverFiftyMegapixels) {
    TempHome home;
    TempDir dir;
    save_picture(make_picture(7100, 7100, 1, [](auto, auto, auto) { return 0; }), dir / "huge.png");
    auto r = segment_at_points(dir / "huge.png", {{0.5f, 0.5f}}, {1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "that photo is 7100×7100; the photo tools take pictures up to 50 megapixels.");
}

// Results never replace a file: the first free number is shared by every file of one call.
TEST(PhotoPictures, ResultsTakeTheFirstNumberFreeForAllTheirFiles) {
    TempHome home;
    auto dir = *harlum::ensure_vault() / "Attachments";
    write_text(dir / "t beach mask.png", "old");
    write_text(dir / "t beach selection 2.png", "old");
    // The plain name counts as number one and is taken by the old mask. For number two the mask
    // name is free but the selection is not, so both files move on to three.
    auto paths = publish_results(dir / "t beach", {{" mask.png", "m"}, {" selection.png", "s"}});
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ((*paths)[0], dir / "t beach mask 3.png");
    EXPECT_EQ((*paths)[1], dir / "t beach selection 3.png");
    EXPECT_EQ(read_text(dir / "t beach mask 3.png"), "m");
    EXPECT_EQ(read_text(dir / "t beach mask.png"), "old");
    EXPECT_FALSE(fs::exists(dir / "t beach mask 2.png"));  // taken back when its partner's name was in use
    size_t names = 0;
    // Hidden files are what to look for here: a name starting with a dot would be a leftover of
    // the publishing step.
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string().starts_with(".");
    EXPECT_EQ(names, 0u);  // no temporary file is left
}
