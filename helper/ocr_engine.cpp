#include "ocr_engine.hpp"
#include "deskew.hpp"
#include "page_rules.hpp"
#include "dl_symbol.hpp"
#include "word_spaces.hpp"
#include "base/instrumented.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <tesseract/capi.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

struct Name {
    std::string_view bcp47, tesseract;
};
constexpr Name kNames[] = {
    {"ar", "ara"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"},
    {"en", "eng"}, {"es", "spa"}, {"et", "est"}, {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"}, {"hi", "hin"},
    {"hr", "hrv"}, {"hu", "hun"}, {"id", "ind"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"},
    {"lv", "lav"}, {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sr", "srp"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"},
    {"uk", "ukr"}, {"vi", "vie"},
};

// The folder holding the language data, and the languages in it.
std::pair<std::string, std::vector<std::string>> installed_languages() {
    auto folders = tessdata_folders();
    std::error_code ec;
    for (const auto& folder : folders) {
        std::vector<std::string> langs;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".traineddata" && entry.path().stem() != "osd")
                langs.push_back(entry.path().stem().string());
        if (!langs.empty()) {
            std::ranges::sort(langs);
            return {folder.string(), langs};
        }
    }
    return {};
}

struct Tess {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit3) init = nullptr;
    decltype(&TessBaseAPIInit2) init_with_engine = nullptr;
    decltype(&TessBaseAPIDetectOrientationScript) detect_orientation = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPISetVariable) set_variable = nullptr;
    decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
    decltype(&TessBaseAPIGetPageSegMode) page_seg_mode = nullptr;
    decltype(&TessBaseAPIAnalyseLayout) analyse_layout = nullptr;
    decltype(&TessPageIteratorBlockType) block_type = nullptr;
    decltype(&TessPageIteratorNext) page_next = nullptr;
    decltype(&TessPageIteratorDelete) delete_page_iterator = nullptr;
    decltype(&TessBaseAPISetImage) set_image = nullptr;
    decltype(&TessBaseAPISetSourceResolution) set_resolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessResultIteratorGetPageIterator) page_iterator = nullptr;
    decltype(&TessPageIteratorIsAtBeginningOf) at_beginning_of = nullptr;
    decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
    decltype(&TessPageIteratorBaseline) baseline = nullptr;
    decltype(&TessPageIteratorOrientation) orientation = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) utf8_text = nullptr;
    decltype(&TessResultIteratorConfidence) confidence = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorDelete) delete_iterator = nullptr;
    decltype(&TessResultIteratorCopy) copy_iterator = nullptr;
    decltype(&TessDeleteText) delete_text = nullptr;
    decltype(&TessMonitorCreate) monitor_create = nullptr;
    decltype(&TessMonitorDelete) monitor_delete = nullptr;
    decltype(&TessMonitorSetCancelFunc) monitor_cancel = nullptr;
    decltype(&TessMonitorSetCancelThis) monitor_cancel_this = nullptr;
};

const Tess* tess() {
    static Tess loaded;
    static bool ok = [] {
        void* lib = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        quiet_leptonica();
        // Tesseract's OpenMP teams spin while they wait for one another, which on a busy machine
        // makes recognition many times slower than on one thread (the effect of
        // OMP_THREAD_LIMIT=1). No nesting level may be active: every parallel region runs on the
        // thread that meets it, whatever the caller's environment says.
        using SetLevels = void (*)(int);
        if (auto set_levels = reinterpret_cast<SetLevels>(dlsym(lib, "omp_set_max_active_levels"))) set_levels(0);
        auto get = [lib](auto& slot, const char* name) { return dl_symbol(lib, slot, name); };
        return get(loaded.create, "TessBaseAPICreate") && get(loaded.destroy, "TessBaseAPIDelete") &&
               get(loaded.init, "TessBaseAPIInit3") && get(loaded.end, "TessBaseAPIEnd") &&
               get(loaded.init_with_engine, "TessBaseAPIInit2") &&
               get(loaded.detect_orientation, "TessBaseAPIDetectOrientationScript") &&
               get(loaded.set_variable, "TessBaseAPISetVariable") &&
               get(loaded.set_page_seg_mode, "TessBaseAPISetPageSegMode") && get(loaded.set_image, "TessBaseAPISetImage") &&
               get(loaded.page_seg_mode, "TessBaseAPIGetPageSegMode") &&
               get(loaded.analyse_layout, "TessBaseAPIAnalyseLayout") &&
               get(loaded.block_type, "TessPageIteratorBlockType") && get(loaded.page_next, "TessPageIteratorNext") &&
               get(loaded.delete_page_iterator, "TessPageIteratorDelete") &&
               get(loaded.set_resolution, "TessBaseAPISetSourceResolution") &&
               get(loaded.recognize, "TessBaseAPIRecognize") && get(loaded.get_iterator, "TessBaseAPIGetIterator") &&
               get(loaded.clear, "TessBaseAPIClear") && get(loaded.page_iterator, "TessResultIteratorGetPageIterator") &&
               get(loaded.at_beginning_of, "TessPageIteratorIsAtBeginningOf") &&
               get(loaded.bounding_box, "TessPageIteratorBoundingBox") &&
               get(loaded.baseline, "TessPageIteratorBaseline") &&
               get(loaded.orientation, "TessPageIteratorOrientation") &&
               get(loaded.utf8_text, "TessResultIteratorGetUTF8Text") &&
               get(loaded.confidence, "TessResultIteratorConfidence") && get(loaded.next, "TessResultIteratorNext") &&
               get(loaded.delete_iterator, "TessResultIteratorDelete") && get(loaded.delete_text, "TessDeleteText") &&
               get(loaded.copy_iterator, "TessResultIteratorCopy") &&
               get(loaded.monitor_create, "TessMonitorCreate") && get(loaded.monitor_delete, "TessMonitorDelete") &&
               get(loaded.monitor_cancel, "TessMonitorSetCancelFunc") &&
               get(loaded.monitor_cancel_this, "TessMonitorSetCancelThis");
    }();
    return ok ? &loaded : nullptr;
}

// Below this, Tesseract's orientation finding is a guess: an upright receipt of a dozen lines
// scores 4 to 6, a page of scattered labels or a picture without text 0 to 1.
constexpr float kMinTurnConfidence = 2.0f;

// Paper under uneven light (a gradient, a shadow across a corner) is far darker in some patches of
// the picture than in others: Tesseract's one threshold for the whole page then takes the dark
// side's paper for ink, and its words are lost. Past this many grey levels between the paper of
// the lightest and the darkest patch, the page is read with a threshold that follows the light
// (Sauvola's). Measuring costs one pass over a quarter of the pixels.
constexpr int kLightPatches = 8;  // across and down
constexpr int kUnevenLight = 60;
constexpr int kAdaptiveThreshold = 2;  // Tesseract's number for Sauvola's method

}  // namespace

bool unevenly_lit(const unsigned char* grey, int width, int height, int stride) {
    if (width < 4 * kLightPatches || height < 4 * kLightPatches) return false;
    int lightest = 0, darkest = 255;
    for (int py = 0; py < kLightPatches; ++py)
        for (int px = 0; px < kLightPatches; ++px) {
            std::array<int, 256> histogram{};
            int x0 = px * width / kLightPatches, x1 = (px + 1) * width / kLightPatches;
            int y0 = py * height / kLightPatches, y1 = (py + 1) * height / kLightPatches;
            int count = 0;
            for (int y = y0; y < y1; y += 2) {
                const unsigned char* row = grey + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = x0; x < x1; x += 2, ++count) ++histogram[row[x]];
            }
            // The patch's paper: the level that a tenth of it is as light as or lighter than.
            int level = 255, lighter = 0;
            while (level > 0 && (lighter += histogram[static_cast<size_t>(level)]) < count / 10) --level;
            lightest = std::max(lightest, level);
            darkest = std::min(darkest, level);
        }
    return lightest - darkest > kUnevenLight;
}

