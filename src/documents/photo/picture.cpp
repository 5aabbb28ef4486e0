/*
 * Decodes pictures into plain 8-bit arrays, resizes and blurs them, shapes them for the vision
 * models and saves results as PNG. Loading runs from open_image, which picks a loader, through
 * load_as, which settles colour, bands and byte format, to to_memory, where the pixels are really
 * read. resize_triangle and gaussian_blur feed different weights to one shared two-pass filter,
 * separable. libvips is set up on first use, and its error text is cleared after a failure so that
 * it cannot turn up in a later message. publish_results saves a set of outputs under one shared
 * number.
 */
#include "documents/photo/picture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace harlum::photo {
namespace {

constexpr const char* kCannotRead = "cannot read image";

// Jobs may arrive on several threads at once; call_once makes the later ones wait until the
// library is ready. open_image and encode_png both call this before they touch libvips.
void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        vips_init("harlum");
        // No operation cache: it is keyed by file name, so a photo changed on disk would come back
        // as it was, and it would hold decoded pictures between jobs.
        vips_cache_set_max(0);
    });
}

// Owns one reference to a libvips image and drops it on destruction. Declaring the moves removes
// copying, so a reference cannot be released twice.
struct ImageRef {
    VipsImage* image = nullptr;
    ImageRef() = default;
    explicit ImageRef(VipsImage* i) : image(i) {}
    ImageRef(ImageRef&& o) noexcept : image(std::exchange(o.image, nullptr)) {}
    // Swapping hands the old image to the moved-from object, which releases it when it is
    // destroyed; in step() that is a temporary, so the release comes at the end of the statement.
    ImageRef& operator=(ImageRef&& o) noexcept {
        std::swap(image, o.image);
        return *this;
    }
    ~ImageRef() {
        if (image) g_object_unref(image);
    }
};

// A decoded picture with the bytes a buffer loader reads from (kept alive with it).
struct Opened {
    // Declared before ref so that it is destroyed after it: the image may still read these bytes
    // until it is released. The shared pointer also keeps their address fixed when an Opened is
    // moved.
    std::shared_ptr<std::string> buffer;
    ImageRef ref;
};

// Only the loaders below are ever reached, each chosen by sniffing the file, and always with an
// absolute path. ImageMagick (for BMP) gets the bytes, never a name: it reads coder prefixes in
// file names, some of which act on the file.
Result<Opened> open_image(const fs::path& path) {
    init_vips();
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec || !fs::is_regular_file(abs, ec)) return fail(kCannotRead);
    std::string p = abs.string();
    Opened out;
    VipsImage* image = nullptr;
    int rc = -1;
    if (text::ascii_lower(abs.extension().string()) == ".bmp") {
        auto bytes = files::read_file(abs, std::size_t{1} << 29);
        // The extension alone is not enough: without the "BM" signature the bytes never reach
        // ImageMagick, which would otherwise be free to detect some other format in them.
        if (!bytes || bytes->size() < 2 || bytes->compare(0, 2, "BM") != 0) return fail(kCannotRead);
        out.buffer = std::make_shared<std::string>(std::move(*bytes));
        rc = vips_magickload_buffer(out.buffer->data(), out.buffer->size(), &image, nullptr);
    } else {
        using Loader = int (*)(const char*, VipsImage**, ...);
        static const std::array<std::pair<const char*, Loader>, 6> loaders = {{{"pngload", vips_pngload},
                                                                               {"jpegload", vips_jpegload},
                                                                               {"tiffload", vips_tiffload},
                                                                               {"webpload", vips_webpload},
                                                                               {"heifload", vips_heifload},
                                                                               {"gifload", vips_gifload}}};
        // The content decides, not the extension, so a PNG named .jpg still goes to pngload. The
        // first loader that recognises the file is final: if it fails, no other is tried, and if
        // none matches, rc stays -1 and the open fails below.
        for (const auto& [nick, load] : loaders) {
            if (!vips_foreign_is_a(nick, p.c_str())) continue;
            rc = load(p.c_str(), &image, nullptr);
            break;
        }
    }
    if (rc != 0 || !image) {
        if (image) g_object_unref(image);
        vips_error_clear();
        return fail(kCannotRead);
    }
    out.ref = ImageRef(image);
    return out;
}

