// Text recognition of one picture file, and the subject cut-out this system cannot offer.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "base/files.hpp"
#include "base/locale.hpp"
#include "commands.hpp"
#include "deskew.hpp"
#include "ocr_engine.hpp"
#include "picture_grey.hpp"
#include "reader_bounds.hpp"
#include "upright_reading.hpp"
#include "vips_api.hpp"

namespace trellick {
namespace {

using namespace pictures;

// Recognition needs no more than a page's worth of pixels (an A4 page at 400 pixels per inch is 15.5
// million, a 5K screen 14.7): a larger picture is read reduced to that, and is read in seconds
// rather than the better part of a minute and gigabytes for every pixel of it.
constexpr double kMostPixelsRead = 16e6;

// Resolutions Tesseract believes: outside them it guesses one from the letters' size.
constexpr double kFewestDpi = 70, kMostDpi = 2400;

struct Picture {
    Grey grey;
    int dpi = 0;  // its pixels per inch as read, 0 when its file names none
};

// The picture upright, transparent parts laid on white, as 8-bit grey pixels (picture_grey.hpp). Tesseract is given
// pixels only: its own file reader would follow URLs and list files. Its resolution is the one its
// file states, as the recognition library's own command takes it (and the searchable copy of its
// scan draws it at): guessed from the letters' size instead, a page of large letters read at 490
// dpi, and underlined link read "https" as "httos".
harlum::Result<Picture> load_picture(const std::string& path) {
    // A picture that is not there, or that this user may not read, is told as such: the picture
    // reader would only say it cannot decode it.
    TRY_VOID(harlum::files::require_present(path));
    if (harlum::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); !fd)
        return harlum::fail("cannot read " + path + ": " + harlum::files::errno_text(errno));
    auto opened = open_within(path, kMostPixelsRead);
    if (!opened) {
        if (opened.error().is(harlum::ErrorKind::too_large))
            return harlum::fail("cannot read image at " + path + ": it has more than 250 million pixels");
        return harlum::fail("cannot read image at " + path);
    }
    const Vips* v = vips();
    // Reduced to the pixels read, the picture's inches hold fewer of them.
    const double stated_pixels = static_cast<double>(v->get_width(opened->get())) * v->get_height(opened->get());
    const std::optional<double> stated = stated_dpi(path, (*opened)->Yres);
    auto image = upright(*opened);
    if (!image) return harlum::fail("cannot read image at " + path);
    VipsImage* out = nullptr;
    auto step = [&](int rc) {
        if (rc != 0 || !out) return false;
        image->reset(out);
        out = nullptr;
        return true;
    };
    bool ok = step(v->colourspace(image->get(), &out, VIPS_INTERPRETATION_sRGB, nullptr));
    ok = ok && step(v->cast_uchar(image->get(), &out, nullptr));
    if (!ok) {
        last_error();
        return harlum::fail("cannot read image at " + path);
    }
    const int width = v->get_width(image->get()), height = v->get_height(image->get());
    size_t size = 0;
    auto* data = static_cast<unsigned char*>(v->write_to_memory(image->get(), &size));
    size_t want = static_cast<size_t>(width) * static_cast<size_t>(height);
    int bands = want ? static_cast<int>(size / want) : 0;
    if (!data || bands < 3) {
        g_free(data);
        last_error();
        return harlum::fail("cannot read image at " + path);
    }
    Picture picture{grey_of_colour(data, width, height, static_cast<size_t>(width) * static_cast<size_t>(bands),
                                   PixelLayout{bands, 0, 1, 2, bands >= 4 ? 3 : -1}),
                    0};
    g_free(data);
    if (stated) {
        const double dpi = *stated * std::sqrt(static_cast<double>(width) * height / std::max(1.0, stated_pixels));
        if (dpi >= kFewestDpi && dpi <= kMostDpi) picture.dpi = static_cast<int>(std::lround(dpi));
    }
    return picture;
}

// The recognition languages: each `--lang` piece mapped to installed data (a piece without data
// is an error), or English and the user's own language when none is given. Tesseract cannot
// detect the language of a picture by itself.
std::vector<std::string> languages() {
    auto installed = installed_ocr_languages();
    auto has = [&](const std::string& name) { return std::ranges::find(installed, name) != installed.end(); };
    auto asked = comma_list_option("--lang", false);
    if (auto missing = language_without_data(asked))
        fail_with_code("ocr failed: no text recognition data for '" + *missing + "' on this computer");
    std::vector<std::string> chosen;
    for (const auto& piece : asked) {
        auto name = tesseract_language(piece);
        if (std::ranges::find(chosen, name) == chosen.end()) chosen.push_back(name);
    }
    if (!chosen.empty()) return chosen;
    if (has("eng")) chosen.push_back("eng");
    auto own = tesseract_language(harlum::environment_locale());
    if (has(own) && own != "eng") chosen.push_back(own);
    return chosen;
}

}  // namespace

Json cmd_ocr() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("ocr <image> [--lang en,de]");
    bool words = has_flag("--words");
    auto langs = languages();
    auto picture = load_picture(*path);
    // A picture that is not there says so in its kind too, for the page to offer no retry.
    if (!picture && picture.error().is(harlum::ErrorKind::not_found)) fail_with_kind(picture.error().kind, picture.error().message);
    if (!picture) fail_with_code(picture.error().message);
    const Grey* grey = &picture->grey;
    auto engine = OcrEngine::create(langs);
    if (!engine) fail_with_code(engine.error().message);
    auto reading = [&] {
        // Recognition's allowance follows the picture's pixels; the process's own limit stands
        // behind it, for the parts of a reading that run on.
        const double allowance = recognition_seconds(static_cast<double>(grey->width) * grey->height);
        (*engine)->give_up_after(allowance);
        OwnWork recognising(2 * allowance);
        return read_page(**engine, *grey, PageOptions{.dpi = picture->dpi});
    }();
    if (!reading && (reading.error().is(harlum::ErrorKind::invalid_input) || reading.error().is(harlum::ErrorKind::too_large)))
        fail_with_kind(reading.error().kind, reading.error().message);
    if (!reading) fail_with_code(reading.error().message);
    const OcrResult* result = &reading->result;
    std::string text;
    Json lines = Json::array(), word_list = Json::array();
    for (const auto& line : result->lines) {
        text += line.text + "\n";
        lines.push_back(Json{{"text", line.text},
                             {"confidence", line.confidence},
                             {"x", line.x},
                             {"y", line.y},
                             {"w", line.w},
                             {"h", line.h}});
        for (const auto& word : line.words)
            word_list.push_back(word.turn ? Json{{"t", word.text}, {"x", word.x}, {"y", word.y}, {"w", word.w}, {"h", word.h}, {"turn", word.turn}}
                                          : Json{{"t", word.text}, {"x", word.x}, {"y", word.y}, {"w", word.w}, {"h", word.h}});
    }
    Json answer{{"text", text}, {"lines", std::move(lines)}, {"width", result->width}, {"height", result->height}};
    if (words) answer["words"] = std::move(word_list);
    return answer;
}

Json cmd_remove_bg() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("remove-bg <image> --out cutout.png");
    // No subject segmentation exists on this system, and no model pack provides one.
    fail_with_kind(harlum::ErrorKind::unavailable, "subject cut-outs are not available on this system", kExitNoRemoveBg);
}

}  // namespace trellick
