#pragma once
// libvips for the picture subcommands (conversion, previews, text recognition), opened at run
// time so that the helper's other subcommands do not pay for loading it and its image libraries.
// Pictures are read only through the loaders of the formats the helper handles, from a source
// over the file (never a path parser that reads "[options]" or "fmt:" prefixes).
#include <vips/vips.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace trellick::pictures {

using harlum::Result;

struct Vips {
    decltype(&vips_init) init = nullptr;
    decltype(&vips_error_buffer) error_buffer = nullptr;
    decltype(&vips_error_clear) error_clear = nullptr;
    decltype(&vips_operation_block_set) block_set = nullptr;
    decltype(&vips_source_new_from_file) source_from_file = nullptr;
    decltype(&vips_image_new_from_source) from_source = nullptr;
    decltype(&vips_magickload_buffer) magickload_buffer = nullptr;
    decltype(&vips_target_new_to_file) target_to_file = nullptr;
    decltype(&vips_image_get_width) get_width = nullptr;
    decltype(&vips_image_get_height) get_height = nullptr;
    decltype(&vips_image_get_bands) get_bands = nullptr;
    decltype(&vips_image_hasalpha) hasalpha = nullptr;
    decltype(&vips_image_get_double) get_double = nullptr;
    decltype(&vips_image_get_typeof) get_typeof = nullptr;
    decltype(&vips_image_get_string) get_string = nullptr;
    decltype(&vips_autorot) autorot = nullptr;
    decltype(&vips_avg) avg = nullptr;
    decltype(&vips_thumbnail_image) thumbnail_image = nullptr;
    decltype(&vips_thumbnail_source) thumbnail_source = nullptr;
    decltype(&vips_colourspace) colourspace = nullptr;
    decltype(&vips_flatten) flatten = nullptr;
    decltype(&vips_addalpha) addalpha = nullptr;
    decltype(&vips_cast_uchar) cast_uchar = nullptr;
    decltype(&vips_image_copy_memory) copy_memory = nullptr;
    decltype(&vips_image_write_to_memory) write_to_memory = nullptr;
    decltype(&vips_image_new_from_memory_copy) from_memory_copy = nullptr;
    decltype(&vips_pngsave_target) pngsave_target = nullptr;
    decltype(&vips_jpegsave_target) jpegsave_target = nullptr;
    decltype(&vips_jpegsave_buffer) jpegsave_buffer = nullptr;
    decltype(&vips_tiffsave_target) tiffsave_target = nullptr;
    decltype(&vips_heifsave_target) heifsave_target = nullptr;
    decltype(&vips_gifsave_target) gifsave_target = nullptr;
    decltype(&vips_magicksave_buffer) magicksave_buffer = nullptr;
};

// The loaded library with only the listed loaders enabled, or null when it cannot be had.
const Vips* vips();

struct Unref {
    void operator()(void* object) const;
};
using Image = std::unique_ptr<VipsImage, Unref>;

// The most pixels a picture may have before it is decoded (a guard against decompression bombs).
constexpr double kMaxPixels = 250e6;

// Opens the picture's header (decoding waits until the pixels are needed): PNG, JPEG, TIFF,
// HEIC/HEIF, GIF, WebP, and BMP for files that start "BM". Fails with "unreadable" when no
// enabled loader takes it, "too large" when it has more than kMaxPixels pixels.
Result<Image> open_picture(const std::string& path);

// The picture at `path` fitted into width × height pixels (never enlarged, its aspect kept),
// decoded as it is read: JPEG, WebP and HEIF are decoded at a fraction of their size and the
// others streamed, so a picture of 200 million pixels costs the memory of the small one. `turn`:
// applies the orientation tag (else the pixels come as stored). Fails as open_picture does.
Result<Image> open_reduced(const std::string& path, int width, int height, bool turn);

// The picture as open_picture gives it when it has at most `max_pixels` pixels, else reduced by
// open_reduced (as stored, not turned) to the most pixels within that, and held in memory.
Result<Image> open_within(const std::string& path, double max_pixels);

// Decodes every pixel of the picture opened from `path` once: a file that is cut short or damaged
// fails here rather than coming out blank or partial. The loaders are told to fail on truncation;
// the PNG loader only warns, so a PNG must also hold all its chunks up to its end chunk.
Result<void> read_in_full(const std::string& path, const Image& image);

// The picture turned upright by its orientation tag (the tag is dropped).
Result<Image> upright(const Image& image);

// A density of the picture at `path` in dots per inch, from libvips's pixels per millimetre
// (`Xres` or `Yres`); none when the file names none: libvips reports 1 pixel per millimetre then,
// and a PNG's density without a unit only states the pixels' aspect.
std::optional<double> stated_dpi(const std::string& path, double pixels_per_mm);

// Gives a picture made here (not one shared with libvips's cache) a density of `dpi` dots per
// inch, which the savers write into the file.
void state_density(VipsImage& image, double dpi);

// libvips's last error text, and clears it.
std::string last_error();

}  // namespace trellick::pictures