// Runs one libvips operation on `in`, replacing it with the result.
template <class F>
Result<void> step(ImageRef& in, F&& op) {
    // On failure `in` keeps its old image. On success the old one can be released at once, because
    // a libvips result holds its own reference to the inputs it still has to read.
    VipsImage* out = nullptr;
    if (op(in.image, &out) != 0) {
        vips_error_clear();
        return fail(kCannotRead);
    }
    in = ImageRef(out);
    return {};
}

Result<Picture> to_memory(ImageRef& ref) {
    // Decoding happens here; a damaged file fails now.
    size_t size = 0;
    void* data = vips_image_write_to_memory(ref.image, &size);
    if (!data) {
        vips_error_clear();
        return fail(kCannotRead);
    }
    Picture p;
    p.width = static_cast<std::uint32_t>(vips_image_get_width(ref.image));
    p.height = static_cast<std::uint32_t>(vips_image_get_height(ref.image));
    p.bands = static_cast<std::uint32_t>(vips_image_get_bands(ref.image));
    auto* bytes = static_cast<std::uint8_t*>(data);
    p.pixels.assign(bytes, bytes + size);
    g_free(data);
    // Pixel access relies on exactly one byte per band; a picture still in a 16-bit format would
    // give twice this size and be refused here.
    if (p.pixels.size() != std::size_t{p.width} * p.height * p.bands) return fail(kCannotRead);
    return p;
}

// The order matters. Colour conversion needs all the bands, so that a coloured mask turns into
// brightness and not just its red channel. Extra bands are then cut, which drops the alpha of an
// RGBA picture. The cast is last because it clips values above 255 and does not scale them.
Result<Picture> load_as(const fs::path& path, bool grey) {
    auto opened = TRY(open_image(path));
    ImageRef& img = opened.ref;
    auto target = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    if (vips_colourspace_issupported(img.image))
        TRY_VOID(step(img, [&](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, target, nullptr); }));
    int bands = vips_image_get_bands(img.image);
    int want = grey ? 1 : 3;
    if (bands > want)
        TRY_VOID(step(img, [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", want, nullptr); }));
    else if (bands < want) {
        // Reached only when RGB is wanted: a one-band or two-band picture has its first band
        // repeated three times.
        TRY_VOID(step(img, [&](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, nullptr); }));
        TRY_VOID(step(img, [&](VipsImage* in, VipsImage** out) {
            VipsImage* three[3] = {in, in, in};
            return vips_bandjoin(three, out, 3, nullptr);
        }));
    }
    if (vips_image_get_format(img.image) != VIPS_FORMAT_UCHAR)
        TRY_VOID(step(img, [&](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }));
    return to_memory(img);
}

}  // namespace

// Asks only for the dimensions and never for pixels, so check_photo_size can turn down a huge
// picture before load_as decodes it into memory.
Result<Size> image_size(const fs::path& path) {
    auto opened = TRY(open_image(path));
    return Size{static_cast<std::uint32_t>(vips_image_get_width(opened.ref.image)),
                static_cast<std::uint32_t>(vips_image_get_height(opened.ref.image))};
}

Result<Picture> load_rgb(const fs::path& path) { return load_as(path, false); }
Result<Picture> load_grey(const fs::path& path) { return load_as(path, true); }

Result<Size> check_photo_size(const fs::path& path) {
    auto size = TRY(image_size(path));
    // The product needs 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass. An 8000 by
    // 6000 photo, 48 million pixels, is accepted, and so is exactly 50 million.
    if (std::uint64_t{size.width} * size.height > 50'000'000)
        return fail("that photo is " + std::to_string(size.width) + "\u00d7" + std::to_string(size.height) +
                    "; the photo tools take pictures up to 50 megapixels.");
    return size;
}

