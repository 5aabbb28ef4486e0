#pragma once
// Text recognition with Tesseract on a pixel buffer: lines and words with boxes and confidences.
// One engine serves many pictures (loading the language data is the slow part). Tesseract is
// opened at run time, so that the helper's other subcommands do not pay for loading it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace trellick {

using harlum::Result;

// Boxes are fractions of the picture. A line's y counts up from the bottom edge to the box's
// bottom; a word's y counts down from the top edge to the box's top.
struct OcrWord {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;
    int turn = 0;           // its block's text, in quarter turns clockwise: 1 runs down, 3 up
    float confidence = 1;   // 0 to 1
    // Where the recogniser read one glyph twice as a letter in both its cases ("LabvV2", the v and
    // the V over the same columns), the word with either of the two left out: its own letters
    // cannot tell which it is, another reading of the same place can.
    std::vector<std::string> read_once;
};
struct OcrLine {
    std::string text;
    float confidence = 0;
    double x = 0, y = 0, w = 0, h = 0;
    // The baseline's fall over its run (y down): positive when the line runs down to the right.
    double slope = 0;
    // Which of the reading's blocks of text (0 on, in Tesseract's reading order) the line lies in;
    // -1 for a line read on its own.
    int block = -1;
    std::vector<OcrWord> words;
};

// A line's top and foot measured down the page (its box has y up, from the foot).
inline double top_of(const OcrLine& line) { return 1 - line.y - line.h; }
inline double bottom_of(const OcrLine& line) { return 1 - line.y; }

// How much two lines share of their height, as a share of the lower one's.
inline double row_overlap(const OcrLine& a, const OcrLine& b) {
    double shared = std::min(bottom_of(a), bottom_of(b)) - std::max(top_of(a), top_of(b));
    double lower = std::min(a.h, b.h);
    return lower > 0 ? shared / lower : 0;
}

struct OcrResult {
    std::vector<OcrLine> lines;
    int width = 0, height = 0;
};

// Whether a word holds letters: a word far lower than its line (a run of leader dots to a page
// number, a rule) holds none, whatever the recogniser made of it. A table of contents reads its
// leaders as long words of "e" and "c" at no confidence, which say nothing of how well it reads.
bool holds_letters(const OcrWord& word, const OcrLine& line);
// Sets a line's text to its words' texts, a space between each two.
void retext(OcrLine& line);

// Tesseract's name for a BCP-47 language ("en", "en-US" → "eng"); the text itself when unknown.
std::string tesseract_language(std::string_view bcp47);

// The folders that may hold Tesseract's data, in the order they are tried: $TESSDATA_PREFIX (and
// its tessdata/), then each installed Tesseract version's.
std::vector<std::filesystem::path> tessdata_folders();

// Tesseract's names of the installed languages ("eng", "deu"), sorted.
std::vector<std::string> installed_ocr_languages();
// The first of the asked languages that has no recognition data here, as it was asked.
std::optional<std::string> language_without_data(const std::vector<std::string>& asked);

// Byte ranges of the words of a line: runs of characters between Unicode white space.
std::vector<std::pair<size_t, size_t>> split_words(std::string_view line);

// Whether the paper of some parts of the picture is far darker than that of others (a light
// gradient, a shadow): such pictures are read with a threshold that follows the light.
bool unevenly_lit(const unsigned char* grey, int width, int height, int stride);

// The turn clockwise (0, 90, 180 or 270 degrees) that stands a picture of text upright, found
// with Tesseract's orientation data; none when its orientation is unclear or that data missing.
std::optional<int> upright_turn(const unsigned char* grey, int width, int height, int stride);

// How many separate patches of ink (words, lines, a large letter, at most a dozen) the picture
// holds, found as the ink left unread is.
size_t ink_patches(const unsigned char* grey, int width, int height, int stride);

class OcrEngine {
public:
    // The languages in order of preference; none means every installed language, English first.
    static Result<std::unique_ptr<OcrEngine>> create(const std::vector<std::string>& languages);
    ~OcrEngine();

    // An 8-bit grey picture, `stride` bytes a row; `dpi` its pixels per inch when known (else 0).
    Result<OcrResult> recognise(const unsigned char* grey, int width, int height, int stride, int dpi = 0);

    // From now on, recognition gives up once the process has used `seconds` more processor time (0:
    // never), and answers too_large: a page that cannot be read in its allowance is that page's
    // failure, and the document's other pages are still read.
    void give_up_after(double seconds);
    bool out_of_time() const;

    // Reads pictures from now on as one block of text instead of looking for columns first (or,
    // with false, with their columns found again). The column finder drops narrow columns of a
    // table (quantities, prices) as if they were noise, and whoever asks for word boxes needs
    // every word where it stands.
    void read_as_one_block(bool one = true);

    // Read as one block, a sideways line beside the rows comes apart into letters that end the
    // rows. When a reading holds such doubtful short words ending or beginning three of its rows
    // or more (and a tenth of them), the picture is read once more with its layout found: the
    // words of its sideways blocks, with their turn, replace what the reading held there. With
    // `laid_out_anyway` (the page is to be read with its layout found next in any case), that
    // reading is made at once rather than after the layout finding alone says a block is turned.
    Result<void> read_sideways_blocks(OcrResult& result, const unsigned char* grey, int width, int height, int stride, int dpi = 0,
                                      bool laid_out_anyway = false);

    // Reads the picture with its layout found (columns, blocks, lines running up or down), however
    // pictures are read otherwise.
    Result<OcrResult> read_laid_out(const unsigned char* grey, int width, int height, int stride, int dpi = 0);

    // Whether Tesseract's layout finding sees any block of text in the picture (no recognition):
    // a photo of a wall or of blank paper has none, a blurred or turned page has.
    bool finds_text(const unsigned char* grey, int width, int height, int stride);

    // What Tesseract's layout finding (no recognition) sees in the picture: any block of text, and
    // any such block whose lines run up or down the picture.
    struct Layout {
        bool text = false;
        bool turned = false;
    };
    Layout layout(const unsigned char* grey, int width, int height, int stride);

    // Lines that run up or down the picture (a note in a page's margin) are read again on their
    // own, turned each way, and keep the reading that is sure of itself, its words' turn saying
    // which way they run; a line that reads as letter soup both ways is left out.
    Result<void> read_sideways_lines(OcrResult& result, const unsigned char* grey, int width, int height, int stride);

    // Ink that no surely read word covers (a column of prices far right of its labels, which the
    // layout finding took for a block of its own and read as scraps; one large page number) is
    // read again, each patch on its own as one block; what reads surely takes the place of the
    // doubted words there. Answers how many words were added.
    Result<size_t> read_uncovered_ink(OcrResult& result, const unsigned char* grey, int width, int height, int stride);

private:
    OcrEngine() = default;
    void* api_ = nullptr;
    double give_up_at_ = 0;  // processor seconds the process has used, past which recognition gives up
    double allowance_ = 0;
    // The last reading with the layout found, and the picture it was of: a page whose sideways
    // blocks were looked for is often read for its columns next, the same picture at the same
    // resolution, which would cost a whole reading again.
    struct LaidOut {
        std::uint64_t key = 0;
        int width = 0, height = 0, dpi = 0;
        OcrResult result;
    };
    std::optional<LaidOut> last_laid_out_;
};

}  // namespace trellick
