// Text recognition of one picture file, and the subject cut-out this system cannot offer.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/locale.hpp"
#include "commands.hpp"
#include "deskew.hpp"
#include "ocr_engine.hpp"
#include "vips_api.hpp"

namespace trellick {
namespace {

using namespace pictures;

// The picture upright, transparent parts laid on white, as 8-bit grey pixels. Tesseract is given
// pixels only: its own file reader would follow URLs and list files.
harlum::Result<Grey> load_grey(const std::string& path) {
    auto opened = open_picture(path);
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
    Grey grey;
    grey.width = v->get_width(image->get());
    grey.height = v->get_height(image->get());
    size_t size = 0;
    auto* data = static_cast<unsigned char*>(v->write_to_memory(image->get(), &size));
    size_t want = static_cast<size_t>(grey.width) * grey.height;
    size_t bands = want ? size / want : 0;
    if (!data || bands < 3) {
        g_free(data);
        last_error();
        return harlum::fail("cannot read image at " + path);
    }
    grey.pixels.resize(want);
    for (size_t i = 0; i < want; ++i) {
        const unsigned char* p = data + i * bands;
        unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500) / 1000;
        unsigned alpha = bands >= 4 ? p[3] : 255;
        // Transparent parts are laid on white.
        grey.pixels[i] = static_cast<unsigned char>((luma * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    g_free(data);
    return grey;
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

// Lines whose words are read for their places must run level: beyond a degree a wide line's
// ends sit at the heights of its neighbours.
constexpr double kMaxTilt = 1.0;
constexpr double kPastReading = 45.0;  // a tilt past this is a turn the other way

// The tilt of the recognised lines in degrees, clockwise: the middle one of the lines of several
// letters, whose baselines show it (0 without such lines).
double line_tilt(const OcrResult& result) {
    std::vector<double> tilts;
    for (const auto& line : result.lines)
        if (std::ranges::count_if(line.text, [](char c) { return c != ' '; }) >= 6)
            tilts.push_back(std::atan(line.slope) * 180 / std::numbers::pi);
    if (tilts.empty()) return 0;
    auto middle = tilts.begin() + static_cast<std::ptrdiff_t>(tilts.size() / 2);
    std::ranges::nth_element(tilts, middle);
    return *middle;
}

// Below this mean confidence a reading may be of a page on its side, upside down or tilted far:
// those read at 0.2 to 0.4, upright pages at 0.85 to 0.95, tilted or noisy photos somewhat lower.
constexpr float kUprightConfidence = 0.6f;
// Still below this once turned and levelled, and of several words, a reading is letter soup.
constexpr float kSoupConfidence = 0.55f;
constexpr size_t kSoupWords = 8;
constexpr double kWideSearch = 45;  // degrees either way, for a page the first reading failed on

// The recogniser's confidence in a reading, its lines weighed by their words; 0 without words.
float mean_confidence(const OcrResult& result) {
    double sum = 0, words = 0;
    for (const auto& line : result.lines) {
        sum += static_cast<double>(line.confidence) * static_cast<double>(line.words.size());
        words += static_cast<double>(line.words.size());
    }
    return words > 0 ? static_cast<float>(sum / words) : 0.0f;
}

// Word boxes are wanted where a page's lines and columns are: the page is read upright and
// level. Leptonica levels a tilt of a hand-held photo first. A reading that looks like letter
// soup has the page's quarter turn found (once: finding it costs as much as a reading, which
// upright pages are spared) and its tilt searched for more widely, and the page turned upright
// and level is read instead. A tilt Leptonica could not find shows in the recognised lines'
// baselines, by which the page is levelled and read once more. A page that stays tilted, or
// stays letter soup, is refused: its lines would merge, and amounts would move to the wrong
// labels.
Result<OcrResult> read_level(OcrEngine& engine, Grey& grey) {
    engine.read_as_one_block();
    straighten(grey);
    auto result = TRY(engine.recognise(grey.pixels.data(), grey.width, grey.height, grey.width));
    if (float confidence = mean_confidence(result); !result.lines.empty() && confidence < kUprightConfidence) {
        Grey turned = grey;
        int quarters = upright_turn(turned.pixels.data(), turned.width, turned.height, turned.width);
        turn_quarters(turned, quarters);
        if (straighten(turned, kWideSearch) != 0 || quarters != 0) {
            auto again = TRY(engine.recognise(turned.pixels.data(), turned.width, turned.height, turned.width));
            // Kept only when it reads better: a screen capture's icons and scattered labels can
            // mislead the orientation finding.
            if (mean_confidence(again) > confidence) {
                grey = std::move(turned);
                result = std::move(again);
            }
        }
    }
    double tilt = line_tilt(result);
    if (std::fabs(tilt) > kMaxTilt && std::fabs(tilt) < kPastReading && turn(grey, -tilt)) {
        result = TRY(engine.recognise(grey.pixels.data(), grey.width, grey.height, grey.width));
        tilt = line_tilt(result);
    }
    size_t words = 0;
    for (const auto& line : result.lines) words += line.words.size();
    if (std::fabs(tilt) > 2 * kMaxTilt || (words >= kSoupWords && mean_confidence(result) < kSoupConfidence))
        fail_with_kind(harlum::ErrorKind::invalid_input,
                       "ocr failed: the page is turned or tilted so far that its lines cannot be told apart; "
                       "stand it upright and level, and try again");
    return result;
}

}  // namespace

Json cmd_ocr() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("ocr <image> [--lang en,de]");
    bool words = has_flag("--words");
    auto langs = languages();
    auto grey = load_grey(*path);
    if (!grey) fail_with_code(grey.error().message);
    auto engine = OcrEngine::create(langs);
    if (!engine) fail_with_code(engine.error().message);
    auto result = words ? read_level(**engine, *grey)
                        : (*engine)->recognise(grey->pixels.data(), grey->width, grey->height, grey->width);
    if (result && words)
        if (auto read = (*engine)->read_sideways_blocks(*result, grey->pixels.data(), grey->width, grey->height, grey->width); !read)
            fail_with_code(read.error().message);
    if (!result) fail_with_code(result.error().message);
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