Result<std::string> encode_png(const Picture& picture) {
    init_vips();
    // libvips does not copy this memory, so the picture's pixels must stay in place until the
    // image is released, which ref does before the function returns.
    VipsImage* image = vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
                                                  static_cast<int>(picture.height), static_cast<int>(picture.bands),
                                                  VIPS_FORMAT_UCHAR);
    if (!image) {
        std::string e = vips_error_buffer();
        vips_error_clear();
        return fail(e.empty() ? std::string("cannot write image") : std::string(text::trim(e)));
    }
    ImageRef ref(image);
    // Raw memory says nothing about colour, so it is set by hand: one or two bands mean grey,
    // three or more sRGB.
    image->Type = picture.bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    void* buf = nullptr;
    size_t len = 0;
    // Light compression: a 4× result is tens of megapixels, and level 6 costs more than the model.
    if (vips_pngsave_buffer(image, &buf, &len, "compression", 1, nullptr) != 0) {
        std::string e = vips_error_buffer();
        vips_error_clear();
        return fail(e.empty() ? std::string("cannot write image") : std::string(text::trim(e)));
    }
    // The PNG bytes belong to GLib's allocator, so they are copied into the string before being
    // freed with g_free.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

namespace {

// For output position o, w[o][i] is the share taken from input position first[o] + i; the shares
// of one position add up to 1.
struct Weights {
    std::vector<int> first;
    std::vector<std::vector<double>> w;
};

// Enlarging mixes neighbouring pixels, while shrinking widens the triangle by the scale so that no
// input pixel is skipped. From 2 to 4, output 1 has its center at 0.75 and takes 0.75 of pixel 0
// and 0.25 of pixel 1. From 4 to 2, output 0 has its center at 1.0 and raw weights 0.75, 0.75 and
// 0.25, which become 3/7, 3/7 and 1/7.
Weights triangle_weights(std::uint32_t in, std::uint32_t out) {
    Weights r;
    double scale = static_cast<double>(in) / out;
    double filterscale = std::max(scale, 1.0);
    double support = filterscale;
    for (std::uint32_t o = 0; o < out; ++o) {
        double center = (o + 0.5) * scale;
        int lo = std::max(static_cast<int>(center - support + 0.5), 0);
        int hi = std::min(static_cast<int>(center + support + 0.5), static_cast<int>(in));
        std::vector<double> w;
        double total = 0;
        for (int i = lo; i < hi; ++i) {
            double v = std::max(0.0, 1.0 - std::abs((i - center + 0.5) / filterscale));
            w.push_back(v);
            total += v;
        }
        if (total == 0) {  // cannot happen for a non-empty input, but never divide by zero
            lo = std::min(static_cast<int>(center), static_cast<int>(in) - 1);
            w.assign(1, 1.0);
            total = 1;
        }
        // Near an edge part of the triangle falls outside the picture; without this division the
        // border would come out darker.
        for (auto& v : w) v /= total;
        r.first.push_back(lo);
        r.w.push_back(std::move(w));
    }
    return r;
}

std::uint8_t round_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// Applies per-position weights along rows, then along columns.
template <class RowWeights, class ColWeights>
Picture separable(const Picture& in, std::uint32_t ow, std::uint32_t oh, RowWeights&& rows, ColWeights&& cols) {
    // `rows` and `cols` are given an output position and call back with each source position and
    // its weight. Two passes cost the sum of the kernel sizes, not their product: 91 taps need 182
    // reads per byte instead of 8281.
    const std::uint32_t b = in.bands;
    // The middle picture has the new width but still the old height. It is kept in doubles so that
    // rounding happens once, at the end.
    std::vector<double> mid(std::size_t{ow} * in.height * b);
    for (std::uint32_t y = 0; y < in.height; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t c = 0; c < b; ++c) {
                double s = 0;
                rows(x, [&](std::uint32_t sx, double w) { s += w * in.at(sx, y, c); });
                mid[(std::size_t{y} * ow + x) * b + c] = s;
            }
    Picture out(ow, oh, b);
    for (std::uint32_t y = 0; y < oh; ++y)
        for (std::uint32_t x = 0; x < ow; ++x)
            for (std::uint32_t c = 0; c < b; ++c) {
                double s = 0;
                cols(y, [&](std::uint32_t sy, double w) { s += w * mid[(std::size_t{sy} * ow + x) * b + c]; });
                out.at(x, y, c) = round_byte(s);
            }
    return out;
}

}  // namespace