void retext(OcrLine& line) {
    line.text.clear();
    for (const auto& w : line.words) line.text += (line.text.empty() ? "" : " ") + w.text;
}

bool holds_letters(const OcrWord& word, const OcrLine& line) {
    constexpr double kLowestLetters = 0.3;  // of the line's height; dots take a tenth or so
    return word.h >= kLowestLetters * line.h;
}

std::string tesseract_language(std::string_view bcp47) {
    std::string lower(bcp47);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("zh")) {
        bool traditional = lower.find("hant") != std::string::npos || lower.ends_with("-tw") || lower.ends_with("-hk");
        return traditional ? "chi_tra" : "chi_sim";
    }
    std::string_view primary = std::string_view(lower).substr(0, lower.find_first_of("-_"));
    for (const auto& n : kNames)
        if (n.bcp47 == primary) return std::string(n.tesseract);
    return std::string(bcp47);
}

std::vector<fs::path> tessdata_folders() {
    std::vector<fs::path> folders;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        folders.emplace_back(prefix);
        folders.emplace_back(fs::path(prefix) / "tessdata");
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/share/tesseract-ocr", ec))
        folders.push_back(entry.path() / "tessdata");
    return folders;
}

std::vector<std::string> installed_ocr_languages() { return installed_languages().second; }

std::optional<std::string> language_without_data(const std::vector<std::string>& asked) {
    auto installed = installed_ocr_languages();
    for (const auto& piece : asked)
        if (std::ranges::find(installed, tesseract_language(piece)) == installed.end()) return piece;
    return std::nullopt;
}

std::vector<std::pair<size_t, size_t>> split_words(std::string_view line) {
    std::vector<std::pair<size_t, size_t>> words;
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    int32_t length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    int32_t start = -1;  // where the word being read began; -1 between words
    while (i < length) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (space && start >= 0) {
            words.emplace_back(start, at);
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0) words.emplace_back(start, line.size());
    return words;
}

Result<std::unique_ptr<OcrEngine>> OcrEngine::create(const std::vector<std::string>& languages) {
    auto [folder, installed] = installed_languages();
    if (installed.empty()) return fail("ocr failed: no text recognition languages are installed");
    std::vector<std::string> chosen;
    for (const auto& lang : languages) {
        auto name = tesseract_language(lang);
        if (std::ranges::find(installed, name) != installed.end() && std::ranges::find(chosen, name) == chosen.end())
            chosen.push_back(name);
    }
    if (chosen.empty()) {
        // Automatic choice: English first, then the rest of what is installed.
        if (std::ranges::find(installed, "eng") != installed.end()) chosen.push_back("eng");
        for (const auto& lang : installed)
            if (lang != "eng" && chosen.size() < 3) chosen.push_back(lang);
    }
    std::string joined;
    for (const auto& lang : chosen) joined += (joined.empty() ? "" : "+") + lang;
    const Tess* t = tess();
    if (!t) return fail("ocr failed: the text recogniser (libtesseract) could not be loaded");
    std::unique_ptr<OcrEngine> engine(new OcrEngine());
    auto* api = t->create();
    engine->api_ = api;
    if (t->init(api, folder.c_str(), joined.c_str()) != 0)
        return fail("ocr failed: the recognition languages " + joined + " could not be loaded");
    t->set_variable(api, "debug_file", "/dev/null");
    t->set_page_seg_mode(api, tesseract::PSM_AUTO);
    return engine;
}

std::optional<int> upright_turn(const unsigned char* grey, int width, int height, int stride) {
    auto [folder, installed] = installed_languages();
    std::error_code ec;
    const Tess* t = tess();
    if (!t || folder.empty() || !fs::is_regular_file(fs::path(folder) / "osd.traineddata", ec)) return std::nullopt;
    auto* api = t->create();
    std::optional<int> turn;
    // The orientation data holds shapes for the older recogniser only.
    if (t->init_with_engine(api, folder.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) == 0) {
        t->set_variable(api, "debug_file", "/dev/null");
        t->set_page_seg_mode(api, tesseract::PSM_OSD_ONLY);
        t->set_image(api, grey, width, height, 1, stride);
        int degrees = 0;
        float confidence = 0, script_confidence = 0;
        const char* script = nullptr;
        // The script's name points into the engine's own tables, whatever the C header says.
        if (t->detect_orientation(api, &degrees, &confidence, &script, &script_confidence)) {
            // Tesseract names the turn the page has (counter-clockwise); undoing it is the turn
            // the other way round.
            if (confidence >= kMinTurnConfidence && degrees % 90 == 0) turn = (360 - degrees % 360) % 360;
        }
        t->clear(api);
        t->end(api);
    }
    t->destroy(api);
    return turn;
}

void OcrEngine::read_as_one_block(bool one) {
    tess()->set_page_seg_mode(static_cast<TessBaseAPI*>(api_), one ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_AUTO);
}

namespace {

// Letters of a sideways line read as upright ones: short, and doubted.
constexpr float kDoubtedConfidence = 0.7f;
constexpr size_t kShortWord = 2;
constexpr size_t kDoubtedEnds = 2;

bool inside(const OcrWord& word, const OcrWord& block) {
    double cx = word.x + word.w / 2, cy = word.y + word.h / 2;
    return cx >= block.x && cx <= block.x + block.w && cy >= block.y && cy <= block.y + block.h;
}

}  // namespace

Result<void> OcrEngine::read_sideways_blocks(OcrResult& result, const unsigned char* grey, int width, int height, int stride, int dpi,
                                             bool laid_out_anyway) {
    // Letters of a sideways line end or begin the rows beside it, one or two a row, on many of
    // them; a doubted word within a line (an "il") or a few misread page numbers at the ends of a
    // table of contents' lines are no such line.
    size_t doubted_ends = 0;
    for (const auto& line : result.lines)
        for (size_t i = 0; i < line.words.size(); ++i) {
            const auto& word = line.words[i];
            const auto letters = std::ranges::count_if(word.text, [](unsigned char c) { return std::isalnum(c) != 0; });
            if ((i == 0 || i + 1 == line.words.size()) && static_cast<size_t>(letters) <= kShortWord &&
                word.confidence < kDoubtedConfidence && holds_letters(word, line))
                ++doubted_ends;
        }
    const bool doubted = doubted_ends >= std::max(kDoubtedEnds, result.lines.size() / 10);
    if (!doubted) return {};
    // Misread page numbers or a table's scraps end rows too. The layout finding, at a fraction of
    // a reading's cost, says whether any block runs up or down the picture at all.
    if (!laid_out_anyway && !layout(grey, width, height, stride).turned) return {};
    auto laid_out = read_laid_out(grey, width, height, stride, dpi);
    if (!laid_out) return std::unexpected(laid_out.error());
    OcrResult sideways{{}, width, height};
    std::vector<OcrWord> areas;  // each sideways line's box, top-down
    for (auto& line : laid_out->lines) {
        if (line.words.empty() || line.words.front().turn == 0) continue;
        areas.push_back(OcrWord{{}, line.x, 1 - line.y - line.h, line.w, line.h, 0, 1});
        sideways.lines.push_back(std::move(line));
    }
    if (sideways.lines.empty()) return {};
    // Whatever stood in a sideways line's place goes, read again in its own direction or not at all.
    if (auto read = read_sideways_lines(sideways, grey, width, height, stride); !read) return read;
    std::erase_if(result.lines, [&](OcrLine& line) {
        auto gone = std::erase_if(line.words, [&](const OcrWord& w) {
            return std::ranges::any_of(areas, [&](const OcrWord& area) { return inside(w, area); });
        });
        if (gone == 0) return false;
        retext(line);
        return line.words.empty();
    });
    for (auto& line : sideways.lines) result.lines.push_back(std::move(line));
    return {};
}

