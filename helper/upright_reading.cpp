#include "upright_reading.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>

#include "line_direction.hpp"
#include "look_alikes.hpp"
#include "page_rules.hpp"
#include "reading_order.hpp"
#include "repeated_phrases.hpp"
#include "speck_filter.hpp"
#include "underscored_words.hpp"

namespace trellick {
namespace {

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

// Patches of ink that make a page of lines rather than a few large letters.
constexpr size_t kManyPatches = 6;

// Lines the reading found: two or more of six letters or more, whose baselines show a tilt.
bool lines_found(const OcrResult& result) {
    return std::ranges::count_if(result.lines, [](const OcrLine& line) {
               return std::ranges::count_if(line.text, [](char c) { return c != ' '; }) >= 6;
           }) >= 2;
}

// Below this mean confidence a reading may be of a page on its side, upside down or tilted far:
// those read at 0.2 to 0.4, upright pages at 0.85 to 0.95, tilted or noisy photos somewhat lower.
constexpr float kUprightConfidence = 0.6f;
constexpr double kWideSearch = 45;  // degrees either way, for a page the first reading failed on

// Letter soup: of several words, too few of the letters lie in words the recogniser is fairly
// sure of. Upside-down pages, pages on their side and pictures too poor to read score 0 to 0.3;
// a small, heavily compressed photo of a receipt still reads about half its letters well.
constexpr size_t kSoupWords = 8;
constexpr float kSureWord = 0.6f;
constexpr double kSoupShare = 0.3;
constexpr float kFewWordsGuess = 0.4f;

// The recogniser's confidence in a reading: the mean of its words' that hold letters; 0 without.
float mean_confidence(const OcrResult& result) {
    double sum = 0, words = 0;
    for (const auto& line : result.lines)
        for (const auto& word : line.words)
            if (holds_letters(word, line)) sum += static_cast<double>(word.confidence), ++words;
    return words > 0 ? static_cast<float>(sum / words) : 0.0f;
}

// Whether most letters lie in words whose boxes stand on end: Tesseract reads the lines of a page
// on its side down or up the picture with good confidence, and their word boxes, run across the
// lines, would be of no use to whoever wants words in rows.
bool runs_sideways(const OcrResult& result) {
    double W = result.width, H = result.height;
    size_t standing = 0, lying = 0;
    for (const auto& line : result.lines)
        for (const auto& word : line.words) {
            size_t n = word.text.size();
            if (n < 3) continue;
            (word.h * H > 1.5 * word.w * W ? standing : lying) += n;
        }
    return standing > lying;
}

// How well a reading reads: its confidence, a reading across its lines far behind any other.
double score(const OcrResult& result) { return mean_confidence(result) - (runs_sideways(result) ? 1.0 : 0.0); }

// The turn that stands a page on its side upright, when a reading for its layout shows it: the
// words stand on end and are read surely. Tesseract reads such a page whole as lines that run
// down the picture, and its words surely only when they do (turned a quarter clockwise); lines
// running up read as soup, and tell nothing.
constexpr float kSureSideways = 0.8f;
std::optional<int> sideways_turn(const OcrResult& result) {
    if (!runs_sideways(result) || mean_confidence(result) < kSureSideways) return std::nullopt;
    return 270;
}

// Ink edges this many pixels wide or wider: the blur of a radius of 2 or more (a sharp print's
// take 1 to 2, a small or compressed photo's about 2).
constexpr double kBlurredEdge = 5.0;
// Past this share of its lines' height, the blur of a picture's edges makes its readings differ
// from one way of reading to the next, and some digits read as others (a 20 as 26) with good
// confidence: a radius of 2.5 on letters 36 pixels high. A photo taken large has wide edges and
// taller letters still.
constexpr double kBlurredShare = 0.12;

// Whether a picture whose ink edges are `edge` pixels wide is blurred for the letters read in it.
bool blurred_for_its_letters(double edge, const OcrResult& result) {
    if (edge < kBlurredEdge) return false;
    std::vector<double> heights;
    for (const auto& line : result.lines)
        if (!line.words.empty()) heights.push_back(line.h * result.height);
    if (heights.empty()) return true;
    auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::ranges::nth_element(heights, middle);
    return edge >= kBlurredShare * *middle;
}

// Of a picture blurred for its letters, a reading shows whether it can be read by its numbers. A
// word of letters is held to the language's words: a blurred "slowly" read at a guess is still
// "slowly", and the library's own command reads a blurred paragraph so, every word right. Nothing
// holds a blurred digit to the right one: a number read unsurely (20,00 as 206,00, a date's 2026
// as 2625) is a wrong amount, and such a picture is too poor to read.
constexpr float kSureNumber = 0.85f;

bool is_number(const OcrWord& word, const OcrLine& line) {
    return holds_letters(word, line) && std::ranges::any_of(word.text, [](char c) { return c >= '0' && c <= '9'; });
}

bool numbers_read_unsurely(const OcrResult& result) {
    return std::ranges::any_of(result.lines, [](const OcrLine& line) {
        return std::ranges::any_of(line.words, [&](const OcrWord& word) { return word.confidence < kSureNumber && is_number(word, line); });
    });
}

// Amounts, dates and versions: words of more digits than letters ("CMS2" is a name).
int numbers_in(const OcrResult& result) {
    int n = 0;
    for (const auto& line : result.lines)
        n += static_cast<int>(std::ranges::count_if(line.words, [&](const OcrWord& word) {
            const auto digits = std::ranges::count_if(word.text, [](char c) { return c >= '0' && c <= '9'; });
            const auto letters = std::ranges::count_if(word.text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
            return is_number(word, line) && digits >= letters;
        }));
    return n;
}

// Below this many pixels a side, a picture without a block of text is taken for a poor one.
constexpr int kSmallestPage = 400;

// How many pixels are at least `levels` grey levels below the paper, the level nine in ten pixels
// reach.
size_t pixels_below_paper(const Grey& grey, int levels) {
    std::array<size_t, 256> histogram{};
    for (unsigned char v : grey.pixels) ++histogram[v];
    size_t lighter = 0;
    int paper = 255;
    while (paper > 0 && (lighter += histogram[static_cast<size_t>(paper)]) < grey.pixels.size() / 10) --paper;
    size_t dark = 0;
    for (int v = 0; v + levels <= paper; ++v) dark += histogram[static_cast<size_t>(v)];
    return dark;
}

// Whether a picture holds marks well darker than its paper: more than one pixel in 200 at least
// 80 grey levels below it.
bool has_ink(const Grey& grey) {
    return !grey.pixels.empty() && pixels_below_paper(grey, 80) * 200 > grey.pixels.size();
}


// Whether more than one pixel in 2,000 is 60 grey levels or more below the level nine in ten
// pixels reach: the ink of a page blurred past its strokes still is, grain and JPEG noise are not.
bool darker_than_paper(const Grey& grey) {
    return !grey.pixels.empty() && pixels_below_paper(grey, 60) * 2000 > grey.pixels.size();
}

constexpr const char* kTurnedOrTilted =
    "ocr failed: the page is turned or tilted so far that its lines cannot be told apart; stand it upright and level, "
    "and try again";
constexpr const char* kTooPoor =
    "ocr failed: the picture is too dark, blurred or small to read; take it again in more light, closer or sharper";

// Turns the picture by `degrees` (Leptonica's finding or a tilt undone) and notes it in the pose.
template <typename Turn>
void noted(Grey& grey, Pose& pose, Turn&& how) {
    int w = grey.width, h = grey.height;
    double degrees = how(grey);
    if (degrees != 0) pose.add(degrees, w, h, grey.width, grey.height);
}

}  // namespace

void Pose::add(double degrees, int before_w, int before_h, int after_w, int after_h) {
    steps_.push_back(Step{degrees, before_w, before_h, after_w, after_h});
}

Pose::Point Pose::to_source(Point p) const {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        // Undone about the centres: the turn was clockwise in a picture whose y runs down.
        double a = step->degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
        double dx = p.x - step->after_w / 2.0, dy = p.y - step->after_h / 2.0;
        if (step->degrees == 0 && step->after_w > 0) {
            double shrink = static_cast<double>(step->before_w) / step->after_w;
            dx *= shrink, dy *= shrink;
        }
        p = Point{dx * c + dy * s + step->before_w / 2.0, -dx * s + dy * c + step->before_h / 2.0};
    }
    return p;
}

void Pose::then(const Pose& later) { steps_.insert(steps_.end(), later.steps_.begin(), later.steps_.end()); }

int Pose::quarters() const {
    double total = 0;
    for (const auto& step : steps_)
        if (std::fmod(std::fabs(step.degrees), 90) == 0) total += step.degrees;
    return ((static_cast<int>(std::lround(total / 90)) % 4) + 4) % 4;
}

double Pose::largest_tilt() const {
    double largest = 0;
    for (const auto& step : steps_)
        if (std::fmod(std::fabs(step.degrees), 90) != 0) largest = std::max(largest, std::fabs(step.degrees));
    return largest;
}

namespace {

// A part read as it comes reads upright when most of its words hold letters read surely, across.
constexpr float kSureUpright = 0.75f;
// A part that reads this surely, lying across and not as soup, reads fairly: the right way up for
// formulae, where the wrong way is soup.
constexpr float kFairlyUpright = 0.5f;
constexpr size_t kWordsToTell = 4;
// Lines of a part read that end in leaders: several low words without letters.
constexpr std::ptrdiff_t kLeaderWords = 3, kLeaderDots = 4, kLedLines = 2;

// Whether the bare lanes of a crop (rows or columns without a dark pixel: the space between its
// lines) run down it rather than across, plainly: lines of text leave more of their rows bare
// than of their columns (a dense page a tenth of its rows and no column, a receipt with its
// margins 0.43 against 0.26); a page on its side the other way round.
constexpr unsigned char kDarkInk = 128;
constexpr double kBareLanes = 0.08, kPlainlyMore = 1.5;
struct BareLanes {
    double rows = 0, columns = 0;  // shares of the crop's rows and columns without a dark pixel
};
BareLanes bare_lanes(const Grey& crop) {
    std::vector<char> inked_row(static_cast<size_t>(crop.height), 0), inked_column(static_cast<size_t>(crop.width), 0);
    for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width; ++x)
            if (crop.pixels[static_cast<size_t>(y) * crop.width + x] < kDarkInk)
                inked_row[static_cast<size_t>(y)] = inked_column[static_cast<size_t>(x)] = 1;
    return BareLanes{static_cast<double>(std::ranges::count(inked_row, 0)) / crop.height,
                     static_cast<double>(std::ranges::count(inked_column, 0)) / crop.width};
}
bool lines_run_down(const BareLanes& lanes) { return lanes.columns >= kBareLanes && lanes.columns > kPlainlyMore * lanes.rows; }

// Lines of type set in proportion lying on their side leave hardly a row of the crop bare (their
// letters' gaps do not line up from one line to the next), where an upright page leaves the
// space between its lines. Typewritten letters' gaps do line up, and with a column of prices far
// from its labels an upright receipt shows its bare lanes running down as plainly as one on its
// side: such a crop tells nothing by its lanes alone.
constexpr double kHardlyBare = 0.05;
bool prose_on_its_side(const BareLanes& lanes) { return lanes.columns >= kBareLanes && lanes.rows <= kHardlyBare; }

// The densest cell of a grid of n × n over the picture: a few lines, cut across.
Grey densest_cell(const Grey& grey, int n) {
    int best_x = 0, best_y = 0;
    size_t most = 0;
    for (int cy = 0; cy < n; ++cy)
        for (int cx = 0; cx < n; ++cx) {
            size_t dark = 0;
            for (int y = cy * grey.height / n; y < (cy + 1) * grey.height / n; y += 2)
                for (int x = cx * grey.width / n; x < (cx + 1) * grey.width / n; x += 2)
                    dark += 255u - grey.pixels[static_cast<size_t>(y) * grey.width + x];
            if (dark > most) most = dark, best_x = cx, best_y = cy;
        }
    const int x0 = best_x * grey.width / n, x1 = (best_x + 1) * grey.width / n;
    const int y0 = best_y * grey.height / n, y1 = (best_y + 1) * grey.height / n;
    Grey crop{std::vector<unsigned char>(static_cast<size_t>(x1 - x0) * (y1 - y0)), x1 - x0, y1 - y0};
    for (int y = y0; y < y1; ++y)
        std::copy_n(grey.pixels.begin() + static_cast<std::ptrdiff_t>(y) * grey.width + x0, x1 - x0,
                    crop.pixels.begin() + static_cast<std::ptrdiff_t>(y - y0) * crop.width);
    return crop;
}

}  // namespace

