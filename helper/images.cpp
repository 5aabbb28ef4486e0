// Image conversion, images into one PDF, PDF pages into images.
#include "images.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <fstream>
#include <vector>

#include "commands.hpp"
#include "output_file.hpp"
#include "reader_bounds.hpp"
#include "pdf_common.hpp"
#include "pdf_pictures.hpp"

namespace trellick {
namespace fs = std::filesystem;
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

// The picture's density in dots per inch, 72 when the file names none.
std::pair<double, double> resolution(const std::string& path, const VipsImage& image) {
    return {stated_dpi(path, image.Xres).value_or(72.0), stated_dpi(path, image.Yres).value_or(72.0)};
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
        if (opened.error().is(harlum::ErrorKind::too_large)) return pdf::error_answer("that image is too large to convert");
        if (pdf::input_gone(*input)) return pdf::error_answer(harlum::ErrorKind::not_found, pdf::gone_sentence(*input));
        return pdf::error_answer(pdf::cannot_read(*input, "that file could not be read as an image"));
    }
    if (!read_in_full(*input, *opened)) return pdf::error_answer("that picture is damaged or cut short and could not be read in full");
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
    auto written = write_output(*out, out_mode(), [&](const std::string& scratch) -> Result<void> {
        // Encoding grows with the pixels asked for, not with the file read: HEIC of a grainy photo
        // takes up to five seconds of processor time a million pixels on a busy machine.
        OwnWork encoding(3 * recognition_seconds(static_cast<double>(w) * static_cast<double>(h)));
        auto saved = save_picture(*image, *format, scratch, quality);
        if (!saved) encode_error = saved.error().message;
        return saved;
    });
    if (!written) {
        if (!encode_error.empty() && written.error().missing.empty()) return pdf::error_answer("could not encode " + *format_name);
        return failure_answer(written.error());
    }
    return Json{{"out", *written}, {"width", w}, {"height", h}};
}