Result<OcrResult> OcrEngine::read_laid_out(const unsigned char* grey, int width, int height, int stride, int dpi) {
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    auto mode = t->page_seg_mode(api);
    t->set_page_seg_mode(api, tesseract::PSM_AUTO);
    auto read = recognise(grey, width, height, stride, dpi);
    t->set_page_seg_mode(api, mode);
    return read;
}

OcrEngine::Layout OcrEngine::layout(const unsigned char* grey, int width, int height, int stride) {
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    auto mode = t->page_seg_mode(api);
    t->set_page_seg_mode(api, tesseract::PSM_AUTO);
    t->set_image(api, grey, width, height, 1, stride);
    bool adaptive = unevenly_lit(grey, width, height, stride);
    if (adaptive) t->set_variable(api, "thresholding_method", std::to_string(kAdaptiveThreshold).c_str());
    Layout found;
    if (TessPageIterator* it = t->analyse_layout(api)) {
        do {
            if (!tesseract::PTIsTextType(t->block_type(it))) continue;
            found.text = true;
            TessOrientation turn = tesseract::ORIENTATION_PAGE_UP;
            TessWritingDirection direction;
            TessTextlineOrder order;
            float deskew;
            t->orientation(it, &turn, &direction, &order, &deskew);
            if (turn != tesseract::ORIENTATION_PAGE_UP) found.turned = true;
        } while (t->page_next(it, tesseract::RIL_BLOCK));
        t->delete_page_iterator(it);
    }
    if (adaptive) t->set_variable(api, "thresholding_method", "0");
    t->clear(api);
    t->set_page_seg_mode(api, mode);
    return found;
}

bool OcrEngine::finds_text(const unsigned char* grey, int width, int height, int stride) {
    return layout(grey, width, height, stride).text;
}

namespace {

// A sideways line read on its own is kept when its words are read this surely on average.
constexpr float kSureLine = 0.6f;
constexpr int kLineMargin = 4;  // pixels around a line's box, so that no letter is cut

float words_confidence(const OcrResult& result, size_t& words) {
    double sum = 0;
    words = 0;
    for (const auto& line : result.lines)
        for (const auto& word : line.words) {
            sum += word.confidence;
            ++words;
        }
    return words ? static_cast<float>(sum / static_cast<double>(words)) : 0.0f;
}

}  // namespace

Result<void> OcrEngine::read_sideways_lines(OcrResult& result, const unsigned char* grey, int width, int height,
                                            int stride) {
    if (std::ranges::none_of(result.lines, [](const OcrLine& l) { return !l.words.empty() && l.words.front().turn != 0; }))
        return {};
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    auto mode = t->page_seg_mode(api);
    t->set_page_seg_mode(api, tesseract::PSM_SINGLE_BLOCK);
    double W = width, H = height;
    std::vector<OcrLine> lines;
    Result<void> outcome;
    for (auto& line : result.lines) {
        if (line.words.empty() || line.words.front().turn == 0) {
            lines.push_back(std::move(line));
            continue;
        }
        // The line's box in pixels, y down, with a margin.
        int x0 = std::max(0, static_cast<int>(std::floor(line.x * W)) - kLineMargin);
        int x1 = std::min(width, static_cast<int>(std::ceil((line.x + line.w) * W)) + kLineMargin);
        int y0 = std::max(0, static_cast<int>(std::floor((1 - line.y - line.h) * H)) - kLineMargin);
        int y1 = std::min(height, static_cast<int>(std::ceil((1 - line.y) * H)) + kLineMargin);
        if (x1 - x0 < 2 || y1 - y0 < 2) continue;
        Grey crop{std::vector<unsigned char>(static_cast<size_t>(x1 - x0) * (y1 - y0)), x1 - x0, y1 - y0};
        for (int y = y0; y < y1; ++y)
            std::copy_n(grey + static_cast<std::ptrdiff_t>(y) * stride + x0, x1 - x0,
                        crop.pixels.begin() + static_cast<std::ptrdiff_t>(y - y0) * crop.width);
        // Text running down (its letters' tops to the right) reads turned three quarters; running
        // up, turned one.
        std::optional<OcrResult> best;
        int best_turn = 0;
        float best_confidence = 0;
        for (int runs : {1, 3}) {
            Grey turned = crop;
            turn_quarters(turned, runs == 1 ? 270 : 90);
            auto read = recognise(turned.pixels.data(), turned.width, turned.height, turned.width);
            if (!read) {
                outcome = std::unexpected(read.error());
                break;
            }
            size_t words = 0;
            float confidence = words_confidence(*read, words);
            if (words > 0 && confidence > best_confidence) {
                best = std::move(*read);
                best_turn = runs;
                best_confidence = confidence;
            }
        }
        if (!outcome) break;
        if (!best || best_confidence < kSureLine) continue;  // soup either way: left out as unread
        // A box of the turned crop (fractions, y down) in the picture (fractions, y down).
        double cw = crop.width, ch = crop.height;
        auto to_picture = [&](double u0, double v0, double u1, double v1, OcrWord& box) {
            // The turned crop is ch wide and cw tall; its point (u, v) came from the crop's
            // (v, ch - u) when turned a quarter clockwise, from (cw - v, u) when turned three.
            double ax, ay, bx, by;
            if (best_turn == 3) ax = v0, ay = ch - u0, bx = v1, by = ch - u1;
            else ax = cw - v0, ay = u0, bx = cw - v1, by = u1;
            box.x = (x0 + std::min(ax, bx)) / W;
            box.y = (y0 + std::min(ay, by)) / H;
            box.w = std::fabs(bx - ax) / W;
            box.h = std::fabs(by - ay) / H;
        };
        double tw = best->width, th = best->height;
        for (auto& read_line : best->lines) {
            if (read_line.words.empty()) continue;
            OcrLine sideways;
            sideways.text = read_line.text;
            sideways.confidence = read_line.confidence;
            double left = 1, top = 1, right = 0, bottom = 0;
            for (auto& word : read_line.words) {
                OcrWord placed{word.text, 0, 0, 0, 0, best_turn, word.confidence};
                to_picture(word.x * tw, word.y * th, (word.x + word.w) * tw, (word.y + word.h) * th, placed);
                left = std::min(left, placed.x), top = std::min(top, placed.y);
                right = std::max(right, placed.x + placed.w), bottom = std::max(bottom, placed.y + placed.h);
                sideways.words.push_back(std::move(placed));
            }
            sideways.x = left, sideways.w = right - left, sideways.h = bottom - top, sideways.y = 1 - bottom;
            lines.push_back(std::move(sideways));
        }
    }
    t->set_page_seg_mode(api, mode);
    if (!outcome) return outcome;
    result.lines = std::move(lines);
    return {};
}