TurnFound turn_before_reading(OcrEngine& engine, const Grey& grey, int dpi) {
    engine.read_as_one_block(true);
    // The densest cell of a grid of 4 × 4 on a large picture, 3 × 3 on smaller ones: a
    // few lines, cut across.
    const double pixels = static_cast<double>(grey.width) * grey.height;
    const int n = pixels >= 6e6 ? 4 : 3;
    const Grey crop = densest_cell(grey, n);
    bool leaders = false, led_upright = false;
    // Of the last reading of the crop: whether it read fairly (lying across, not soup), and
    // whether it read as words, not soup, though not surely (grain or faded ink lowers a
    // receipt's confidence).
    bool fair = false, read_as_words = false;
    // Whether the crop reads upright (most of its words hold letters read surely, across), or
    // lies across and reads as soup (false); none when it tells neither.
    auto reads_upright = [&](const Grey& g) -> std::optional<bool> {
        auto read = engine.recognise(g.pixels.data(), g.width, g.height, g.width, dpi);
        fair = read_as_words = false;
        if (!read) return std::nullopt;
        size_t words = 0;
        for (const auto& line : read->lines)
            words += static_cast<size_t>(std::ranges::count_if(line.words, [&](const OcrWord& w) { return holds_letters(w, line); }));
        // Dotted leaders read as several low words ("cece eee"), or, drawn at a low resolution
        // with the dots close, as one low run of dots that reads surely: a table of contents
        // read as one block costs several of the command's readings either way.
        // Drawn close to the title's last letter, they read as its tail ("md5_ctx.........").
        leaders = std::ranges::count_if(read->lines, [](const OcrLine& line) {
                      auto low = [&](const OcrWord& w) { return !holds_letters(w, line); };
                      return std::ranges::count_if(line.words, low) >= kLeaderWords ||
                             std::ranges::any_of(line.words, [&](const OcrWord& w) {
                                 return (low(w) && static_cast<std::ptrdiff_t>(w.text.size()) >= kLeaderDots) ||
                                        w.text.find(std::string(kLeaderDots, '.')) != std::string::npos;
                             });
                  }) >= kLedLines;
        fair = words >= kWordsToTell && mean_confidence(*read) >= kFairlyUpright && !runs_sideways(*read) && !reads_as_soup(*read);
        read_as_words = fair && mean_confidence(*read) >= kUprightConfidence;
        if (words >= kWordsToTell && mean_confidence(*read) >= kSureUpright && !runs_sideways(*read) && !reads_as_soup(*read))
            return true;
        // Lines lying across that read as soup are, as often as not, upside down: the crop
        // turned half round tells that for a reading of a few lines, where the orientation
        // detection costs more than the reading of a small page. Dotted leaders read as soup
        // whichever way up, and tell nothing.
        if (words >= kWordsToTell && !runs_sideways(*read) && !leaders) return false;
        return std::nullopt;
    };
    if (crop.width >= 16 && crop.height >= 16) {
        // Prose lying on its side, read as it comes, would be soup at two or three times an
        // upright crop's cost, and tell nothing of which side: it is read turned a quarter each
        // way instead (turned the wrong way it lies upside down, which reads as soup at about an
        // upright reading's cost), and a way that reads upright is the page's turn, as sure as
        // the detection's. So is a receipt on its side, whose bare lanes tell nothing, when its
        // letters sit beside their nearest neighbours down the crop; the side its letters stand
        // on is tried first.
        const BareLanes lanes = bare_lanes(crop);
        const bool runs_down = lines_run_down(lanes);
        const MarkNeighbours marks = mark_neighbours(crop);
        if (prose_on_its_side(lanes) || marks_run_down(marks)) {
            const int first = likelier_quarter(marks);
            Grey turned = crop;
            turn_quarters(turned, first);
            const auto first_read = reads_upright(turned);
            // Read the right way up, leaders are leaders: the page reads as the command reads it.
            if (first_read.value_or(false)) return TurnFound{first, true, leaders};
            const bool first_as_words = read_as_words, first_fair = fair, first_leaders = leaders;
            const int other = (first + 180) % 360;
            turn_quarters(turned, 180);
            const auto second = reads_upright(turned);
            if (second.value_or(false)) return TurnFound{other, true, leaders};
            // Lines plainly running down that read as words one way and as soup the other (a
            // grainy or faded receipt, read less surely than a clean one) stand the first way.
            if (marks_run_down(marks) && first_as_words && second.has_value() && !read_as_words)
                return TurnFound{first, true, first_leaders};
            if (marks_run_down(marks) && read_as_words && first_read.has_value() && !first_as_words) return TurnFound{other, true, leaders};
            // Formulae and short lines read unsurely even the right way up, but the wrong way they
            // lie upside down and read as soup: a way that reads fairly where the other is soup is
            // the turn. It is taken as a guess, which a doubtful reading still checks.
            if (first_fair && second == std::optional<bool>(false)) return TurnFound{first, false, first_leaders};
            if (fair && first_read == std::optional<bool>(false)) return TurnFound{other, false, leaders};
            leaders = false;
        }
        // Leaders are told by the reading of the crop the right way up only: a page on its side
        // reads as low scraps that look like them.
        auto upright = reads_upright(crop);
        if (upright.value_or(false)) return TurnFound{0, false, leaders};
        led_upright = leaders;
        const bool upright_fair = fair;
        // A ruled table's grid cut across by the crop reads as scraps about its cells, and leaves
        // the crop unsure whichever way up it lies: without its rules, as its rows are read, an
        // upright table reads surely. Leaders are told by the crop as it is.
        if (Grey bare = crop; erase_rules(bare) > 0) {
            if (reads_upright(bare).value_or(false)) return TurnFound{0, false, led_upright};
            leaders = led_upright;
        }
        // Lines running up or down the crop are of a page on its side, which half a turn would not
        // stand upright: the orientation check below finds its turn.
        if (upright.has_value() && !runs_down) {
            Grey turned = crop;
            turn_quarters(turned, 180);
            // Read as soup as it comes and fairly half turned (formulae read unsurely either way
            // up), the crop is upside down as surely as the detection would say; read fairly both
            // ways (a table's short cells), it tells neither.
            if (reads_upright(turned).value_or(false) || (*upright == false && !upright_fair && fair)) return TurnFound{180, false, leaders};
        }
    }
    auto found = upright_turn(grey.pixels.data(), grey.width, grey.height, grey.width);
    // A page on its side or upside down reads as low scraps that look like leaders: whether it
    // holds them is told by the crop read the way the detection stands it, so that a table of
    // contents on its side is read as the command reads it upright, not as one block at several
    // times its cost.
    if (found.value_or(0) != 0 && led_upright) {
        Grey turned = crop;
        turn_quarters(turned, *found);
        leaders = false;
        reads_upright(turned);
        return TurnFound{found, true, leaders};
    }
    return TurnFound{found, true, found == 0 && led_upright};
}