namespace {

// One picture read for a page of images-to-pdf: its pixels, its size in points and, for an
// upright JPEG, the file's own bytes to embed.
struct PicturePage {
    pdf::Surface surface;
    double width_pt = 0, height_pt = 0;
    std::optional<std::string> jpeg;
};

bool starts_jpeg(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    return in.read(reinterpret_cast<char*>(head), 3) && head[0] == 0xFF && head[1] == 0xD8;
}

// The page the picture at `path` makes, or why it makes none, in words that name its own fault.
std::expected<PicturePage, std::string> read_page(const std::string& path) {
    if (not_regular_input(path)) return std::unexpected("it is not a regular file");
    auto opened = open_picture(path);
    if (!opened) {
        if (opened.error().is(harlum::ErrorKind::too_large)) return std::unexpected("it declares more than 250 million pixels");
        return std::unexpected(pdf::left_out_reason(path, false, "it could not be read as a picture"));
    }
    const Vips* v = vips();
    // A picture too large for a page is told so before its pixels are decoded.
    double w = v->get_width(opened->get()), h = v->get_height(opened->get());
    if (!pdf::check_picture(w, h)) {
        auto millions = static_cast<long long>(std::ceil(w * h / 1e6));
        return std::unexpected("it has " + std::to_string(millions) +
                               " million pixels, more than a page may hold (32,767 a side and 100 million in all)");
    }
    if (!read_in_full(path, *opened)) return std::unexpected("it is damaged or cut short");
    auto image = upright(*opened);
    auto surface = image ? to_surface(*image) : Result<pdf::Surface>(std::unexpected(image.error()));
    if (!surface) return std::unexpected("it could not be read as a picture");
    auto [dpi_x, dpi_y] = resolution(path, **image);
    PicturePage page;
    page.width_pt = cairo_image_surface_get_width(surface->get()) * 72.0 / dpi_x;
    page.height_pt = cairo_image_surface_get_height(surface->get()) * 72.0 / dpi_y;
    page.surface = std::move(*surface);
    // An upright JPEG goes into the PDF as the very bytes of its file.
    double orientation = 1;
    if (v->get_typeof(opened->get(), "orientation") && v->get_double(opened->get(), "orientation", &orientation) != 0) orientation = 1;
    if (orientation <= 1 && starts_jpeg(path)) {
        std::ifstream in(path, std::ios::binary);
        page.jpeg.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return page;
}

// Where the PDF goes: a new file is named after the first picture it holds, in the folder asked
// for, when the first input named was left out.
std::string named_after(const std::string& out, const std::string& first_held) {
    if (out_mode() != OutputMode::numbered) return out;
    std::string stem = fs::path(first_held).stem().string();
    if (stem.empty()) return out;
    return (fs::path(out).parent_path() / (stem + fs::path(out).extension().string())).string();
}

}  // namespace

Json cmd_images_to_pdf() {
    auto out = option_value("--out");
    bool listed = option_value("--inputs") || option_value("--inputs-file");
    if (!listed || !out) fail_with_code("images-to-pdf --inputs a.png,b.jpg --out doc.pdf");
    auto inputs = pdf::input_paths();
    if (inputs.empty()) return pdf::error_answer("no images given");
    // Inputs that make no page are left out, and the answer says which and why.
    Json skipped = Json::array();
    std::string reasons;
    auto skip = [&](const std::string& path, const std::string& reason) {
        skipped.push_back(Json{{"path", path}, {"reason", reason}});
        reasons += (reasons.empty() ? ": " : "; ") + fs::path(path).filename().string() + ": " + reason;
    };
    // The first page is read before the file is begun: the file is named after it.
    size_t next = 0;
    std::optional<PicturePage> first;
    std::string first_path;
    while (next < inputs.size() && !first) {
        const auto& path = inputs[next++];
        if (auto page = read_page(path)) {
            first = std::move(*page);
            first_path = path;
        } else {
            skip(path, page.error());
        }
    }
    if (!first) return pdf::error_answer("none of those files could be put into a PDF" + reasons);
    int pages = 0;
    auto add = [](pdf::PicturePdf& doc, PicturePage& page) {
        doc.add(page.surface.get(), page.width_pt, page.height_pt, page.jpeg ? &*page.jpeg : nullptr);
    };
    auto written = pdf::write_pdf(named_after(*out, first_path), [&](const std::string& scratch) {
        pdf::PicturePdf doc(scratch);
        if (!doc.ok()) throw std::runtime_error("cairo");
        add(doc, *first);
        first.reset();
        ++pages;
        for (; next < inputs.size(); ++next) {
            auto page = read_page(inputs[next]);
            if (!page) {
                skip(inputs[next], page.error());
                continue;
            }
            add(doc, *page);
            ++pages;
        }
        if (!doc.finish()) throw std::runtime_error("cairo");
    });
    if (!written) return failure_answer(written.error());
    Json answer{{"out", *written}, {"pages", pages}};
    if (!skipped.empty()) answer["skipped"] = std::move(skipped);
    return answer;
}

constexpr int kMaxPagesWritten = 300;

Json cmd_pdf_to_images() {
    auto path = positional_arg(1);
    auto out_dir = option_value("--out-dir");
    if (!path || !out_dir) fail_with_code("pdf-to-images <file.pdf> --out-dir DIR [--format png] [--scale 2]");
    std::string format_name = option_value("--format").value_or("png");
    double scale = decimal_option("--scale", 2);
    auto opened = pdf::open_document(*path);
    if (!opened.doc) return pdf::unopened_pdf(*path, opened);
    auto format = format_named(format_name);
    if (!format) return pdf::error_answer("unsupported image format " + format_name);
    std::string ext = format_name;
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string stem = std::filesystem::path(*path).stem().string();
    std::error_code ec;
    std::filesystem::create_directories(*out_dir, ec);
    int count = poppler_document_get_n_pages(opened.doc.get());
    // One run writes at most as many pages as the readers take; the answer says when it stopped.
    int last = std::min(count, kMaxPagesWritten);
    const auto& boxes = opened.boxes;
    // The pages get their names together at the end: a run stopped half way leaves none.
    NewOutputs pages;
    for (int i = 0; i < last; ++i) {
        emit_progress(i, last);
        auto page = pdf::page_at(opened.doc.get(), i);
        if (!page) continue;
        pdf::Box media = pdf::media_box_of(boxes, i, page.get());
        double w = scale * media.width(), h = scale * media.height();
        if (!std::isfinite(w) || !std::isfinite(h) || !pdf::check_picture(w, h)) continue;
        auto drawn = pdf::render_page(opened, i, page.get(), media, std::max(1, static_cast<int>(w)),
                                      std::max(1, static_cast<int>(h)));
        if (!drawn && drawn.error().is(harlum::ErrorKind::too_large)) return pdf::error_answer(harlum::ErrorKind::too_large, drawn.error().message);
        if (!drawn) continue;
        auto image = from_surface(drawn->get());
        if (!image) continue;
        // A page's picture says what it was drawn at: read or printed, it keeps its page's size.
        state_density(**image, 72 * scale);
        char number[16];
        std::snprintf(number, sizeof number, "%03d", i + 1);
        // An earlier file of the same name is kept: the page takes the next free name. A page that
        // cannot be written fails the job, and none of its pages stays.
        auto added = pages.add(*out_dir, stem + "-" + number, ext, [&](const std::string& scratch) {
            OwnWork encoding;
            return save_picture(*image, *format, scratch, 0.9);
        });
        if (!added) return failure_answer(added.error());
    }
    if (pages.size() == 0) return pdf::error_answer("no pages could be rendered");
    auto placed = pages.place_all();
    if (!placed) return failure_answer(placed.error());
    emit_progress(last, last);
    Json files = std::move(*placed);
    auto n = files.size();
    Json answer{{"files", std::move(files)}, {"pages", n}};
    if (count > last) answer["pageCount"] = count;
    return answer;
}

}  // namespace trellick