namespace {

// A word read at least this surely covers its ink; ink under none is read again. Scraps read
// where a column was missed score below it; a word read a little unsurely stays as read.
constexpr float kCoveringWord = 0.35f;
// Ink read again is kept when its words are read this surely on average, none below the second.
constexpr float kSurePatch = 0.8f;
constexpr float kSurePatchWord = 0.5f;
constexpr int kInkBelowPaper = 80;  // grey levels below the paper around it that count as ink
constexpr int kTallestPatch = 300;  // pixels
constexpr size_t kMostPatches = 12;  // patches read again, the largest first, so that a noisy
                                     // picture costs a bounded number of small readings

constexpr size_t kMostToJoin = 1000;  // patches; past that it is grain, not words
constexpr double kWordGapOfHeight = 0.8;
constexpr double kWordGapLetters = 2.0;

struct Patch {
    int x0, y0, x1, y1;  // pixels, the end exclusive
    size_t ink = 0;
};

// The paper's grey level in each of 8 × 8 patches (the level a tenth of it reaches), so that ink
// under a shadow is told by the paper around it.
std::array<int, 64> paper_levels(const unsigned char* grey, int width, int height, int stride) {
    std::array<int, 64> levels{};
    for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px) {
            std::array<int, 256> histogram{};
            int count = 0;
            for (int y = py * height / 8; y < (py + 1) * height / 8; y += 2)
                for (int x = px * width / 8; x < (px + 1) * width / 8; x += 2, ++count)
                    ++histogram[grey[static_cast<std::ptrdiff_t>(y) * stride + x]];
            int level = 255, lighter = 0;
            while (level > 0 && (lighter += histogram[static_cast<size_t>(level)]) < count / 10) --level;
            levels[static_cast<size_t>(py * 8 + px)] = level;
        }
    return levels;
}

// Patches of ink outside `covered` (pixel boxes), found on a grid of cells a quarter of a letter
// (`letter` pixels high) and joined across the gaps between the letters and words of a line and
// between lines, so that a column reads as one block, as a column of prices reads surely.
std::vector<Patch> uncovered_patches(const unsigned char* grey, int width, int height, int stride,
                                     const std::vector<Patch>& covered, int letter) {
    const int cell = std::max(2, letter / 4);
    const int cw = (width + cell - 1) / cell, ch = (height + cell - 1) / cell;
    std::vector<unsigned short> ink(static_cast<size_t>(cw) * ch);
    auto paper = paper_levels(grey, width, height, stride);
    std::vector<unsigned char> blocked(static_cast<size_t>(width) * height);
    for (const auto& box : covered)
        for (int y = std::max(0, box.y0); y < std::min(height, box.y1); ++y)
            std::fill(blocked.begin() + static_cast<std::ptrdiff_t>(y) * width + std::max(0, box.x0),
                      blocked.begin() + static_cast<std::ptrdiff_t>(y) * width + std::min(width, box.x1), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int level = paper[static_cast<size_t>(std::min(7, y * 8 / height) * 8 + std::min(7, x * 8 / width))];
            if (!blocked[static_cast<size_t>(y) * width + x] && grey[static_cast<std::ptrdiff_t>(y) * stride + x] + kInkBelowPaper <= level)
                ++ink[static_cast<size_t>(y / cell) * cw + x / cell];
        }
    // A cell holds ink when a fifth of its pixels are, as a letter's stroke through it makes; the
    // specks of a noisy picture seldom gather so.
    const unsigned short enough = static_cast<unsigned short>(std::max(2, cell * cell / 5));
    std::vector<int> label(ink.size(), -1);
    std::vector<Patch> patches;
    const int kJoinAcross = 4, kJoinDown = 3;  // cells: a word's gap, and the gap between lines
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            size_t at = static_cast<size_t>(cy) * cw + cx;
            if (ink[at] < enough || label[at] >= 0) continue;
            Patch patch{cx, cy, cx + 1, cy + 1, 0};
            std::vector<std::pair<int, int>> todo{{cx, cy}};
            label[at] = static_cast<int>(patches.size());
            while (!todo.empty()) {
                auto [x, y] = todo.back();
                todo.pop_back();
                patch.ink += ink[static_cast<size_t>(y) * cw + x];
                patch.x0 = std::min(patch.x0, x), patch.y0 = std::min(patch.y0, y);
                patch.x1 = std::max(patch.x1, x + 1), patch.y1 = std::max(patch.y1, y + 1);
                for (int ny = std::max(0, y - kJoinDown); ny <= std::min(ch - 1, y + kJoinDown); ++ny)
                    for (int nx = std::max(0, x - kJoinAcross); nx <= std::min(cw - 1, x + kJoinAcross); ++nx) {
                        size_t n = static_cast<size_t>(ny) * cw + nx;
                        if (ink[n] < enough || label[n] >= 0) continue;
                        label[n] = static_cast<int>(patches.size());
                        todo.emplace_back(nx, ny);
                    }
            }
            patches.push_back(patch);
        }
    // Words larger than the page's letters (a heading) lie further apart than the join reaches:
    // patches on one row closer than most of their own height are one line, read as one, so that
    // a heading's number stays with its words. Two letters' width at the most: a gutter between
    // columns, or the gap before a column of prices, stays a gap.
    if (patches.size() <= kMostToJoin) {
        const double cells_a_letter = static_cast<double>(letter) / cell;
        std::ranges::sort(patches, {}, &Patch::x0);
        std::vector<Patch> rows;
        for (const auto& p : patches) {
            auto same_line = std::ranges::find_if(rows, [&](const Patch& r) {
                int lower = std::min(r.y1 - r.y0, p.y1 - p.y0);
                int shared = std::min(r.y1, p.y1) - std::max(r.y0, p.y0);
                return 2 * shared >= lower && p.x0 - r.x1 < std::min(kWordGapOfHeight * lower, kWordGapLetters * cells_a_letter);
            });
            if (same_line == rows.end()) {
                rows.push_back(p);
                continue;
            }
            same_line->x0 = std::min(same_line->x0, p.x0), same_line->y0 = std::min(same_line->y0, p.y0);
            same_line->x1 = std::max(same_line->x1, p.x1), same_line->y1 = std::max(same_line->y1, p.y1);
            same_line->ink += p.ink;
        }
        patches = std::move(rows);
    }
    std::vector<Patch> kept;
    for (auto& p : patches) {
        Patch px{p.x0 * cell, p.y0 * cell, std::min(width, p.x1 * cell), std::min(height, p.y1 * cell), p.ink};
        int w = px.x1 - px.x0, h = px.y1 - px.y0;
        // Too low for a letter (a rule, a speck), or most of the picture (a shadow, a photo's edge).
        if (h < 8 || w < 4 || static_cast<double>(w) * h > 0.5 * static_cast<double>(width) * height) continue;
        kept.push_back(px);
    }
    std::ranges::sort(kept, std::greater{}, &Patch::ink);
    if (kept.size() > kMostPatches) kept.resize(kMostPatches);
    return kept;
}

