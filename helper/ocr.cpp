// Text recognition of one picture file, and the subject cut-out this system cannot offer.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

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

// Tesseract credits a stated density within these (dots per inch); outside them, or with none, it
// judges the page's scale from its letters.
constexpr double kLeastCredibleDpi = 70, kMostCredibleDpi = 2400;

struct Picture {
    Grey grey;
    int dpi = 0;  // as the file states it, when Tesseract would credit it; else 0
};

// The picture upright, transparent parts laid on white, as 8-bit grey pixels (picture_grey.hpp). Tesseract is given
// pixels only: its own file reader would follow URLs and list files. The density the file states
// goes with them, as the library's own command reads it: its layout finding measures rules and
// letters against it, and at the scale it takes for a picture without one, a ruled table's rules
// stay in and its rows read as soup.
harlum::Result<Picture> load_grey(const std::string& path) {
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
    auto image = upright(*opened);
    if (!image) return harlum::fail("cannot read image at " + path);
    const Vips* v = vips();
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
    int dpi = 0;
    if (auto stated = stated_density(path, *image->get()).second; stated && *stated >= kLeastCredibleDpi && *stated <= kMostCredibleDpi)
        dpi = static_cast<int>(std::lround(*stated));
    size_t size = 0;
    auto* data = static_cast<unsigned char*>(v->write_to_memory(image->get(), &size));
    size_t want = static_cast<size_t>(width) * static_cast<size_t>(height);
    int bands = want ? static_cast<int>(size / want) : 0;
    if (!data || bands < 3) {
        g_free(data);
        last_error();
        return harlum::fail("cannot read image at " + path);
    }
    Grey grey = grey_of_colour(data, width, height, static_cast<size_t>(width) * static_cast<size_t>(bands),
                               PixelLayout{bands, 0, 1, 2, bands >= 4 ? 3 : -1});
    g_free(data);
    return Picture{std::move(grey), dpi};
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
    auto grey = load_grey(*path);
    // A picture that is not there says so in its kind too, for the page to offer no retry.
    if (!grey && grey.error().is(harlum::ErrorKind::not_found)) fail_with_kind(grey.error().kind, grey.error().message);
    if (!grey) fail_with_code(grey.error().message);
    auto engine = OcrEngine::create(langs);
    if (!engine) fail_with_code(engine.error().message);
    auto reading = [&] {
        // Recognition's allowance follows the picture's pixels; the process's own limit stands
        // behind it, for the parts of a reading that run on.
        const double allowance = recognition_seconds(static_cast<double>(grey->grey.width) * grey->grey.height);
        (*engine)->give_up_after(allowance);
        OwnWork recognising(2 * allowance);
        return read_page(**engine, grey->grey, PageOptions{.dpi = grey->dpi});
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