Picture resize_triangle(const Picture& in, std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // An empty picture has no pixel to weigh, and triangle_weights would fall back to index -1, so
    // it must leave here.
    if (in.width == 0 || in.height == 0) return Picture(width, height, in.bands);
    auto wx = triangle_weights(in.width, width);
    auto wy = triangle_weights(in.height, height);
    // The returned lambda refers to the weights without copying them; wx and wy have to outlive
    // the call to separable.
    auto apply = [](const Weights& w) {
        return [&w](std::uint32_t o, auto&& add) {
            for (std::size_t i = 0; i < w.w[o].size(); ++i) add(static_cast<std::uint32_t>(w.first[o] + i), w.w[o][i]);
        };
    };
    return separable(in, width, height, apply(wx), apply(wy));
}

// Sigma must be above 0, since the exponent divides by its square; portrait_kernel never goes
// below 0.5. An even tap count gets one more: 4 gives half 2 and so 5 weights.
Picture gaussian_blur(const Picture& in, double sigma, int taps) {
    int half = taps / 2;
    std::vector<double> k(static_cast<std::size_t>(2 * half + 1));
    double total = 0;
    for (int i = -half; i <= half; ++i) total += k[i + half] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (auto& v : k) v /= total;
    auto apply = [&](std::uint32_t limit) {
        return [&k, half, limit](std::uint32_t o, auto&& add) {
            for (int i = -half; i <= half; ++i) {
                // Positions outside the picture read the nearest edge pixel, so borders do not
                // fade to black. With half 8, output 0 takes its first nine weights from pixel 0.
                long p = std::clamp(static_cast<long>(o) + i, 0L, static_cast<long>(limit) - 1);
                add(static_cast<std::uint32_t>(p), k[i + half]);
            }
        };
    };
    // Has to come before separable is run: a limit of 0 would give the clamp above an upper bound
    // of -1, below its lower one.
    if (in.width == 0 || in.height == 0) return in;
    return separable(in, in.width, in.height, apply(in.width), apply(in.height));
}

// Gives planar data, all red values first, then green, then blue, normalised with the usual
// ImageNet mean and deviation: a red byte of 255 becomes about 2.25 and 0 about -2.12. With
// keep_aspect the longer side fills the square and the picture sits at the top left, so 4000 by
// 3000 at size 1024 becomes 1024 by 768.
Tensor image_to_tensor(const Picture& rgb, std::uint32_t size, bool keep_aspect) {
    static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float stdev[3] = {0.229f, 0.224f, 0.225f};
    Tensor t;
    t.scale = static_cast<float>(size) / static_cast<float>(std::max(rgb.width, rgb.height));
    t.width = keep_aspect ? std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(t.scale * rgb.width)), 1) : size;
    t.height = keep_aspect ? std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(t.scale * rgb.height)), 1) : size;
    auto resized = resize_triangle(rgb, t.width, t.height);
    // Cells the picture does not cover stay 0, which after normalising stands for the mean colour,
    // not black.
    t.data.assign(std::size_t{3} * size * size, 0.0f);
    std::size_t plane = std::size_t{size} * size;
    for (std::uint32_t y = 0; y < std::min(size, t.height); ++y)
        for (std::uint32_t x = 0; x < std::min(size, t.width); ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                t.data[c * plane + std::size_t{y} * size + x] = (resized.at(x, y, c) / 255.0f - mean[c]) / stdev[c];
    return t;
}