// A patch that is mostly ink, a box or bar of colour, holds its text as light marks on it (a
// page number white on a blue bar): the box where most of each row and column is ink, when it
// holds such marks, else none. Read as it stands, the box is one blob to Tesseract, as a whole
// page of light letters on dark paper would be.
constexpr int kLightMark = 80;  // grey levels above the box's own shade that make a light mark
struct DarkBox {
    int x0, y0, x1, y1;  // pixels, the end exclusive
    int shade;           // the level half the box stays within
};
std::optional<DarkBox> dark_box(const unsigned char* grey, int stride, const Patch& p, int paper) {
    auto ink = [&](int x, int y) { return grey[static_cast<std::ptrdiff_t>(y) * stride + x] + kInkBelowPaper <= paper; };
    const int w = p.x1 - p.x0, h = p.y1 - p.y0;
    int top = -1, bottom = -1;
    for (int y = p.y0; y < p.y1; ++y) {
        int n = 0;
        for (int x = p.x0; x < p.x1; ++x) n += ink(x, y) ? 1 : 0;
        if (2 * n >= w) bottom = y + 1, top = top < 0 ? y : top;
    }
    if (top < 0) return std::nullopt;
    int left = -1, right = -1;
    for (int x = p.x0; x < p.x1; ++x) {
        int n = 0;
        for (int y = top; y < bottom; ++y) n += ink(x, y) ? 1 : 0;
        if (2 * n >= bottom - top) right = x + 1, left = left < 0 ? x : left;
    }
    if (left < 0 || bottom - top < 8 || right - left < 8 || 2 * (bottom - top) < h) return std::nullopt;
    std::array<size_t, 256> histogram{};
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) ++histogram[grey[static_cast<std::ptrdiff_t>(y) * stride + x]];
    const size_t total = static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top);
    size_t seen = 0;
    int shade = 0;
    while (shade < 255 && (seen += histogram[static_cast<size_t>(shade)]) < total / 2) ++shade;
    size_t light = 0;
    for (int v = shade + kLightMark; v < 256; ++v) light += histogram[static_cast<size_t>(v)];
    // Marks of a letter's size: a hundredth of the box at the least, and far less than half of it.
    if (light * 100 < total || light * 3 > total) return std::nullopt;
    return DarkBox{left, top, right, bottom, shade};
}

}  // namespace

namespace {

// Letters and marks of one stroke up, which read alone can take each other's place: read in its
// line, a word's 1 stands as tall as the line's digits and an l as its ascenders, which tells
// them apart; read on its own the word has no line to measure against.
bool look_alike(char a, char b) {
    constexpr std::string_view kUpStrokes = "1lI|]!";
    return a == b || (kUpStrokes.find(a) != std::string_view::npos && kUpStrokes.find(b) != std::string_view::npos);
}

// The words' letters run together, spaces left out.
std::string run_together(const std::vector<const OcrWord*>& words) {
    std::string text;
    for (const auto* w : words)
        for (char c : w->text)
            if (c != ' ') text += c;
    return text;
}

// Whether reading a patch again on its own reads what its line's reading read there, letter for
// letter, but for strokes that look alike and are no digit read again: then the line's reading
// stands. A digit the patch reads where the line read a stroke is taken (an amount's l6.17 read
// again as 16.17); read the same but for its spaces, the patch parts the words as its ink does,
// and is taken.
bool same_but_look_alikes(const std::string& line_read, const std::string& read_again) {
    return !line_read.empty() && line_read != read_again && line_read.size() == read_again.size() &&
           std::ranges::equal(line_read, read_again, [](char a, char b) {
               return a == b || (look_alike(a, b) && std::isdigit(static_cast<unsigned char>(b)) == 0);
           });
}

// Whether a word read again is a letter or two that a word read surely beside it on its row
// already holds at its near end: Tesseract's box of a word can leave out its first or last letter
// ("bzip2recover" boxed from its z), and that letter, read again as uncovered ink, would stand
// twice ("b bzip2recover", "in n all").
constexpr size_t kLeftOutLetters = 2;
constexpr double kAbutting = 0.5;  // of the row's height
bool left_out_of_its_box(const OcrWord& again, const OcrResult& result) {
    std::string letters;
    for (char c : again.text)
        if (std::isalnum(static_cast<unsigned char>(c))) letters += c;
    if (letters.empty() || letters.size() > kLeftOutLetters || letters.size() != again.text.size()) return false;
    const double W = result.width, H = result.height;
    for (const auto& line : result.lines)
        for (const auto& word : line.words) {
            if (word.confidence < kCoveringWord) continue;
            const double top = std::max(word.y, again.y), bottom = std::min(word.y + word.h, again.y + again.h);
            if (2 * (bottom - top) < std::min(word.h, again.h)) continue;
            const double reach = kAbutting * std::max(word.h, again.h) * H;
            std::string held;
            for (char c : word.text)
                if (std::isalnum(static_cast<unsigned char>(c))) held += c;
            if (held.size() <= letters.size()) continue;
            const double before = (word.x - (again.x + again.w)) * W, after = (again.x - (word.x + word.w)) * W;
            if (before > -reach && before <= reach && held.starts_with(letters)) return true;
            if (after > -reach && after <= reach && held.ends_with(letters)) return true;
        }
    return false;
}

}  // namespace