bool reads_as_soup(const OcrResult& result) {
    size_t words = 0, letters = 0, sure = 0;
    for (const auto& line : result.lines)
        for (const auto& word : line.words) {
            if (!holds_letters(word, line)) continue;
            ++words;
            // Characters, not bytes: a UTF-8 continuation byte starts none.
            auto n = static_cast<size_t>(std::ranges::count_if(word.text, [](char c) { return (c & 0xC0) != 0x80; }));
            letters += n;
            if (word.confidence >= kSureWord) sure += n;
        }
    // A few words none of which is sure, each read at a guess, are soup too: a blurred page
    // gives two or three such, a picture with a word or two of text reads them at 0.8 and more.
    if (words > 0 && sure == 0 && mean_confidence(result) < kFewWordsGuess) return true;
    return words >= kSoupWords && static_cast<double>(sure) < kSoupShare * static_cast<double>(letters);
}

// A page is first read as it comes (levelled by Leptonica first for word boxes, where a tilt of
// a hand-held photo merges rows). A reading that looks doubtful has the page's quarter turn found
// (once: finding it costs as much as a reading, which upright pages are spared) and its tilt
// searched for more widely, and the page turned upright and level is read instead. A tilt
// Leptonica could not find shows in the recognised lines' baselines, by which the page is
// levelled and read once more. Word boxes of a page that stays tilted would merge its lines, and
// amounts would move to the wrong labels: such a page is refused.
Result<UprightReading> read_upright(OcrEngine& engine, Grey grey, const ReadingOptions& options) {
    UprightReading reading;
    Pose& pose = reading.pose;
    // A page turned any way is stood upright before it is read, so that a turned page costs one
    // reading and the finding of its turn, not a reading of it turned as well.
    TurnFound before = options.turn ? *options.turn : turn_before_reading(engine, grey, options.dpi);
    if (before.degrees.value_or(0) != 0)
        noted(grey, pose, [&](Grey& g) {
            turn_quarters(g, *before.degrees);
            return static_cast<double>(*before.degrees);
        });
    engine.read_as_one_block(options.level_first);
    if (options.level_first) {
        noted(grey, pose, [](Grey& g) { return straighten(g); });
    }
    // Read as one block, a page keeps its rules, which Tesseract's layout finding would have taken
    // out: they go before each reading across the rows, as the page stands then (a rule levelled
    // only now is found only now).
    auto read = [&](Grey& g) {
        if (options.level_first) erase_rules(g);
        return engine.recognise(g.pixels.data(), g.width, g.height, g.width, options.dpi);
    };
    auto result = TRY(read(grey));
    const bool small_picture = std::min(grey.width, grey.height) < kSmallestPage;
    // Measured once, of the picture as given, and judged the same way on every path: plain text,
    // word boxes and the searchable copy read it differently, and their confidences differ.
    const double edge = edge_width(grey);
    const bool blurred = edge >= kBlurredEdge;
    // The page turned clockwise by `degrees` (a quarter turn or more; levelled, for the turn
    // Tesseract found), kept when it reads better.
    auto try_turn = [&](int degrees, bool level) -> Result<bool> {
        Grey turned = grey;
        Pose turned_pose = pose;
        noted(turned, turned_pose, [&](Grey& g) {
            turn_quarters(g, degrees);
            return static_cast<double>(degrees);
        });
        double levelled = 0;
        if (level) noted(turned, turned_pose, [&](Grey& g) { return levelled = straighten(g, kWideSearch); });
        if (levelled == 0 && degrees == 0) return false;
        auto again = TRY(read(turned));
        // Kept only when it reads better: a screen capture's icons and scattered labels can
        // mislead the orientation finding.
        if (score(again) <= score(result)) return false;
        grey = std::move(turned);
        pose = std::move(turned_pose);
        result = std::move(again);
        return true;
    };
    // Tesseract's layout finding sees no lines at all on some tilted pages: levelled, they read.
    if (result.lines.empty()) TRY(try_turn(0, true));
    if (!result.lines.empty() && (mean_confidence(result) < kUprightConfidence || runs_sideways(result))) {
        // The turn is found once. A page turned a quarter clockwise, read for its layout, reads
        // surely in lines running down, which says its turn (a reading as one block is soup
        // instead: the page is read for its layout, at a fraction of a soup reading's cost); only
        // a page that shows no turn so gets Tesseract's orientation check, which costs more than
        // a reading.
        // A turn found before the reading has been undone: what is left is a tilt, or, for a
        // turn the detection was unsure of, nothing known.
        std::optional<int> found = sideways_turn(result);
        if (!found && before.asked) found = before.degrees ? std::optional<int>(0) : std::nullopt;
        if (!found && options.level_first)
            found = sideways_turn(TRY(engine.read_laid_out(grey.pixels.data(), grey.width, grey.height, grey.width)));
        // The detection asked before the reading, and unsure, would say so again of the same picture.
        if (!found && !before.asked) found = upright_turn(grey.pixels.data(), grey.width, grey.height, grey.width);
        // A picture with no text at all (a wall, blank paper) reads as soup made of its texture,
        // and no turn is found for it: Tesseract's layout finding, which costs a fraction of a
        // reading, sees no block of text in it, and neither turns nor levelling would find any.
        // A picture too small to show its lines, or one whose lines run far off level, shows no
        // block to the layout finding either, yet holds text: those say why they cannot be read.
        if (found.value_or(0) == 0 && !small_picture && !blurred &&
            !engine.finds_text(grey.pixels.data(), grey.width, grey.height, grey.width) && !tilted_past(grey, kWideSearch)) {
            reading.result = OcrResult{{}, grey.width, grey.height};
            reading.picture = std::move(grey);
            return reading;
        }
        TRY(try_turn(found.value_or(0), true));
        // Tesseract cannot tell the turn of a small or poor picture: a reading that is still soup,
        // or still runs across its lines, is tried in the other turns. A turn it is sure of is
        // taken as it is: a page it finds upright that reads as soup is a poor picture.
        for (int degrees : {180, 90, 270})
            if (!found && (reads_as_soup(result) || runs_sideways(result)) && pose.quarters() == 0)
                TRY(try_turn(degrees, false));
    }
    // Nothing read at all: the ink is read again patch by patch (one large page number above a
    // rule reads so, where the layout finding sees no line). Still nothing: ink too blurred, or
    // too small, or that the layout finding takes for text says so as the soup below does; only
    // a picture without text reads as nothing. Turned or tilted needs lines, and none were found.
    if (result.lines.empty())
        TRY(engine.read_uncovered_ink(result, grey.pixels.data(), grey.width, grey.height, grey.width));
    if (result.lines.empty()) {
        // Lines too far off level for the layout finding to see are found by Leptonica's sweep,
        // when the picture holds many patches of ink: the slant of a single large 2 or 4 is none.
        if (!blurred && ink_patches(grey.pixels.data(), grey.width, grey.height, grey.width) >= kManyPatches &&
            tilted_past(grey, kWideSearch))
            return harlum::fail(harlum::ErrorKind::invalid_input, kTurnedOrTilted);
        if (blurred || (small_picture ? has_ink(grey) : engine.finds_text(grey.pixels.data(), grey.width, grey.height, grey.width)))
            return harlum::fail(harlum::ErrorKind::invalid_input, kTooPoor);
        reading.result = OcrResult{{}, grey.width, grey.height};
        reading.picture = std::move(grey);
        return reading;
    }
    double tilt = line_tilt(result);
    if (std::fabs(tilt) > kMaxTilt && std::fabs(tilt) < kPastReading) {
        bool turned = false;
        noted(grey, pose, [&](Grey& g) { return (turned = turn(g, -tilt)) ? -tilt : 0.0; });
        if (turned) {
            result = TRY(read(grey));
            tilt = line_tilt(result);
        }
    }
    bool still_tilted = options.level_first && std::fabs(tilt) > 2 * kMaxTilt;
    // A blurred picture reads as words, some right and some wrong (amounts among them), where a
    // sharp one reads as soup: its reading is kept only when the recogniser is sure of its numbers.
    const bool soft = blurred_for_its_letters(edge, result);
    if (options.blurred) *options.blurred = soft;
    if (soft && numbers_read_unsurely(result)) {
        if (options.unsure_numbers) *options.unsure_numbers = std::max(1, numbers_in(result));
        return harlum::fail(harlum::ErrorKind::invalid_input, kTooPoor);
    }
    if (still_tilted || reads_as_soup(result)) {
        // Turned or tilted only when lines were found that could not be levelled; a straight page
        // read as soup is a poor picture, and so is one whose quarter turn was undone before it
        // read as soup. A few large letters (a page number) are no lines: Leptonica takes the
        // slant of a 2 or a 4 for a tilt.
        bool found = lines_found(result) && (still_tilted || pose.largest_tilt() > kMaxTilt ||
                                             std::fabs(tilt) > 2 * kMaxTilt || tilted_past(grey, kWideSearch));
        return harlum::fail(harlum::ErrorKind::invalid_input, found ? kTurnedOrTilted : kTooPoor);
    }
    reading.result = std::move(result);
    reading.picture = std::move(grey);
    if (!options.unfinished) TRY_VOID(finish_reading(engine, reading, options.level_first));
    return reading;
}