// Takes x and y in grid cells and needs a grid of at least one cell. At x = 1.25 it mixes 0.75 of
// column 1 with 0.25 of column 2; past the last column x is clamped, so x1 equals x0 and nothing
// outside is read.
float sample_bilinear(const float* v, std::uint32_t w, std::uint32_t h, float x, float y) {
    x = std::clamp(x, 0.0f, static_cast<float>(w) - 1);
    y = std::clamp(y, 0.0f, static_cast<float>(h) - 1);
    auto x0 = static_cast<std::uint32_t>(std::floor(x)), y0 = static_cast<std::uint32_t>(std::floor(y));
    std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    float fx = x - x0, fy = y - y0;
    auto at = [&](std::uint32_t xx, std::uint32_t yy) { return v[std::size_t{yy} * w + xx]; };
    return (1 - fy) * (1 - fx) * at(x0, y0) + (1 - fy) * fx * at(x1, y0) + fy * (1 - fx) * at(x0, y1) + fy * fx * at(x1, y1);
}

Result<std::vector<fs::path>> publish_results(const fs::path& base, const std::vector<Output>& outputs) {
    if (outputs.empty()) return std::vector<fs::path>{};
    fs::path dir = base.parent_path();
    // The folder is walked to from the vault once and held: every file is made and named in it,
    // so a link there, or one swapped in during the job, cannot take a result out of the vault.
    auto folder = TRY(harlum::reach_vault_folder(dir, true));
    // One number for the whole set: "<base> mask 2.png" goes with "<base> cutout 2.png".
    const std::string head = base.filename().string();
    // The number goes before the suffix's last dot so that the extension stays at the end; a
    // suffix without a dot gets it appended.
    auto name_of = [&](const Output& o, const std::string& number) {
        auto dot = o.suffix.rfind('.');
        if (dot == std::string::npos) return head + o.suffix + number;
        return head + o.suffix.substr(0, dot) + number + o.suffix.substr(dot);
    };
    // Links are not followed, so even a dangling one counts as taken. So does a name that cannot
    // be examined: only a plain "no such file" makes it free.
    auto taken = [&](const std::string& name) {
        struct stat st{};
        return ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    };
    for (unsigned long n = 1; n <= files::kMaxNameNumber; ++n) {
        std::string number = n > 1 ? " " + std::to_string(n) : std::string();
        std::vector<std::string> names;
        for (const auto& out : outputs) names.push_back(name_of(out, number));
        // This look only saves useless writes. A file that appears after it is caught by
        // write_new_at, whose `exists` error leads on to the next number.
        if (std::any_of(names.begin(), names.end(), taken)) continue;
        // Each file is named only when whole and never over another; a set that cannot be made
        // whole under this number takes back what it named.
        std::vector<fs::path> placed;
        std::optional<Error> failed;
        for (std::size_t i = 0; i < outputs.size() && !failed; ++i) {
            auto written = files::write_new_at(folder.get(), names[i], outputs[i].content, 0644, dir / names[i]);
            if (written) placed.push_back(dir / names[i]);
            else failed = std::move(written).error();
        }
        if (!failed) return placed;
        for (const auto& p : placed) ::unlinkat(folder.get(), p.filename().c_str(), 0);
        // Only a name clash is worth another number; other errors, such as a full disk, end the
        // search at once.
        if (!failed->is(ErrorKind::exists)) return std::unexpected(std::move(*failed));
    }
    return fail("no free name is left for " + name_of(outputs.front(), "") + " in " + harlum::path_text(dir));
}

}  // namespace harlum::photo