namespace {

// `b`'s words taken into `a`, in order across the row.
void join_line(OcrLine& a, OcrLine b) {
    double words = static_cast<double>(a.words.size() + b.words.size());
    if (words > 0)
        a.confidence = static_cast<float>((a.confidence * static_cast<double>(a.words.size()) +
                                           b.confidence * static_cast<double>(b.words.size())) / words);
    double left = std::min(a.x, b.x), right = std::max(a.x + a.w, b.x + b.w);
    double top = std::min(top_of(a), top_of(b)), bottom = std::max(bottom_of(a), bottom_of(b));
    for (auto& w : b.words) a.words.push_back(std::move(w));
    std::ranges::stable_sort(a.words, {}, &OcrWord::x);
    a.text.clear();
    for (const auto& w : a.words) a.text += (a.text.empty() ? "" : " ") + w.text;
    a.x = left, a.w = right - left, a.y = 1 - bottom, a.h = bottom - top;
}

// Tesseract, reading a page as one block, at times cuts a word's box short of its first or last
// letter ("11" boxed round its second 1 only, "libmpiwrap" from its i), though the letter is in
// the word's text: the letter's ink, left uncovered, reads again on its own as a stray "1" that
// breaks the line's sentence. Ink read again that touches a surely read word on its row, nearer to
// it than a letter's width (half the word's height) and than any space between the line's words,
// is that word's: the word's box takes it in, and it is no word of its own. Only a letter or two
// is: a whole word read again (one the reading doubted, "(!_cmsReadUInt32Number(io,") stands a
// space from the next in a typewriter face, and its box read again may reach a pixel nearer.
constexpr double kLetterOfHeight = 0.5;

bool taken_into_word_beside(OcrResult& result, const OcrWord& found) {
    if (std::ranges::count_if(found.text, [](unsigned char c) { return std::isalnum(c) != 0; }) > static_cast<std::ptrdiff_t>(kLeftOutLetters))
        return false;
    const double W = result.width, H = result.height;
    for (auto& line : result.lines) {
        // The narrowest space between the line's words, in pixels.
        double narrowest = -1;
        for (size_t i = 1; i < line.words.size(); ++i) {
            const auto& a = line.words[i - 1];
            const auto& b = line.words[i];
            double gap = (b.x - (a.x + a.w)) * W;
            if (gap > 0 && (narrowest < 0 || gap < narrowest)) narrowest = gap;
        }
        for (auto& word : line.words) {
            if (word.confidence < kCoveringWord || word.turn != found.turn) continue;
            double shared = std::min(word.y + word.h, found.y + found.h) - std::max(word.y, found.y);
            if (2 * shared < std::min(word.h, found.h)) continue;
            double gap = std::max(word.x - (found.x + found.w), found.x - (word.x + word.w)) * W;
            double reach = kLetterOfHeight * word.h * H;
            if (narrowest > 0) reach = std::min(reach, narrowest);
            if (gap >= reach) continue;
            double left = std::min(word.x, found.x), right = std::max(word.x + word.w, found.x + found.w);
            double top = std::min(word.y, found.y), bottom = std::max(word.y + word.h, found.y + found.h);
            word.x = left, word.w = right - left, word.y = top, word.h = bottom - top;
            double line_left = std::min(line.x, left), line_right = std::max(line.x + line.w, right);
            double line_top = std::min(top_of(line), top), line_bottom = std::max(bottom_of(line), bottom);
            line.x = line_left, line.w = line_right - line_left, line.y = 1 - line_bottom, line.h = line_bottom - line_top;
            return true;
        }
    }
    return false;
}

// A line read again within this many of its heights of a line on its row is part of that line
// (a heading's number and its words, read as patches apart); further off it stands on its own.
constexpr double kSameLineGap = 2.0;
constexpr double kSameRow = 0.5;

// The last `count` lines of the reading, read again on their own, taken to where they stand in
// it: into the line they share a row with, next to it, or after the last line above them across
// the same part of the page; a heading the first reading left out so comes before its paragraph,
// not after the page's last line.
void place_read_again(OcrResult& result, size_t count) {
    std::vector<OcrLine> again(std::make_move_iterator(result.lines.end() - static_cast<std::ptrdiff_t>(count)),
                               std::make_move_iterator(result.lines.end()));
    result.lines.resize(result.lines.size() - count);
    std::ranges::stable_sort(again, {}, [](const OcrLine& l) { return top_of(l); });
    for (auto& line : again) {
        auto& lines = result.lines;
        auto beside = std::ranges::find_if(lines, [&](const OcrLine& l) {
            double gap = std::max(l.x, line.x) - std::min(l.x + l.w, line.x + line.w);
            return row_overlap(l, line) >= kSameRow && gap <= kSameLineGap * std::max(l.h, line.h) * result.height /
                                                                  std::max(1.0, static_cast<double>(result.width));
        });
        if (beside != lines.end()) {
            join_line(*beside, std::move(line));
            continue;
        }
        // After the lowest line above it that runs over the same part of the page; with none, before
        // the first such line below it; with neither, at the end.
        auto across = [&](const OcrLine& l) { return l.x < line.x + line.w && line.x < l.x + l.w; };
        const double middle = (top_of(line) + bottom_of(line)) / 2;
        std::ptrdiff_t after = -1, before = -1;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!across(lines[i])) continue;
            if ((top_of(lines[i]) + bottom_of(lines[i])) / 2 < middle) {
                if (after < 0 || bottom_of(lines[i]) >= bottom_of(lines[static_cast<size_t>(after)])) after = static_cast<std::ptrdiff_t>(i);
            } else if (before < 0) {
                before = static_cast<std::ptrdiff_t>(i);
            }
        }
        // Above every line of the page (a running head beside a page number's bar, which the
        // reading across the rows left out) it comes first, as it is printed.
        const bool heads_page = std::ranges::all_of(lines, [&](const OcrLine& l) { return top_of(l) >= bottom_of(line); });
        // A paragraph's shorter lines that follow that line down the page and stand above it still
        // come first: a label at the margin goes between the paragraph and the line it heads, not
        // into it. The next column, starting higher, is no such line.
        if (after >= 0)
            for (size_t next = static_cast<size_t>(after) + 1; next < lines.size(); ++next) {
                const OcrLine& l = lines[next];
                if ((top_of(l) + bottom_of(l)) / 2 >= middle || top_of(l) < top_of(lines[next - 1])) break;
                after = static_cast<std::ptrdiff_t>(next);
            }
        auto at = after >= 0 ? lines.begin() + after + 1 : heads_page ? lines.begin() : before >= 0 ? lines.begin() + before : lines.end();
        lines.insert(at, std::move(line));
    }
}

}  // namespace

size_t ink_patches(const unsigned char* grey, int width, int height, int stride) {
    return uncovered_patches(grey, width, height, stride, {}, 8).size();
}

