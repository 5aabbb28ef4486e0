#include "pdf_pictures.hpp"

#include <cairo-pdf.h>
#include <dlfcn.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "pdf_common.hpp"
#include "vips_api.hpp"
#include "dl_symbol.hpp"

namespace trellick::pdf {
namespace {

using harlum::fail;

// libvips and the many image libraries behind it are loaded only by the subcommands that draw
// pictures: linked directly, they would slow the start of every helper run.
struct Vips {
    decltype(&vips_init) init = nullptr;
    decltype(&vips_image_new_from_memory) new_from_memory = nullptr;
    decltype(&vips_jpegsave_buffer) jpegsave_buffer = nullptr;
    decltype(&vips_error_clear) error_clear = nullptr;
    decltype(&vips_image_new_from_file) new_from_file = nullptr;
    decltype(&vips_colourspace) colourspace = nullptr;
    decltype(&vips_image_hasalpha) hasalpha = nullptr;
    decltype(&vips_addalpha) addalpha = nullptr;
    decltype(&vips_cast_uchar) cast_uchar = nullptr;
    decltype(&vips_image_get_width) get_width = nullptr;
    decltype(&vips_image_get_height) get_height = nullptr;
    decltype(&vips_image_write_to_memory) write_to_memory = nullptr;
};

// The loaded library, or null when it cannot be had.
const Vips* vips() {
    static Vips loaded;
    static bool ok = [] {
        void* lib = dlopen("libvips.so.42", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto get = [lib](auto& slot, const char* name) { return dl_symbol(lib, slot, name); };
        bool all = get(loaded.init, "vips_init") && get(loaded.new_from_memory, "vips_image_new_from_memory") &&
                   get(loaded.jpegsave_buffer, "vips_jpegsave_buffer") && get(loaded.error_clear, "vips_error_clear") &&
                   get(loaded.new_from_file, "vips_image_new_from_file") && get(loaded.colourspace, "vips_colourspace") &&
                   get(loaded.hasalpha, "vips_image_hasalpha") && get(loaded.addalpha, "vips_addalpha") &&
                   get(loaded.cast_uchar, "vips_cast_uchar") && get(loaded.get_width, "vips_image_get_width") &&
                   get(loaded.get_height, "vips_image_get_height") &&
                   get(loaded.write_to_memory, "vips_image_write_to_memory");
        return all && loaded.init("trellick") == 0;
    }();
    return ok ? &loaded : nullptr;
}

struct VipsUnref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using Image = std::unique_ptr<VipsImage, VipsUnref>;

}  // namespace

Result<std::string> encode_jpeg(cairo_surface_t* picture, int quality) {
    const Vips* v = vips();
    if (!v) return fail("render failed");
    auto rgb = pdf::surface_rgb(picture);
    if (rgb.empty()) return fail("render failed");
    int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    Image image(v->new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR));
    if (!image) return fail("render failed");
    void* buffer = nullptr;
    size_t length = 0;
    if (v->jpegsave_buffer(image.get(), &buffer, &length, "Q", std::clamp(quality, 1, 100), nullptr) != 0) {
        v->error_clear();
        return fail("render failed");
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

Result<Surface> read_picture(const std::string& path) {
    const Vips* v = vips();
    if (!v) return fail("that picture could not be read");
    // Read as a source through the enabled loaders only: a file name is never parsed for options.
    auto opened = pictures::open_picture(path);
    if (!opened) return fail("that picture could not be read");
    Image image(opened->release());
    VipsImage* out = nullptr;
    if (v->colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        v->error_clear();
        return fail("that picture could not be read");
    }
    Image srgb(out);
    if (!v->hasalpha(srgb.get())) {
        if (v->addalpha(srgb.get(), &out, nullptr) != 0) return fail("that picture could not be read");
        srgb.reset(out);
    }
    if (v->cast_uchar(srgb.get(), &out, nullptr) != 0) return fail("that picture could not be read");
    srgb.reset(out);
    int w = v->get_width(srgb.get()), h = v->get_height(srgb.get());
    if (auto ok = check_picture(w, h); !ok) return std::unexpected(ok.error());
    size_t size = 0;
    auto* pixels = static_cast<unsigned char*>(v->write_to_memory(srgb.get(), &size));
    if (!pixels || size < static_cast<size_t>(w) * h * 4) {
        g_free(pixels);
        v->error_clear();
        return fail("that picture could not be read");
    }
    auto surface = rgba_surface(pixels, w, h);
    g_free(pixels);
    return surface;
}

namespace {
// A picture within a hundredth of the page's area of it fills the page.
bool fills_page(double picture_area, double page_area) { return std::fabs(picture_area - page_area) <= 0.01 * page_area; }
}  // namespace

double recognition_scale(PopplerPage* page, const Box& media, double at_least) {
    const double page_area = std::max(media.width(), 1.0) * std::max(media.height(), 1.0);
    // The largest picture drawn, found without decoding any; then that one decoded for its size.
    GList* mapping = poppler_page_get_image_mapping(page);
    const PopplerImageMapping* largest = nullptr;
    double largest_area = 0;
    for (GList* item = mapping; item; item = item->next) {
        const auto* m = static_cast<const PopplerImageMapping*>(item->data);
        double area = std::fabs(m->area.x2 - m->area.x1) * std::fabs(m->area.y2 - m->area.y1);
        if (area > largest_area) largest_area = area, largest = m;
    }
    double scale = at_least;
    // Only a page that is mostly one picture is a scan: a figure in a printed page is drawn with it.
    // A scan is drawn pixel for pixel, as its picture reads on its own: drawn coarser its thin
    // strokes fade, and drawn finer (a 150-dpi scan at 180) every letter's edge is interpolated
    // into pixels the scan never held, which reads a 1 as an l where the picture reads it right.
    if (largest && largest_area >= 0.5 * page_area) {
        if (cairo_surface_t* picture = poppler_page_get_image(page, largest->image_id)) {
            double long_px = std::max(cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture));
            double long_pt = std::max(std::fabs(largest->area.x2 - largest->area.x1), std::fabs(largest->area.y2 - largest->area.y1));
            // Poppler gives the picture's place in whole points: one that fills the page spans the
            // page's own size, and measured by the whole points a 1,275-pixel scan drew 1,274 wide.
            if (fills_page(largest_area, page_area)) long_pt = std::max(media.width(), media.height());
            if (long_pt > 0) scale = long_px / long_pt;
            cairo_surface_destroy(picture);
        }
    }
    poppler_page_free_image_mapping(mapping);
    // A page larger than the pixels read (a 16-megapixel picture set at 72 to the inch) is drawn
    // reduced to them, as a picture file is read, rather than enlarged past what can be drawn.
    return std::min(scale, std::sqrt(kMostPixelsRecognised / page_area));
}

PicturePdf::PicturePdf(const std::string& path)
    : surface_(cairo_pdf_surface_create(path.c_str(), 612, 792)), cr_(cairo_create(surface_)) {}

PicturePdf::~PicturePdf() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

bool PicturePdf::ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

void PicturePdf::add(cairo_surface_t* picture, double width, double height, const std::string* jpeg) {
    cairo_pdf_surface_set_size(surface_, width, height);
    if (jpeg) {
        auto* copy = static_cast<unsigned char*>(g_memdup2(jpeg->data(), jpeg->size()));
        cairo_surface_set_mime_data(picture, CAIRO_MIME_TYPE_JPEG, copy, jpeg->size(), g_free, copy);
    }
    cairo_save(cr_);
    cairo_scale(cr_, width / cairo_image_surface_get_width(picture), height / cairo_image_surface_get_height(picture));
    cairo_set_source_surface(cr_, picture, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_show_page(cr_);
}

bool PicturePdf::finish() {
    cairo_surface_finish(surface_);
    return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
}

}  // namespace trellick::pdf
