// Image conversion, images into one PDF, PDF pages into images.
#include "images.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"
#include "pdf_pictures.hpp"

namespace trellick {
namespace pictures {

using harlum::fail;

std::optional<Format> format_named(const std::string& name) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "png") return Format::png;
    if (lower == "jpg" || lower == "jpeg") return Format::jpeg;
    if (lower == "tiff" || lower == "tif") return Format::tiff;
    if (lower == "heic") return Format::heic;
    if (lower == "gif") return Format::gif;
    if (lower == "bmp") return Format::bmp;
    return std::nullopt;
}

Result<void> save_picture(const Image& image, Format format, const std::string& path, double quality) {
    const Vips* v = vips();
    if (!v) return fail(last_error());
    int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    if (format == Format::bmp) {
        // ImageMagick writes the bytes into memory; the file is written here, not by it.
        void* buffer = nullptr;
        size_t length = 0;
        if (v->magicksave_buffer(image.get(), &buffer, &length, "format", "bmp", nullptr) != 0) return fail(last_error());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
        g_free(buffer);
        out.close();
        if (!out) return fail("could not write the file");
        return {};
    }
    std::unique_ptr<VipsTarget, Unref> target(v->target_to_file(path.c_str()));
    if (!target) return fail(last_error());
    int rc = 0;
    switch (format) {
        case Format::png: rc = v->pngsave_target(image.get(), target.get(), nullptr); break;
        case Format::jpeg: rc = v->jpegsave_target(image.get(), target.get(), "Q", q, nullptr); break;
        case Format::tiff: rc = v->tiffsave_target(image.get(), target.get(), nullptr); break;
        case Format::heic:
            rc = v->heifsave_target(image.get(), target.get(), "Q", q, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC,
                                    nullptr);
            break;
        case Format::gif: rc = v->gifsave_target(image.get(), target.get(), nullptr); break;
        case Format::bmp: break;
    }
    if (rc != 0) return fail(last_error());
    return {};
}

namespace {

// The picture as a cairo surface (premultiplied ARGB), upright.
Result<pdf::Surface> to_surface(const Image& picture) {
    const Vips* v = vips();
    VipsImage* out = nullptr;
    if (v->colourspace(picture.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return fail(last_error());
    Image image(out);
    if (!v->hasalpha(image.get())) {
        // Opaque pictures: an alpha band of 255 keeps the conversion below one shape.
        VipsImage* with = nullptr;
        if (v->addalpha(image.get(), &with, nullptr) != 0) return fail(last_error());
        image.reset(with);
    }
    if (v->cast_uchar(image.get(), &out, nullptr) != 0) return fail(last_error());
    image.reset(out);
    int w = v->get_width(image.get()), h = v->get_height(image.get());
    if (auto ok = pdf::check_picture(w, h); !ok) return std::unexpected(ok.error());
    size_t size = 0;
    auto* pixels = static_cast<unsigned char*>(v->write_to_memory(image.get(), &size));
    if (!pixels || size < static_cast<size_t>(w) * h * 4) {
        g_free(pixels);
        return fail(last_error());
    }
    auto surface = pdf::rgba_surface(pixels, w, h);
    g_free(pixels);
    return surface;
}

// A drawn page as a libvips picture (RGB, 8 bits).
Result<Image> from_surface(cairo_surface_t* surface) {
    const Vips* v = vips();
    auto rgb = pdf::surface_rgb(surface);
    if (rgb.empty()) return fail("render failed");
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    Image image(v->from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR));
    if (!image) return fail(last_error());
    return image;
}

}  // namespace
}  // namespace pictures

using namespace pictures;

Json cmd_convert_image() {
    auto input = positional_arg(1);
    auto out = option_value("--out");
    auto format_name = option_value("--format");
    if (!input || !out || !format_name)
        fail_with_code("convert-image <image> --out file --format png|jpeg|tiff|heic [--max 4000] [--quality 0.9]");
    auto max = integer_option("--max", 0);
    double quality = decimal_option("--quality", 0.9);
    auto format = format_named(*format_name);
    if (!format) return pdf::error_answer("unsupported image format " + *format_name);
    if (auto same = pdf::refuse_same_file(*input, *out); !same) return pdf::error_answer(same.error().message);
    auto opened = open_picture(*input);
    if (!opened) {
        if (opened.error().message == "too large") return pdf::error_answer("that image is too large to convert");
        return pdf::error_answer("that file could not be read as an image");
    }
    // The stored orientation is applied on every path, so a phone photo never comes out on its side.
    auto image = upright(*opened);
    if (!image) return pdf::error_answer("that file could not be read as an image");
    const Vips* v = vips();
    int w = v->get_width(image->get()), h = v->get_height(image->get());
    if (max > 0 && std::max(w, h) > max) {
        VipsImage* small = nullptr;
        int side = static_cast<int>(std::min<std::int64_t>(max, INT32_MAX));
        if (v->thumbnail_image(image->get(), &small, side, "height", side, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE,
                               nullptr) == 0) {
            image->reset(small);
        } else {
            v->error_clear();
        }
        w = v->get_width(image->get());
        h = v->get_height(image->get());
    }
    std::string encode_error;
    auto written = write_output(*out, [&](const std::string& scratch) -> Result<void> {
        auto saved = save_picture(*image, *format, scratch, quality);
        if (!saved) encode_error = saved.error().message;
        return saved;
    });
    if (!written) {
        if (!encode_error.empty()) return pdf::error_answer("could not encode " + *format_name);
        return pdf::error_answer("could not write " + *out);
    }
    return Json{{"out", *out}, {"width", w}, {"height", h}};
}