Result<void> finish_reading(OcrEngine& engine, UprightReading& reading, bool level_first) {
    auto& [result, pose, grey] = reading;
    // A line up or down the margin of an upright page reads in its own direction, or not at all.
    TRY_VOID(engine.read_sideways_lines(result, grey.pixels.data(), grey.width, grey.height, grey.width));
    // Clear text the reading left out or read as scraps (a column of prices well apart from its
    // labels) is read again on its own. Rules are no text: the layout finding takes them out for
    // itself, and left in they are ink no word covers, a ruled table's grid one patch as large as
    // the table, read again as one block for seconds to find nothing new.
    if (level_first) {
        TRY(engine.read_uncovered_ink(result, grey.pixels.data(), grey.width, grey.height, grey.width));
    } else {
        Grey without_rules = grey;
        erase_rules(without_rules);
        TRY(engine.read_uncovered_ink(result, without_rules.pixels.data(), without_rules.width, without_rules.height, without_rules.width));
    }
    return {};
}

namespace {

struct Marks {
    bool any = false;
    double covered = 0;  // the share of the blocks that hold a mark
    // The share of the blocks crossed by a stroke: holding twice as many marked pixels as the
    // block is wide. A line of letters crosses a row of them; the specks of noise leave a pixel
    // or a few in a block.
    double stroked = 0;
};

Marks marks_of(const Grey& grey) {
    // The lightest pixel of each block of a 250th of the picture's long side (4 × 4 on a picture
    // 1,000 pixels long), then of the 3 × 3 blocks around each: the paper nearby, however the page
    // is lit. How far each pixel lies below it is judged against how far the paper's own grain
    // lies below it: three quarters of a page are paper at the least, and its grain, a shadow's
    // soft edge and JPEG noise stay within a few times that, where a stroke of ink, faint or
    // blurred, goes further at any scale the picture is taken or rendered at.
    const int w = grey.width, h = grey.height;
    if (w <= 0 || h <= 0) return {};
    const int kBlock = std::max(4, static_cast<int>(std::lround(std::max(w, h) / 250.0)));
    const int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
    std::vector<unsigned char> lightest(static_cast<size_t>(bw) * bh, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto& l = lightest[static_cast<size_t>(y / kBlock) * bw + x / kBlock];
            l = std::max(l, grey.pixels[static_cast<size_t>(y) * w + x]);
        }
    std::vector<unsigned char> around(lightest.size(), 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            unsigned char m = 0;
            for (int ny = std::max(0, by - 1); ny <= std::min(bh - 1, by + 1); ++ny)
                for (int nx = std::max(0, bx - 1); nx <= std::min(bw - 1, bx + 1); ++nx)
                    m = std::max(m, lightest[static_cast<size_t>(ny) * bw + nx]);
            around[static_cast<size_t>(by) * bw + bx] = m;
        }
    std::vector<unsigned char> below(grey.pixels.size());
    std::array<size_t, 256> histogram{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            below[i] = static_cast<unsigned char>(around[static_cast<size_t>(y / kBlock) * bw + x / kBlock] - grey.pixels[i]);
            ++histogram[below[i]];
        }
    size_t seen = 0;
    int grain = 0;
    while (grain < 255 && (seen += histogram[static_cast<size_t>(grain)]) < below.size() * 3 / 4) ++grain;
    // Ink on clean paper stands out by a dozen levels at the least (grey 230 on white, yellow seen
    // through its blue); on grainy paper by six times what three in four pixels stay within below
    // the brightest grain. Black ink stands out from any paper.
    constexpr int kFaintestInk = 12, kGrainTimes = 6, kClearInk = 96;
    const int mark = std::clamp(kGrainTimes * grain, kFaintestInk, kClearInk);
    // A mark is a stroke, not a lone speck: a pixel counts with a neighbour right of it or below it.
    size_t marks = 0;
    std::vector<int> marked(lightest.size(), 0);
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            size_t i = static_cast<size_t>(y) * w + x;
            if (below[i] >= mark && (below[i + 1] >= mark || below[i + static_cast<size_t>(w)] >= mark)) {
                ++marks;
                ++marked[static_cast<size_t>(y / kBlock) * bw + x / kBlock];
            }
        }
    // Half a block of such pixels, the ink of a lone page number: grain and JPEG noise give none at
    // all, so a page holding a single word is not taken for a blank one.
    return Marks{marks * 2 >= static_cast<size_t>(kBlock) * static_cast<size_t>(kBlock),
                 static_cast<double>(std::ranges::count_if(marked, [](int n) { return n > 0; })) / static_cast<double>(marked.size()),
                 static_cast<double>(std::ranges::count_if(marked, [&](int n) { return n >= 2 * kBlock; })) /
                     static_cast<double>(marked.size())};
}

