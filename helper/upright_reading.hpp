#pragma once
// Every reading of a picture or a scanned page goes through here: the page is stood upright and
// levelled where its first reading shows it is turned or tilted, and a reading that stays letter
// soup is refused with what is wrong with the picture. Upright, level pages are read once, as
// before.
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "deskew.hpp"
#include "ocr_engine.hpp"

namespace trellick {

// The turns a picture went through before it was read, so that a place in the picture that was
// read can be found in the picture as it was given.
class Pose {
public:
    struct Point {
        double x, y;  // pixels, y down
    };
    // A turn clockwise by `degrees` that took a `before` picture to an `after` one (a quarter turn
    // swaps its sides; a tilt may grow it), about the pictures' centres; or, with no turn, an
    // enlargement from the one's size to the other's.
    void add(double degrees, int before_w, int before_h, int after_w, int after_h);
    // A point of the picture that was read, in the picture as it was given.
    Point to_source(Point p) const;
    // The turns of a picture that was read after this one's, taken on from where this one's end.
    void then(const Pose& later);
    // The quarter turns found (0 to 3) and the largest tilt levelled, in degrees.
    int quarters() const;
    double largest_tilt() const;

private:
    struct Step {
        double degrees;
        int before_w, before_h, after_w, after_h;
    };
    std::vector<Step> steps_;
};

struct UprightReading {
    OcrResult result;  // boxes are fractions of the picture that was read, upright and level
    Pose pose;
    Grey picture;  // the picture that was read
};

// How the page is looked at first: `level_first` has Leptonica level a slight tilt before the
// first reading (for word boxes, where a degree merges rows); `dpi` as for OcrEngine::recognise.
// The turn that stands a picture upright, found before it is read. A few of its lines (its densest
// part) read as they come show at a fraction of a reading's cost that an upright page is upright,
// and read turned half round, that one upside down is; read turned a quarter either way, when
// they are prose whose bare lanes run down them, that one on its side is; any other page has its turn from
// Tesseract's orientation detection (its own data, osd), which costs a fifth to a third of a
// reading, more than the whole reading of a small picture. `asked` says the detection was asked,
// or a quarter turn was read upright, so that no later doubt asks it again; `degrees` (clockwise)
// is none when it could not tell.
struct TurnFound {
    std::optional<int> degrees;
    bool asked = false;
    // The lines read showed dotted leaders (a table of contents), which read best as Tesseract's
    // own command reads them, with the page's layout found.
    bool leaders = false;
};
TurnFound turn_before_reading(OcrEngine& engine, const Grey& grey, int dpi = 0);

// `turn`, when found before (for another reading of the same picture), is taken as it is.
// `unfinished` leaves out the last steps (lines up or down a margin, ink the reading left out),
// for a reading that may not be kept: `finish_reading` takes them once it is.
struct ReadingOptions {
    bool level_first = false;
    int dpi = 0;
    std::optional<TurnFound> turn;
    bool unfinished = false;
    // When the picture is refused because its blur left numbers read unsurely: how many words
    // holding a digit that reading held (one at least).
    int* unsure_numbers = nullptr;
    // Set to whether the picture's ink edges are wide for its letters.
    bool* blurred = nullptr;
};

// Reads the picture upright and level. A picture in which Tesseract's layout finding sees no text
// (a wall, blank paper) reads as nothing. Refused (invalid input) when the reading stays letter
// soup, the lines stay tilted, or a blur leaves its numbers read unsurely: the reason says whether
// the page was found tilted past levelling, or whether the picture is too dark, blurred or small
// to read.
Result<UprightReading> read_upright(OcrEngine& engine, Grey grey, const ReadingOptions& options = {});
// The last steps of a reading made `unfinished`, with the options it was read with.
Result<void> finish_reading(OcrEngine& engine, UprightReading& reading, bool level_first);

// The one way every path reads a picture: plain text, word boxes and the searchable copy's layer
// hold one reading, so that whoever copies the text has every word extraction read. Its rows are
// read across (a price beside its item), upright the way the page was found. A picture refused is
// refused with the same reason on every path; paper without a mark on it holds no text, however it
// is lit or grained, and is found so before any reading.
struct PageOptions {
    int dpi = 0;
};
Result<UprightReading> read_page(OcrEngine& engine, const Grey& grey, const PageOptions& options = {});

// Whether any mark on the picture stands out from the paper right around it, as a letter's stroke
// does however the paper is lit; a shadow's soft edge and the grain of paper do not.
bool holds_marks(const Grey& grey);

// Whether a reading is letter soup: several words, few of them read with any confidence.
bool reads_as_soup(const OcrResult& result);

}  // namespace trellick
