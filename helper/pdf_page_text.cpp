#include "pdf_page_text.hpp"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/reading_direction.hpp"
#include "page_ink.hpp"

namespace trellick {
namespace {

void append_text(void* stream, const char* text, int length) {
    if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<size_t>(length));
}

// The page's text in drawing order, the page turned clockwise by `turn` degrees beyond its own
// /Rotate; with the letters of each direction its words run (poppler's quarter turns clockwise
// from left to right) counted into `letters`.
std::string drawn_text(PDFDoc& doc, int index, int turn, harlum::text::LettersByTurn* letters) {
    std::string out;
    pdf::TextDevice device(&append_text, &out, false, 0, true, false);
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

// Where a word starts and ends along its own line, whichever way it runs.
std::pair<double, double> along(const TextWord& word) {
    double x0, y0, x1, y1;
    word.getBBox(&x0, &y0, &x1, &y1);
    switch (word.getRotation() & 3) {
        case 1: return {y0, y1};    // downwards
        case 2: return {-x1, -x0};  // upside down
        case 3: return {-y1, -y0};  // upwards
        default: return {x0, x1};
    }
}

// The page's text with each direction's words in lines of their own, in drawing order, the page
// turned clockwise by `turn` degrees: the main direction's lines first, then those of each other
// direction. Poppler's drawing-order output ends a line wherever the next word does not follow
// on the same baseline to its right, so a line up the margin would come out a word a line.
// Words follow on one line as poppler's own output has it: a baseline within half the font size,
// and not starting well before the word before ends.
std::string lines_by_direction(PDFDoc& doc, int index, int turn) {
    pdf::TextDevice device(nullptr, false, 0, true, false);
    if (!device.isOk()) return {};
    doc.displayPage(&device, index + 1, 72, 72, turn, false, true, false);
    auto words = device.makeWordList();
    std::array<std::vector<const TextWord*>, 4> by_turn;
    for (int i = 0; words && i < words->getLength(); ++i) {
        const TextWord* word = words->get(i);
        by_turn[static_cast<size_t>(word->getRotation() & 3)].push_back(word);
    }
    std::string out;
    for (const auto& same : by_turn) {
        for (size_t i = 0; i < same.size(); ++i) {
            std::unique_ptr<GooString> text(same[i]->getText());
            if (text) out += text->toStr();
            if (i + 1 == same.size()) {
                out += '\n';
                break;
            }
            const TextWord &word = *same[i], &next = *same[i + 1];
            double size = word.getFontSize();
            double end = along(word).second;
            double next_start = along(next).first;
            bool same_line = std::fabs(next.getBaseline() - word.getBaseline()) < 0.5 * size && next_start > end - 0.2 * size;
            if (!same_line) out += '\n';
            else if (word.hasSpaceAfter() || next_start > end + 0.1 * size) out += ' ';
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

bool PageTexts::draws_nothing(int index) { return doc_ && pdf::page_draws_nothing(*doc_, index); }

std::string PageTexts::page(int index) {
    if (!doc_ || index < 0 || index >= doc_->getNumPages()) return {};
    harlum::text::LettersByTurn letters{};
    std::string text = drawn_text(*doc_, index, 0, &letters);
    // Read the way most letters run: drawing order joins the words of a line only where they
    // run left to right, so the page is turned back by the turn of its main direction. Words of
    // other directions (a line up the margin) are read along their own lines.
    int most = harlum::text::main_turn(letters);
    int back = (360 - 90 * most) % 360;
    auto directions = std::ranges::count_if(letters, [](size_t n) { return n > 0; });
    if (directions > 1) text = lines_by_direction(*doc_, index, back);
    else if (most != 0) text = drawn_text(*doc_, index, back, nullptr);
    // Up to the first NUL, as poppler's own bindings copy it.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f')) text.pop_back();
    return text;
}

}  // namespace trellick