// A page of text leaves most of itself bare (margins, the space between lines: a dense A4 page
// marks a third of its blocks); a texture, gravel or noise marks nearly all of them.
constexpr double kMarkedAllOver = 0.5;
constexpr double kStrokesOfLetters = 0.01;
// A line of letters across the page marks a block in a hundred; a page number a few in ten thousand.
constexpr double kSpreadMarks = 0.01;

}  // namespace

bool holds_marks(const Grey& grey) { return marks_of(grey).any; }

namespace {
// Clean pages read at 0.85 to 0.95; a poor one that one way of reading lets through scores lower.
constexpr float kSureOtherWay = 0.8f;
}  // namespace

namespace {

// Light letters on dark paper (a slide, a screen, a label): every judgement here takes the paper
// for the lightest part of its surroundings and ink for what lies below it, and Tesseract's
// threshold for uneven light, seeing letters as the light parts of dark patches, eats the first
// and last letter of the lines. Such a page is read as its negative, dark letters on light paper.
// Dark paper: the level half the picture stays within is this dark or darker; its letters: one
// pixel in 200 this far lighter than it, and more of them than far darker ones.
constexpr int kDarkPaper = 100;
constexpr int kLightInk = 80;

bool light_on_dark(const Grey& grey) {
    if (grey.pixels.empty()) return false;
    std::array<size_t, 256> histogram{};
    for (unsigned char v : grey.pixels) ++histogram[v];
    size_t seen = 0;
    int paper = 0;
    while (paper < 255 && (seen += histogram[static_cast<size_t>(paper)]) < grey.pixels.size() / 2) ++paper;
    if (paper > kDarkPaper) return false;
    size_t lighter = 0, darker = 0;
    for (int v = paper + kLightInk; v < 256; ++v) lighter += histogram[static_cast<size_t>(v)];
    for (int v = 0; v + kLightInk <= paper; ++v) darker += histogram[static_cast<size_t>(v)];
    return lighter * 200 > grey.pixels.size() && lighter > darker;
}

Result<UprightReading> read_page_as_given(OcrEngine& engine, const Grey& grey, const PageOptions& options);

// A picture refused as unreadable holds no text when nothing of it is left but lone specks once
// they are taken out: no stroke, nothing far darker than the paper. Sparse dark specks on white
// paper read as soup and would be refused as a page turned or too poor, where there is no page
// at all. A blurred page keeps its dark, and keeps its reason.
Result<UprightReading> no_text_if_only_specks(Result<UprightReading> reading, const Grey& grey) {
    if (reading || !reading.error().is(harlum::ErrorKind::invalid_input)) return reading;
    const Grey cleaned = without_lone_specks(grey);
    if (marks_of(cleaned).stroked >= kStrokesOfLetters || darker_than_paper(cleaned)) return reading;
    return UprightReading{OcrResult{{}, grey.width, grey.height}, Pose{}, grey};
}

}  // namespace