Result<size_t> OcrEngine::read_uncovered_ink(OcrResult& result, const unsigned char* grey, int width, int height, int stride) {
    double W = width, H = height;
    std::vector<Patch> covered;
    std::vector<int> heights;
    for (const auto& line : result.lines)
        for (const auto& word : line.words) {
            if (word.confidence < kCoveringWord) continue;
            heights.push_back(static_cast<int>(word.h * H));
            // The box and a margin: letters' antialiased edges and accents stay covered.
            double m = 0.25 * word.h * H;
            covered.push_back(Patch{static_cast<int>(word.x * W - m), static_cast<int>(word.y * H - m),
                                    static_cast<int>((word.x + word.w) * W + m) + 1, static_cast<int>((word.y + word.h) * H + m) + 1});
        }
    // The letters' height: that of the words read, else a guess for a page of a few large ones.
    int letter = std::max(8, std::min(width, height) / 40);
    if (!heights.empty()) {
        auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
        std::ranges::nth_element(heights, middle);
        letter = std::max(8, *middle);
    }
    auto patches = uncovered_patches(grey, width, height, stride, covered, letter);
    if (patches.empty()) return size_t{0};
    const auto levels = paper_levels(grey, width, height, stride);
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    auto mode = t->page_seg_mode(api);
    t->set_page_seg_mode(api, tesseract::PSM_SINGLE_BLOCK);
    size_t added = 0, lines_added = 0;
    Result<size_t> outcome = size_t{0};
    for (const auto& patch : patches) {
        // A margin of white around the ink, as a block on a page has.
        int margin = std::max(6, (patch.y1 - patch.y0) / 3);
        int x0 = std::max(0, patch.x0 - margin), y0 = std::max(0, patch.y0 - margin);
        int x1 = std::min(width, patch.x1 + margin), y1 = std::min(height, patch.y1 + margin);
        Grey crop{std::vector<unsigned char>(static_cast<size_t>(x1 - x0) * (y1 - y0)), x1 - x0, y1 - y0};
        for (int y = y0; y < y1; ++y)
            std::copy_n(grey + static_cast<std::ptrdiff_t>(y) * stride + x0, x1 - x0,
                        crop.pixels.begin() + static_cast<std::ptrdiff_t>(y - y0) * crop.width);
        int crop_scale = 1;
        // Letters many times the size Tesseract is made for (a page number a third of the page
        // high) read when shrunk to about 300 pixels; boxes stay fractions of the crop.
        if (int shrink = heights.empty() ? (crop.height + kTallestPatch - 1) / kTallestPatch : 1; shrink > 1) {
            Grey small{std::vector<unsigned char>(static_cast<size_t>(crop.width / shrink) * (crop.height / shrink)),
                       crop.width / shrink, crop.height / shrink};
            for (int y = 0; y < small.height; ++y)
                for (int x = 0; x < small.width; ++x) {
                    unsigned sum = 0;
                    for (int dy = 0; dy < shrink; ++dy)
                        for (int dx = 0; dx < shrink; ++dx)
                            sum += crop.pixels[static_cast<size_t>(y * shrink + dy) * crop.width + x * shrink + dx];
                    small.pixels[static_cast<size_t>(y) * small.width + x] = static_cast<unsigned char>(sum / (shrink * shrink));
                }
            crop = std::move(small);
            crop_scale = shrink;
        }
        auto read = recognise(crop.pixels.data(), crop.width, crop.height, crop.width);
        if (!read) {
            outcome = std::unexpected(read.error());
            break;
        }
        auto reads_surely = [](const OcrResult& r) {
            size_t words = 0;
            float confidence = words_confidence(r, words);
            bool doubted = std::ranges::any_of(r.lines, [](const OcrLine& l) {
                return std::ranges::any_of(l.words, [](const OcrWord& w) { return w.confidence < kSurePatchWord; });
            });
            // Marks alone ("+", "/") are what specks and rules read as.
            bool letters = std::ranges::any_of(r.lines, [](const OcrLine& l) {
                return std::ranges::any_of(l.text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
            });
            return words > 0 && confidence >= kSurePatch && !doubted && letters;
        };
        // The crop's margin may reach ink read before, by the first reading or from another patch,
        // or the edge of ink of another patch: a word counts where it stands in this patch only.
        auto read_before = [&](const OcrWord& w) {
            double cx = w.x * W + w.w * W / 2, cy = w.y * H + w.h * H / 2;
            return cx < patch.x0 || cx >= patch.x1 || cy < patch.y0 || cy >= patch.y1 ||
                   std::ranges::any_of(covered, [&](const Patch& b) { return cx >= b.x0 && cx < b.x1 && cy >= b.y0 && cy < b.y1; });
        };
        // The words of a reading of a crop at (cx0, cy0) that are new in this patch.
        auto read_here = [&](OcrResult r, int cx0, int cy0, const Grey& c) {
            const double cw = c.width * crop_scale, ch = c.height * crop_scale;
            for (auto& l : r.lines)
                std::erase_if(l.words, [&](const OcrWord& word) {
                    OcrWord w = word;
                    w.x = (cx0 + word.x * cw) / W, w.y = (cy0 + word.y * ch) / H, w.w = word.w * cw / W, w.h = word.h * ch / H;
                    return read_before(w);
                });
            std::erase_if(r.lines, [](const OcrLine& l) { return l.words.empty(); });
            return r;
        };
        auto reads_here = [&](const OcrResult& r, int cx0, int cy0, const Grey& c) { return !read_here(r, cx0, cy0, c).lines.empty(); };
        bool fallback_kept = false;
        if (crop_scale == 1 && !(reads_surely(*read) && reads_here(*read, x0, y0, crop))) {
            // Tesseract's layout finding takes out the frame round a label and reads light marks on
            // a dark box as its own page would; read as one block, a framed label is one blob and
            // a box's light letters are holes in it. A patch that read nothing sure of its own is
            // read so, once more, and that reading is kept when it reads surely there.
            const int paper = levels[static_cast<size_t>(std::min(7, (patch.y0 + patch.y1) / 2 * 8 / height) * 8 +
                                                         std::min(7, (patch.x0 + patch.x1) / 2 * 8 / width))];
            int ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
            Grey other;
            if (auto box = dark_box(grey, stride, patch, paper)) {
                // The box's negative, its margin in the box's own shade turned over, as light
                // letters on a dark page are read.
                const int bm = std::max(6, (box->y1 - box->y0) / 3);
                ax0 = std::max(0, box->x0 - bm), ay0 = std::max(0, box->y0 - bm);
                ax1 = std::min(width, box->x1 + bm), ay1 = std::min(height, box->y1 + bm);
                other = Grey{std::vector<unsigned char>(static_cast<size_t>(ax1 - ax0) * (ay1 - ay0), static_cast<unsigned char>(255 - box->shade)),
                             ax1 - ax0, ay1 - ay0};
                for (int y = box->y0; y < box->y1; ++y)
                    for (int x = box->x0; x < box->x1; ++x)
                        other.pixels[static_cast<size_t>(y - ay0) * other.width + (x - ax0)] =
                            static_cast<unsigned char>(255 - grey[static_cast<std::ptrdiff_t>(y) * stride + x]);
            } else {
                // A frame's sides run further than a letter of the page is high; its strokes are
                // thinner than half of one.
                other = crop;
                if (erase_rules(other, letter * 3 / 2, std::max(3, letter / 2)) == 0) other = {};
            }
            if (!other.pixels.empty()) {
                auto again = recognise(other.pixels.data(), other.width, other.height, other.width);
                if (!again) {
                    outcome = std::unexpected(again.error());
                    break;
                }
                // Judged by what it reads in the patch: the margin may cut the text around it.
                if (reads_surely(read_here(*again, ax0, ay0, other))) {
                    read = std::move(again);
                    crop = std::move(other);
                    fallback_kept = true;
                    x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
                }
            }
        }
        if (!reads_surely(fallback_kept ? read_here(*read, x0, y0, crop) : *read)) continue;
        // The patch in fractions of the picture; the doubted scraps read there give way.
        double px0 = patch.x0 / W, py0 = patch.y0 / H, px1 = patch.x1 / W, py1 = patch.y1 / H;
        auto in_patch = [&](const OcrWord& w) {
            double cx = w.x + w.w / 2, cy = w.y + w.h / 2;
            return cx >= px0 && cx <= px1 && cy >= py0 && cy <= py1;
        };
        // A word the line's reading doubted, read again the same but for its 1 taken for an l,
        // keeps the line's reading, as the command that reads it in its line does.
        std::vector<const OcrWord*> doubted_there, read_there;
        for (const auto& line : result.lines)
            for (const auto& w : line.words)
                if (w.confidence < kCoveringWord && in_patch(w)) doubted_there.push_back(&w);
        for (const auto& line : read->lines)
            for (const auto& w : line.words) read_there.push_back(&w);
        if (same_but_look_alikes(run_together(doubted_there), run_together(read_there))) continue;
        std::erase_if(result.lines, [&](OcrLine& line) {
            auto gone = std::erase_if(line.words, [&](const OcrWord& w) { return w.confidence < kCoveringWord && in_patch(w); });
            if (gone == 0) return false;
            retext(line);
            return line.words.empty();
        });
        double cw = crop.width * crop_scale, ch = crop.height * crop_scale;
        for (auto& line : read->lines) {
            OcrLine placed;
            placed.confidence = line.confidence;
            placed.slope = line.slope;
            double left = 1, top = 1, right = 0, bottom = 0;
            for (auto& word : line.words) {
                OcrWord w = word;
                w.x = (x0 + word.x * cw) / W, w.y = (y0 + word.y * ch) / H, w.w = word.w * cw / W, w.h = word.h * ch / H;
                if (read_before(w) || taken_into_word_beside(result, w) || left_out_of_its_box(w, result)) continue;
                left = std::min(left, w.x), top = std::min(top, w.y);
                right = std::max(right, w.x + w.w), bottom = std::max(bottom, w.y + w.h);
                placed.text += (placed.text.empty() ? "" : " ") + w.text;
                placed.words.push_back(std::move(w));
                ++added;
            }
            if (placed.words.empty()) continue;
            for (const auto& w : placed.words)
                covered.push_back(Patch{static_cast<int>(w.x * W), static_cast<int>(w.y * H),
                                        static_cast<int>((w.x + w.w) * W) + 1, static_cast<int>((w.y + w.h) * H) + 1});
            placed.x = left, placed.w = right - left, placed.h = bottom - top, placed.y = 1 - bottom;
            result.lines.push_back(std::move(placed));
            ++lines_added;
        }
    }
    t->set_page_seg_mode(api, mode);
    if (!outcome) return outcome;
    place_read_again(result, lines_added);
    return added;
}

OcrEngine::~OcrEngine() {
    if (!api_) return;
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    t->end(api);
    t->destroy(api);
}

namespace {

// The processor time the process has used so far, in seconds.
double processor_seconds() {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

}  // namespace

void OcrEngine::give_up_after(double seconds) {
    allowance_ = seconds;
    give_up_at_ = seconds > 0 ? processor_seconds() + seconds * harlum::kInstrumentedSlowdown : 0;
}

bool OcrEngine::out_of_time() const { return give_up_at_ > 0 && processor_seconds() >= give_up_at_; }

namespace {

// A hash of a picture's pixels (FNV-1a, eight bytes at a time), to know it again.
std::uint64_t picture_key(const unsigned char* grey, int width, int height, int stride) {
    std::uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = grey + static_cast<std::ptrdiff_t>(y) * stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, row + x, 8);
            hash = (hash ^ chunk) * 1099511628211ull;
        }
        for (; x < width; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    return hash;
}

// The letters of the word the iterator stands at, with the columns each covers.
std::vector<Glyph> letters_of_word(const Tess& t, const TessResultIterator* word) {
    std::vector<Glyph> letters;
    TessResultIterator* it = t.copy_iterator(word);
    if (!it) return letters;
    const TessPageIterator* page = t.page_iterator(it);
    do {
        char* raw = t.utf8_text(it, tesseract::RIL_SYMBOL);
        int l, tp, r, b;
        if (raw && t.bounding_box(page, tesseract::RIL_SYMBOL, &l, &tp, &r, &b)) letters.push_back(Glyph{raw, l, r});
        if (raw) t.delete_text(raw);
    } while (t.next(it, tesseract::RIL_SYMBOL) && !t.at_beginning_of(page, tesseract::RIL_WORD));
    t.delete_iterator(it);
    return letters;
}

}  // namespace

Result<OcrResult> OcrEngine::recognise(const unsigned char* grey, int width, int height, int stride, int dpi) {
    const Tess* t = tess();
    auto* api = static_cast<TessBaseAPI*>(api_);
    const bool laid_out = t->page_seg_mode(api) == tesseract::PSM_AUTO;
    const std::uint64_t key = laid_out ? picture_key(grey, width, height, stride) : 0;
    if (laid_out && last_laid_out_ && last_laid_out_->key == key && last_laid_out_->width == width && last_laid_out_->height == height &&
        last_laid_out_->dpi == dpi)
        return last_laid_out_->result;
    OcrResult result;
    result.width = width;
    result.height = height;
    t->set_image(api, grey, width, height, 1, stride);
    if (dpi > 0) t->set_resolution(api, dpi);
    bool adaptive = unevenly_lit(grey, width, height, stride);
    if (adaptive) t->set_variable(api, "thresholding_method", std::to_string(kAdaptiveThreshold).c_str());
    int failed = 0;
    if (give_up_at_ > 0) {
        // Tesseract asks after each word whether to go on.
        ETEXT_DESC* monitor = t->monitor_create();
        t->monitor_cancel(monitor, [](void* end, int) { return processor_seconds() >= *static_cast<double*>(end); });
        t->monitor_cancel_this(monitor, &give_up_at_);
        failed = out_of_time() ? -1 : t->recognize(api, monitor);
        t->monitor_delete(monitor);
    } else {
        failed = t->recognize(api, nullptr);
    }
    if (adaptive) t->set_variable(api, "thresholding_method", "0");
    if (failed != 0) {
        t->clear(api);
        if (out_of_time())
            return fail(harlum::ErrorKind::too_large, "ocr failed: the page needs more work than " +
                                                          std::to_string(std::lround(allowance_)) +
                                                          " seconds of processor time to read");
        return fail("ocr failed: the recogniser could not read the picture");
    }
    TessResultIterator* it = t->get_iterator(api);
    double W = std::max(width, 1), H = std::max(height, 1);
    auto text_of = [&](TessPageIteratorLevel level) {
        char* raw = t->utf8_text(it, level);
        std::string text = raw ? raw : "";
        if (raw) t->delete_text(raw);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    std::vector<OcrWord> boxes;  // Tesseract's own words of the current line
    LineGlyphs glyphs;           // their letters, line by line
    bool open = false;
    auto finish_line = [&] {
        if (!open) return;
        open = false;
        auto& line = result.lines.back();
        auto pieces = split_words(line.text);
        if (pieces.size() != boxes.size()) glyphs.back().clear();
        for (size_t i = 0; i < pieces.size(); ++i) {
            OcrWord word = i < boxes.size() ? boxes[i]
                                            : OcrWord{{}, line.x, 1 - (line.y + line.h), line.w, line.h, 0, line.confidence};
            word.text = line.text.substr(pieces[i].first, pieces[i].second - pieces[i].first);
            line.words.push_back(std::move(word));
        }
        boxes.clear();
    };
    if (it) {
        const TessPageIterator* page = t->page_iterator(it);
        bool skipping = false;
        int block = -1;
        do {
            if (t->at_beginning_of(page, tesseract::RIL_BLOCK)) ++block;
            if (t->at_beginning_of(page, tesseract::RIL_TEXTLINE)) {
                finish_line();
                std::string text = text_of(tesseract::RIL_TEXTLINE);
                skipping = split_words(text).empty();
                int l, tp, r, b;
                if (!skipping && t->bounding_box(page, tesseract::RIL_TEXTLINE, &l, &tp, &r, &b)) {
                    OcrLine line;
                    line.text = text;
                    line.confidence = t->confidence(it, tesseract::RIL_TEXTLINE) / 100.0f;
                    line.x = l / W;
                    line.y = 1 - b / H;
                    line.w = (r - l) / W;
                    line.h = (b - tp) / H;
                    line.block = block;
                    int x1, y1, x2, y2;
                    if (t->baseline(page, tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 > x1)
                        line.slope = static_cast<double>(y2 - y1) / (x2 - x1);
                    result.lines.push_back(std::move(line));
                    glyphs.emplace_back();
                    open = true;
                } else {
                    skipping = true;
                }
            }
            if (skipping) continue;
            int l, tp, r, b;
            std::string word = text_of(tesseract::RIL_WORD);
            if (word.empty() || !t->bounding_box(page, tesseract::RIL_WORD, &l, &tp, &r, &b)) continue;
            TessOrientation turn = tesseract::ORIENTATION_PAGE_UP;
            TessWritingDirection direction;
            TessTextlineOrder order;
            float deskew;
            // reads the iterator only, whatever the C header says
            t->orientation(const_cast<TessPageIterator*>(page), &turn, &direction, &order, &deskew);
            boxes.push_back(OcrWord{word, l / W, tp / H, (r - l) / W, (b - tp) / H, static_cast<int>(turn) & 3,
                                    t->confidence(it, tesseract::RIL_WORD) / 100.0f});
            glyphs.back().push_back(letters_of_word(*t, it));
        } while (t->next(it, tesseract::RIL_WORD));
        finish_line();
        t->delete_iterator(it);
    }
    t->clear(api);
    drop_letters_read_twice(result, glyphs);
    part_joined_words(result, glyphs, grey, stride);
    if (laid_out) last_laid_out_ = LaidOut{key, width, height, dpi, result};
    return result;
}

}  // namespace trellick
