#include "pdf_page_text.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <array>
#include <filesystem>

namespace trellick {
namespace {

void append_text(void* stream, const char* text, int length) {
    if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<size_t>(length));
}

// The page's text in drawing order, the page turned clockwise by `turn` degrees beyond its own
// /Rotate; with the letters of each direction its words run (poppler's quarter turns clockwise
// from left to right) counted into `letters`.
std::string drawn_text(PDFDoc& doc, int index, int turn, std::array<size_t, 4>* letters) {
    std::string out;
    TextOutputDev device(&append_text, &out, false, 0, true, false);
    if (!device.isOk()) return {};
    doc.displayPage(&device, index + 1, 72, 72, turn, false, true, false);
    if (letters) {
        auto words = device.makeWordList();
        for (int i = 0; words && i < words->getLength(); ++i) {
            const TextWord* word = words->get(i);
            (*letters)[static_cast<size_t>(word->getRotation() & 3)] += static_cast<size_t>(std::max(word->getLength(), 0));
        }
    }
    return out;
}

}  // namespace

PageTexts::PageTexts(const std::string& path) {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(absolute.string()));
    if (doc->isOk()) doc_ = std::move(doc);
}

PageTexts::~PageTexts() = default;

std::string PageTexts::page(int index) {
    if (!doc_ || index < 0 || index >= doc_->getNumPages()) return {};
    std::array<size_t, 4> letters{};
    std::string text = drawn_text(*doc_, index, 0, &letters);
    // Read the way most letters run: drawing order joins the words of a line only where they
    // run left to right, so the page is turned back by the turn of its main direction.
    size_t most = 0;
    for (size_t q = 1; q < 4; ++q)
        if (letters[q] > letters[most]) most = q;
    if (most != 0) text = drawn_text(*doc_, index, static_cast<int>(360 - 90 * most), nullptr);
    // Up to the first NUL, as poppler's own bindings copy it.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
    return text;
}

}  // namespace trellick