Result<UprightReading> read_page(OcrEngine& engine, const Grey& grey, const PageOptions& options) {
    auto reading = [&] {
        if (!light_on_dark(grey)) return no_text_if_only_specks(read_page_as_given(engine, grey, options), grey);
        Grey negative = grey;
        for (auto& v : negative.pixels) v = static_cast<unsigned char>(255 - v);
        return no_text_if_only_specks(read_page_as_given(engine, negative, options), negative);
    }();
    // A phrase the page prints again and again is spelled the one way it reads every other time.
    if (reading) take_page_spelling(reading->result);
    return reading;
}

namespace {

Result<UprightReading> read_page_as_given(OcrEngine& engine, const Grey& grey, const PageOptions& options) {
    // Paper with no mark darker than the paper around it holds no text, however grainy or lit, and
    // so does a texture whose shades, however dark, change no faster than its own grain (clouds,
    // blotches, a photo out of focus): judged before any reading, which would read its grain as
    // soup for seconds. A blurred page of text still marks the paper beside each line.
    const Marks marks = marks_of(grey);
    const UprightReading none{OcrResult{{}, grey.width, grey.height}, Pose{}, grey};
    if (!marks.any) return none;
    // The share of blocks a stroke crosses once lone specks are taken out: measured once, when asked.
    std::optional<double> stroked_when_cleaned;
    auto cleaned_strokes = [&] {
        if (!stroked_when_cleaned) stroked_when_cleaned = marks_of(without_lone_specks(grey)).stroked;
        return *stroked_when_cleaned;
    };
    // Marks spread over the page of which no block holds a stroke may be grain of single pixels (a
    // sensor's shot noise on white), or such specks smeared by JPEG's blocks: when no stroke is
    // made of them once lone specks are taken out either, the paper is bare. A line of letters
    // strokes a block somewhere, however thin its face; a lone word in a hairline face may stroke
    // none, but marks too few blocks to be judged here.
    if (marks.stroked == 0 && marks.covered >= kSpreadMarks && cleaned_strokes() == 0) return none;
    // Salt-and-pepper noise marks every block with lone specks, and its light specks make the
    // paper around every pixel of a grey picture look lighter than it is. With lone specks taken
    // out, a letter's strokes (two pixels wide or wider) stay as they are, and cross a block in a
    // hundred on a page holding a line or two; what noise leaves crosses a few in ten thousand.
    // Tesseract's layout finding would spend minutes on every speck of a large picture, and its
    // reading find nothing.
    if (marks.covered >= kMarkedAllOver && cleaned_strokes() < kStrokesOfLetters) return none;
    // A blurred picture with fewer strokes than a line of letters makes, grain taken out or not
    // (strong grain hides a blurred line's strokes until it is), in which Tesseract's layout
    // finding sees no text either, is a texture (blotches of shade, a photo out of focus): a
    // reading would take its blotches for blurred letters and refuse it as too blurred after
    // several times the library's own reading, which finds nothing there.
    std::optional<bool> layout_sees_text;
    auto sees_text = [&] {
        if (!layout_sees_text) layout_sees_text = engine.finds_text(grey.pixels.data(), grey.width, grey.height, grey.width);
        return *layout_sees_text;
    };
    if (marks.stroked < kStrokesOfLetters && edge_width(grey) >= kBlurredEdge &&
        cleaned_strokes() < kStrokesOfLetters && !sees_text())
        return none;
    // Marks all over the picture (large letters mark only their edges) in which Tesseract's layout
    // finding sees no text, as it stands nor levelled, are a texture (gravel, a wall): the
    // library's own reading finds nothing there either, where a reading of it as one block would
    // take its grain for letters for a minute.
    if (marks.covered >= kMarkedAllOver) {
        if (!sees_text()) {
            Grey level = grey;
            if (straighten(level) == 0 || !engine.finds_text(level.pixels.data(), level.width, level.height, level.width)) return none;
        }
    }
    // The turn is found once, for every reading of the page.
    const TurnFound turn = turn_before_reading(engine, grey, options.dpi);
    auto read = [&](const Grey& g, bool rows, TurnFound turn, bool unfinished = false) {
        return read_upright(engine, g, ReadingOptions{.level_first = rows, .dpi = options.dpi, .turn = turn, .unfinished = unfinished});
    };
    // Only a sure reading across the rows stands alone: a blurred page read as one block can give
    // a few words at a fair guess.
    auto sure = [](const Result<UprightReading>& r) { return r && mean_confidence(r->result) >= kSureOtherWay; };
    // An unsure reading of the rows is followed by the reading with the layout found of the page
    // as it was given, stood upright: when the rows were read from that same picture (nothing
    // levelled, no rule taken out), the sideways blocks are looked for in that reading at once.
    auto columns_read_next = [&](const UprightReading& rows) {
        if (mean_confidence(rows.result) >= kSureOtherWay || rows.result.lines.empty() || rows.pose.largest_tilt() != 0) return false;
        Grey upright = grey;
        turn_quarters(upright, rows.pose.quarters() * 90);
        return upright.width == rows.picture.width && upright.pixels == rows.picture.pixels;
    };
    // A reading across the rows has its sideways blocks read in their own direction; a page of
    // columns is read with its layout found instead, which finds them itself.
    auto with_sideways = [&](Result<UprightReading> reading) -> Result<UprightReading> {
        if (reading)
            TRY_VOID(engine.read_sideways_blocks(reading->result, reading->picture.pixels.data(), reading->picture.width,
                                                 reading->picture.height, reading->picture.width, options.dpi,
                                                 columns_read_next(*reading)));
        return reading;
    };
    auto refused = [](const Result<UprightReading>& r) { return !r && r.error().is(harlum::ErrorKind::invalid_input); };
    // Read across its rows first, as a price stands beside its item; the reading with its columns
    // found is asked as well before the page is refused, or when the rows read unsurely.
    // A table of contents whose turn is known is read first as Tesseract's own command reads it,
    // with its layout found: read as one block, the numbers at its leaders' ends are misread.
    if (turn.leaders && turn.degrees) {
        // Leaders drawn at 150 dpi, their dots run together, are no words to the layout finding:
        // that it reads the page surely bears the part out as well as leaders it shows.
        auto laid_out = read(grey, false, turn);
        engine.read_as_one_block(true);
        if (laid_out && laid_out->pose.quarters() * 90 == *turn.degrees &&
            (leaders_along_rows(laid_out->result) || sure(laid_out))) {
            laid_out->result = rows_joined_across_cells(std::move(laid_out->result), true);
            return laid_out;
        }
        if (!laid_out && !refused(laid_out)) return laid_out;
    }
    int unsure_numbers = 0;
    bool rows_blurred = false;
    auto rows = read_upright(engine, grey,
                             ReadingOptions{.level_first = true, .dpi = options.dpi, .turn = turn, .unsure_numbers = &unsure_numbers, .blurred = &rows_blurred});
    // Numbers its blur left unsure across the rows make the picture too poor to read, unless a
    // reading with its layout found holds as many of them, surely (a title page's soft lettering
    // beside its version and year): a receipt read so loses its prices, and would keep the rest as
    // if nothing were lost.
    auto keeps_numbers = [&](const Result<UprightReading>& r) { return r && numbers_in(r->result) >= unsure_numbers; };
    // Prose in columns, read across its rows, runs each line of a column on into the next
    // column's: such a page is read again with its layout found, upright as the rows stood it.
    const bool crossing = rows && rows_cross_columns(rows->result);
    // A table of contents reads its page numbers as the library's own command does with its
    // layout found, each title's number joined back onto its row.
    if (rows && !crossing && leaders_along_rows(rows->result)) {
        auto laid_out = read(rows->picture, false, TurnFound{0, true});
        engine.read_as_one_block(true);
        if (laid_out && !laid_out->result.lines.empty() && laid_out->pose.quarters() == 0) {
            laid_out->result = rows_joined_across_cells(std::move(laid_out->result), true);
            Pose pose = rows->pose;
            pose.then(laid_out->pose);
            laid_out->pose = std::move(pose);
            return laid_out;
        }
        // A reading that ran out of its allowance leaves none for more: the rows stand.
        if (!laid_out && !refused(laid_out)) return rows;
    }
    if (!crossing) rows = with_sideways(std::move(rows));
    if (!rows && !refused(rows)) return rows;
    // An identifier read unsurely across the rows, letters and digits mixed, is read as the
    // library's own command reads it, with the layout found, and takes that reading's letters
    // where they only differ by ones that look alike: its words stay where they stand.
    auto letters_checked = [&](Result<UprightReading> reading, bool as_read) -> Result<UprightReading> {
        if (!reading || !doubts_look_alikes(reading->result)) return reading;
        // Read as the command reads the page, its rules left in (taking out a rule across a page
        // changes how the layout finding reads letters far from it), where the rows were read of
        // the page only turned; `as_read`: of the rows' own picture, already read so.
        Grey page;
        if (!as_read && reading->pose.largest_tilt() == 0) {
            page = grey;
            turn_quarters(page, reading->pose.quarters() * 90);
        }
        const Grey& g = page.width == reading->picture.width && page.height == reading->picture.height ? page : reading->picture;
        // A reading that ran out of its allowance leaves the rows as they were read.
        if (auto laid_out = engine.read_laid_out(g.pixels.data(), g.width, g.height, g.width, options.dpi))
            take_look_alikes(reading->result, *laid_out);
        return reading;
    };
    if (sure(rows) && !crossing && !rows_blurred) return letters_checked(std::move(rows), false);
    // The layout finding saw no text in it (a texture, a photo without writing): the columns'
    // reading would only find so again, at the cost of another reading of its texture.
    if (rows && rows->result.lines.empty()) return rows;
    // Kept only when it shows prose side by side: the steps that finish a reading (a second of a
    // page of formulae) wait until then.
    auto columns = crossing ? read(rows->picture, false, TurnFound{0, true}, true)
                            : read(grey, false, rows ? TurnFound{rows->pose.quarters() * 90, true} : turn, true);
    engine.read_as_one_block(true);
    if (!columns && !refused(columns)) return columns;
    if (columns && prose_side_by_side(columns->result) && keeps_numbers(columns)) {
        if (auto finished = finish_reading(engine, *columns, false); !finished) return std::unexpected(finished.error());
        columns->result = rows_joined_across_cells(std::move(columns->result));
        if (crossing) {
            Pose pose = rows->pose;
            pose.then(columns->pose);
            columns->pose = std::move(pose);
        }
        return columns;
    }
    if (crossing) {
        rows = with_sideways(std::move(rows));
        if (!rows && !refused(rows)) return rows;
        // The columns were read of the rows' own picture: that reading is had already.
        if (sure(rows)) return letters_checked(std::move(rows), true);
    }
    // Neither reads it surely: refused with the reason the columns' reading gives, on every path.
    if (!columns && !sure(rows)) return columns;
    if (rows) {
        // Of a picture with soft edges for its letters (a title page's shaded lettering), an unsure
        // reading of the rows gives way to the layout reading where that holds as many numbers: the
        // command reads such a page so. A blurred line the layout reading cannot read stays read.
        if (rows_blurred && columns && numbers_in(columns->result) >= numbers_in(rows->result)) return columns;
        // The layout reading keeps a ruled table's names whole, whose underscores the rows lost.
        if (columns) join_underscored_names(rows->result, rows->picture, rows->pose, columns->result, columns->pose);
        // A glyph the rows read twice, in both its cases, is read once where the layout reading of
        // the same picture, stood and sized alike, reads it once.
        if (columns && columns->pose.quarters() == rows->pose.quarters() && columns->pose.largest_tilt() == 0 &&
            rows->pose.largest_tilt() == 0 && columns->picture.width == rows->picture.width && columns->picture.height == rows->picture.height)
            take_glyphs_read_once(rows->result, columns->result);
        return rows;
    }
    // The page as the columns' reading stood it upright, read across its rows.
    auto across = with_sideways(read(columns->picture, true, TurnFound{0, true}));
    if (!across) return !refused(across) ? std::move(across) : keeps_numbers(columns) ? std::move(columns) : std::move(rows);
    if (!keeps_numbers(across)) return rows;
    Pose pose = columns->pose;
    pose.then(across->pose);
    across->pose = std::move(pose);
    return across;
}

}  // namespace

}  // namespace trellick