Json cmd_images_to_pdf() {
    auto out = option_value("--out");
    bool listed = option_value("--inputs") || option_value("--inputs-file");
    if (!listed || !out) fail_with_code("images-to-pdf --inputs a.png,b.jpg --out doc.pdf");
    auto inputs = pdf::input_paths();
    if (inputs.empty()) return pdf::error_answer("no images given");
    const Vips* v = vips();
    int pages = 0;
    auto written = pdf::write_pdf(*out, [&](const std::string& scratch) {
        pdf::PicturePdf doc(scratch);
        if (!doc.ok()) throw std::runtime_error("cairo");
        for (const auto& path : inputs) {
            auto opened = open_picture(path);
            if (!opened) continue;
            auto image = upright(*opened);
            if (!image) continue;
            auto surface = to_surface(*image);
            if (!surface) continue;
            double xres = (*image)->Xres * 25.4, yres = (*image)->Yres * 25.4;
            // libvips reports 1 pixel per millimetre when the file names no resolution.
            double dpi_x = std::abs((*image)->Xres - 1.0) < 1e-9 || xres <= 0 ? 72 : xres;
            double dpi_y = std::abs((*image)->Yres - 1.0) < 1e-9 || yres <= 0 ? 72 : yres;
            int w = cairo_image_surface_get_width(surface->get()), h = cairo_image_surface_get_height(surface->get());
            // An upright JPEG goes into the PDF as the very bytes of its file.
            std::string jpeg;
            bool embed = false;
            {
                std::ifstream in(path, std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                int orientation = 1;
                if (v->get_typeof((*opened).get(), "orientation")) {
                    double o = 1;
                    if (v->get_double((*opened).get(), "orientation", &o) == 0) orientation = static_cast<int>(o);
                }
                if (bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                    static_cast<unsigned char>(bytes[1]) == 0xD8 && orientation <= 1) {
                    jpeg = std::move(bytes);
                    embed = true;
                }
            }
            doc.add(surface->get(), w * 72.0 / dpi_x, h * 72.0 / dpi_y, embed ? &jpeg : nullptr);
            ++pages;
        }
        // Nothing readable: no file may take the output's place.
        if (pages == 0) throw std::runtime_error("no pages");
        if (!doc.finish()) throw std::runtime_error("cairo");
    });
    if (pages == 0) return pdf::error_answer("none of those files could be read as an image");
    if (!written) return pdf::error_answer("could not write " + *out);
    return Json{{"out", *out}, {"pages", pages}};
}

Json cmd_pdf_to_images() {
    auto path = positional_arg(1);
    auto out_dir = option_value("--out-dir");
    if (!path || !out_dir) fail_with_code("pdf-to-images <file.pdf> --out-dir DIR [--format png] [--scale 2]");
    std::string format_name = option_value("--format").value_or("png");
    double scale = decimal_option("--scale", 2);
    auto opened = pdf::open_document(*path);
    if (!opened.doc) return pdf::error_answer("that PDF could not be opened");
    auto format = format_named(format_name);
    if (!format) return pdf::error_answer("unsupported image format " + format_name);
    std::string ext = format_name;
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string stem = std::filesystem::path(*path).stem().string();
    std::error_code ec;
    std::filesystem::create_directories(*out_dir, ec);
    int count = poppler_document_get_n_pages(opened.doc.get());
    auto boxes = pdf::media_boxes(*path);
    Json files = Json::array();
    for (int i = 0; i < count; ++i) {
        auto page = pdf::page_at(opened.doc.get(), i);
        if (!page) continue;
        pdf::Box media = pdf::media_box_of(boxes, i, page.get());
        double w = scale * media.width(), h = scale * media.height();
        if (!std::isfinite(w) || !std::isfinite(h) || !pdf::check_picture(w, h)) continue;
        auto drawn = pdf::render_page(page.get(), media, pdf::crop_box(page.get()), std::max(1, static_cast<int>(w)),
                                      std::max(1, static_cast<int>(h)));
        if (!drawn) continue;
        auto image = from_surface(drawn->get());
        if (!image) continue;
        char number[16];
        std::snprintf(number, sizeof number, "%03d", i + 1);
        // An earlier file of the same name is kept: the page takes the next free name.
        auto written = write_new_output(*out_dir, stem + "-" + number, ext,
                                        [&](const std::string& scratch) { return save_picture(*image, *format, scratch, 0.9); });
        if (written) files.push_back(*written);
    }
    if (files.empty()) return pdf::error_answer("no pages could be rendered");
    auto n = files.size();
    return Json{{"files", std::move(files)}, {"pages", n}};
}

}  // namespace trellick
