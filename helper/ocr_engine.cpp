#include "ocr_engine.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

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
    std::vector<fs::path> folders;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
        folders.emplace_back(prefix);
        folders.emplace_back(fs::path(prefix) / "tessdata");
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/share/tesseract-ocr", ec))
        folders.push_back(entry.path() / "tessdata");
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

}  // namespace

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

std::vector<std::pair<size_t, size_t>> split_words(std::string_view line) {
    std::vector<std::pair<size_t, size_t>> words;
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    int32_t length = static_cast<int32_t>(line.size());
    int32_t i = 0;
    std::optional<int32_t> start;
    while (i < length) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (space && start) {
            words.emplace_back(*start, at);
            start.reset();
        } else if (!space && !start) {
            start = at;
        }
    }
    if (start) words.emplace_back(*start, line.size());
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
    std::unique_ptr<OcrEngine> engine(new OcrEngine());
    engine->api_ = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->api_->Init(folder.c_str(), joined.c_str(), tesseract::OEM_DEFAULT) != 0)
        return fail("ocr failed: the recognition languages " + joined + " could not be loaded");
    engine->api_->SetVariable("debug_file", "/dev/null");
    engine->api_->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

OcrEngine::~OcrEngine() {
    if (api_) api_->End();
}

Result<OcrResult> OcrEngine::recognise(const unsigned char* grey, int width, int height, int stride, int dpi) {
    OcrResult result;
    result.width = width;
    result.height = height;
    api_->SetImage(grey, width, height, 1, stride);
    if (dpi > 0) api_->SetSourceResolution(dpi);
    if (api_->Recognize(nullptr) != 0) return fail("ocr failed: the recogniser could not read the picture");
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    double W = std::max(width, 1), H = std::max(height, 1);
    auto text_of = [&](tesseract::PageIteratorLevel level) {
        std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
        std::string text = raw ? raw.get() : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    std::vector<OcrWord> boxes;  // Tesseract's own words of the current line
    bool open = false;
    auto finish_line = [&] {
        if (!open) return;
        open = false;
        auto& line = result.lines.back();
        auto pieces = split_words(line.text);
        for (size_t i = 0; i < pieces.size(); ++i) {
            OcrWord word = i < boxes.size() ? boxes[i] : OcrWord{{}, line.x, 1 - (line.y + line.h), line.w, line.h};
            word.text = line.text.substr(pieces[i].first, pieces[i].second - pieces[i].first);
            line.words.push_back(std::move(word));
        }
        boxes.clear();
    };
    if (it) {
        bool skipping = false;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                finish_line();
                std::string text = text_of(tesseract::RIL_TEXTLINE);
                skipping = split_words(text).empty();
                int l, t, r, b;
                if (!skipping && it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) {
                    OcrLine line;
                    line.text = text;
                    line.confidence = it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f;
                    line.x = l / W;
                    line.y = 1 - b / H;
                    line.w = (r - l) / W;
                    line.h = (b - t) / H;
                    result.lines.push_back(std::move(line));
                    open = true;
                } else {
                    skipping = true;
                }
            }
            if (skipping) continue;
            int l, t, r, b;
            std::string word = text_of(tesseract::RIL_WORD);
            if (word.empty() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
            boxes.push_back(OcrWord{word, l / W, t / H, (r - l) / W, (b - t) / H});
        } while (it->Next(tesseract::RIL_WORD));
        finish_line();
    }
    api_->Clear();
    return result;
}

}  // namespace trellick
