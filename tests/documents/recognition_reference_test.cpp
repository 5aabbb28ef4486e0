// Every recognition path read against the recognition library's own command on the same picture:
// one row per picture, each made here by ImageMagick along one axis a user meets (faint or
// coloured ink, labels on coloured boxes, grain, shadow, columns, a sidebar, a receipt, ruled
// tables, a turn at 8 and 16 bits, pages without text: grain, noise, textures), each read through
// `trellick ocr`, `ocr --words`, `ocr_image`, the searchable copy of its scan, `convert_document`
// of that scan and, where money is on it, `extract_data`.
// Every row prints its results table (RECOGNITION_TABLE=<file> gathers the rows' tables in one).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <tuple>

#include "documents/recognition_fixtures.hpp"
#include "documents/recognition_reference.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace harlum::test::recognition;

namespace {

const std::vector<std::string> kSentences{
    "The river rose slowly through the night and reached the old stone bridge before dawn.",
    "Farmers moved their cattle to the higher fields behind the church.",
    "By noon the water had covered the market square and the bakery closed its doors.",
    "Children watched from the hill as small boats carried bread to the houses near the mill.",
    "The mayor promised that the town would build a stronger wall before the next winter.",
    "Nobody in the village could remember a flood that lasted so many days.",
    "An engineer from the city measured the depth of the water every morning at seven.",
    "She wrote her figures in a green notebook that she kept dry under her coat.",
    "When the rain stopped at last, the sky turned a pale and quiet shade of yellow.",
    "Families returned to their kitchens and carried the ruined chairs into the street.",
    "The school stayed closed for two weeks while the floors were scrubbed and painted.",
    "Volunteers from the neighbouring valley brought blankets, soup and dry firewood.",
    "A travelling musician played in the square every evening to lift the mood.",
    "The old miller said that the river had simply wanted to see the town once more.",
    "Insurance clerks arrived with clipboards and asked the same questions in every house.",
    "Most of the shops opened again before the end of the month.",
    "The church bell, silent during the flood, rang for a full hour on the first dry Sunday.",
    "Grandmothers told the story to anyone who would listen, and some who would not.",
    "The council printed a map of the new wall and pinned it outside the post office.",
    "Builders began work in the spring, digging deep foundations along the bank.",
    "Every stone was numbered so that the wall could be repaired one piece at a time.",
    "Tourists came in the summer to walk along the top of the finished wall.",
    "A small museum opened in the old bakery to show photographs of the flood.",
    "The green notebook of the engineer became the most visited item in the museum.",
    "Scientists later used her figures to predict the next high water with care.",
    "Their warning came three days early, and the town moved everything upstairs in time.",
    "This time the water stopped a hand's width below the top of the new wall.",
    "People cheered from the bridge as the river slowly sank back into its bed.",
    "The musician returned and played the same songs he had played years before.",
    "Children who had watched the first flood now brought their own children to listen.",
    "The mayor, now old and grey, cut a ribbon across the entrance to the museum.",
    "Local painters sold pictures of the wall at a market by the water.",
    "A poet wrote a long verse about the river that was read aloud at the school.",
    "The bakery reopened in a new building on the hill, far above the water line.",
    "Its first loaf was given to the engineer, who had long since moved away.",
    "She sent back a letter thanking the town and asking after the green notebook.",
    "The letter was framed and hung beside the notebook in the museum.",
    "Visitors still read it today and smile at her careful, slanted handwriting.",
    "Every spring the town holds a festival on the day the wall was finished.",
    "The river, calm and bright, runs past the stones as if nothing had ever happened.",
};

std::string sentences(size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < kSentences.size(); ++i) text += (text.empty() ? "" : " ") + kSentences[i];
    return text;
}

using Args = std::vector<std::string>;

// A block of wrapped text `width` pixels wide laid on the page at (x, y). ImageMagick's caption
// refuses a text of much over 500 characters, so a long one is set in parts of whole sentences,
// one under the other.
Args block(const std::string& text, int width, int x, int y, const std::string& fill = "black", const std::string& font = "DejaVu-Serif",
           int size = 34) {
    std::vector<std::string> parts{""};
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(". ", start);
        end = end == std::string::npos ? text.size() : end + 2;
        auto sentence = text.substr(start, end - start);
        if (!parts.back().empty() && parts.back().size() + sentence.size() > 400) parts.emplace_back();
        parts.back() += sentence;
        start = end;
    }
    Args args{"(", "-background", "none", "-fill", fill, "-font", font, "-pointsize", std::to_string(size), "-size", std::to_string(width) + "x"};
    for (auto& part : parts) {
        while (part.ends_with(' ')) part.pop_back();
        args.push_back("caption:" + part);
    }
    args.insert(args.end(), {"-append", ")", "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y), "-composite"});
    return args;
}

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Args kEight{"-depth", "8"};
const Args kSixteen{"-colorspace", "gray", "-depth", "16", "-define", "png:color-type=0", "-define", "png:bit-depth=16"};

Args dpi(int dots) { return {"-units", "PixelsPerInch", "-density", std::to_string(dots)}; }

struct Row {
    std::string name;
    std::string truth;           // what is printed; empty for a page without text
    bool prose = false;
    bool money = false;          // amounts on the page, in rows: extract_data reads it too, and its rows stay rows
    std::string file = "page.png";
    // ImageMagick's arguments after "convert", the output's path left off.
    Args upright;
    int turn = 0;                // quarter turns drawn clockwise after the upright picture
    Args depth = kEight;
};

// A paragraph on a small page at 200 dpi, in the ink and paper given.
Row ink(const std::string& name, const std::string& paper, const std::string& fill, Args after = {}) {
    Args page{"-size", "1650x900", "xc:" + paper};
    return Row{name, sentences(0, 4), true, false, "page.png", page + block(sentences(0, 4), 1400, 120, 110, fill, "DejaVu-Sans", 32) + after + dpi(200)};
}

const std::string kReceipt =
    "GREENLEAF MARKET\n12 HARBOUR ROAD\n\nBREAD ROLLS          2.49\nOAT MILK             1.89\nTOMATOES 500G        3.15\n"
    "CHEDDAR 250G         4.29\nAPPLES 1KG           2.80\nCOFFEE FILTERS       1.55\n\nTOTAL               16.17\nCARD PAYMENT        16.17\n"
    "THANK YOU FOR SHOPPING";

std::string receipt_truth() {
    std::string text;
    for (const auto& [item, price] : receipt_rows()) text += item + " " + price + "\n";
    return text;
}

// A bank statement's lines, date, what and amount, on a page 1650 wide.
const std::vector<std::array<std::string, 3>> kBookings{
    {"03.11.2025", "Grocery store Greenleaf", "-42.17"}, {"04.11.2025", "Salary November", "2,310.00"},
    {"06.11.2025", "Rent flat 4B", "-890.00"},            {"09.11.2025", "Electricity south grid", "-61.35"},
    {"12.11.2025", "Pharmacy Lindenhof", "-14.80"},       {"15.11.2025", "Transfer savings", "-200.00"},
    {"18.11.2025", "Bookshop on the corner", "-23.90"},   {"21.11.2025", "Refund train ticket", "37.50"},
    {"25.11.2025", "Mobile phone contract", "-19.99"},    {"28.11.2025", "Closing balance", "1,095.29"}};

Args statement_page() {
    Args page{"-size", "1650x1300", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "30", "-fill", "black", "-annotate", "+100+110",
              "Account statement November 2025"};
    int y = 220;
    for (const auto& [date, what, amount] : kBookings) {
        page = page + Args{"-gravity", "NorthWest", "-annotate", "+100+" + std::to_string(y), date, "-annotate", "+380+" + std::to_string(y), what,
                           "-gravity", "NorthEast", "-annotate", "+100+" + std::to_string(y), amount};
        y += 95;
    }
    return page + Args{"-gravity", "NorthWest"};
}

std::string statement_truth() {
    std::string text = "Account statement November 2025\n";
    for (const auto& [date, what, amount] : kBookings) text += date + " " + what + " " + amount + "\n";
    return text;
}

// A table with ruled cells, its middle column `middle` pixels wide: narrow, the descriptions wrap
// over two or three lines; wide, each stays on one. Its rules are drawn in `rule`, `rule_width`
// pixels wide, its cells set in `font` at `size` points; `after` makes a scan of it.
struct TableStyle {
    int middle = 700;
    std::string rule = "black";
    int rule_width = 2;
    std::string font = "DejaVu-Sans";
    int size = 32;
    Args after = {};
};
Row ruled_table(const std::string& name, const TableStyle& style) {
    const std::vector<std::array<std::string, 3>> cells{
        {"Item", "Description", "Price"},
        {"Lamp", "Brass desk lamp with a green glass shade and a long cloth cable", "84.00"},
        {"Chair", "Oak chair, seat woven from rush, sanded and oiled by hand", "129.50"},
        {"Rug", "Wool rug in blue and cream, eight feet by five", "212.00"},
        {"Vase", "Tall stoneware vase", "36.25"}};
    const int widths[] = {300, style.middle, 300}, x0 = 100, row_h = 200;
    Args page{"-size", std::to_string(widths[0] + widths[1] + widths[2] + 2 * x0) + "x1150", "xc:white", "-stroke", style.rule, "-strokewidth",
              std::to_string(style.rule_width), "-fill", "none"};
    const int right = x0 + widths[0] + widths[1] + widths[2];
    for (size_t r = 0; r <= cells.size(); ++r) {
        int y = 80 + static_cast<int>(r) * row_h;
        page = page + Args{"-draw", "line " + std::to_string(x0) + "," + std::to_string(y) + " " + std::to_string(right) + "," + std::to_string(y)};
    }
    int bottom = 80 + static_cast<int>(cells.size()) * row_h;
    for (int x : {x0, x0 + widths[0], x0 + widths[0] + widths[1], right})
        page = page + Args{"-draw", "line " + std::to_string(x) + ",80 " + std::to_string(x) + "," + std::to_string(bottom)};
    page = page + Args{"-stroke", "none"};
    std::string truth;
    for (size_t r = 0; r < cells.size(); ++r) {
        int x = x0;
        for (size_t c = 0; c < 3; ++c) {
            page = page + block(cells[r][c], widths[c] - 40, x + 20, 100 + static_cast<int>(r) * row_h, "black", style.font, style.size);
            x += widths[c];
            truth += cells[r][c] + (c < 2 ? " " : "\n");
        }
    }
    return Row{name, truth, false, true, style.after.empty() ? "page.png" : "page.jpg", page + style.after + dpi(200)};
}

// A manual's ruled table of names joined by underscores, set small in a typewriter face at 300
// dpi, each name alone in its cell: the grid cut across makes a few rows read unsurely either way
// up, and letters this small are read at the resolution the page states, never one guessed from
// their size.
Row names_table(const std::string& name) {
    const std::vector<std::array<std::string, 3>> cells{
        {"TYPE_GRAY_8", "TYPE_GRAY_16", "TYPE_GRAY_DBL"},    {"TYPE_RGB_8", "TYPE_RGB_16", "TYPE_RGB_DBL"},
        {"TYPE_HLS_8", "TYPE_HLS_16", "TYPE_HLS_DBL"},       {"TYPE_CMYK_8", "TYPE_CMYK_16", "TYPE_CMYK_DBL"},
        {"TYPE_YCbCr_8", "TYPE_YCbCr_16", "TYPE_XYZ_DBL"},   {"cmsFLAGS_NOCACHE", "cmsFLAGS_NOOPTIMIZE", "cmsFLAGS_NULLTRANSFORM"},
        {"cmsFLAGS_GAMUTCHECK", "cmsFLAGS_SOFTPROOFING", "cmsFLAGS_NOWHITEONWHITEFIXUP"}};
    const int x0 = 200, y0 = 300, column = 700, row_h = 70;
    Args page{"-size", "2480x1400", "xc:white", "-stroke", "black", "-strokewidth", "2", "-fill", "none"};
    const int right = x0 + 3 * column, bottom = y0 + static_cast<int>(cells.size()) * row_h;
    for (size_t r = 0; r <= cells.size(); ++r) {
        int y = y0 + static_cast<int>(r) * row_h;
        page = page + Args{"-draw", "line " + std::to_string(x0) + "," + std::to_string(y) + " " + std::to_string(right) + "," + std::to_string(y)};
    }
    for (int c = 0; c <= 3; ++c) {
        int x = x0 + c * column;
        page = page + Args{"-draw", "line " + std::to_string(x) + "," + std::to_string(y0) + " " + std::to_string(x) + "," + std::to_string(bottom)};
    }
    page = page + Args{"-stroke", "none", "-fill", "black", "-font", "DejaVu-Sans-Mono", "-pointsize", "30"};
    std::string truth;
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < 3; ++c) {
            page = page + Args{"-annotate", "+" + std::to_string(x0 + 20 + static_cast<int>(c) * column) + "+" +
                                                std::to_string(y0 + 2 * row_h / 3 + static_cast<int>(r) * row_h),
                               cells[r][c]};
            truth += cells[r][c] + (c < 2 ? " " : "\n");
        }
    return Row{name, truth, false, false, "page.png", page + dpi(300)};
}

// A dense A4 page at 300 dpi: all the prose in one column of small print.
Args dense_prose() { return Args{"-size", "2480x3508", "xc:white"} + block(sentences(0, kSentences.size()), 2080, 200, 220, "black", "DejaVu-Serif", 40) + dpi(300); }

std::vector<Row> rows() {
    std::vector<Row> rows;
    // Ink and light.
    for (int grey : {150, 180, 205, 210, 215, 220, 230}) {
        auto level = std::to_string(grey);
        rows.push_back(ink("grey_" + level + "_on_white", "white", "rgb(" + level + "," + level + "," + level + ")"));
    }
    rows.push_back(ink("yellow_on_white", "white", "rgb(255,230,0)"));
    rows.push_back(ink("grey_on_grainy_grey", "rgb(196,194,190)", "rgb(90,90,90)", {"-seed", "7", "-attenuate", "0.4", "+noise", "Gaussian"}));
    rows.push_back(ink("white_on_dark", "rgb(38,42,48)", "white"));
    rows.push_back(ink("cream_on_slate_blue", "rgb(62,84,118)", "rgb(250,240,200)"));
    // A manual's labels: a page number white on a coloured bar beside the running head, and a
    // version number in a framed, tinted box at the margin, over the line it belongs to.
    {
        const std::string code = "void cmsFloat2LabEncodedV2(cmsUInt16Number wLab[3], const cmsCIELab* Lab);";
        rows.push_back(Row{"labels_on_coloured_boxes", "Pipelines 160\n\n" + sentences(0, 2) + "\n\n2.0 " + code + "\n\n" + sentences(2, 4), true,
                           false, "page.png",
                           Args{"-size", "2480x1500", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "34", "-fill", "black", "-annotate",
                                "+1500+130", "Pipelines", "-fill", "rgb(79,129,189)", "-draw", "rectangle 1800,80 2480,150", "-fill", "white",
                                "-annotate", "+1840+130", "160"} +
                               block(sentences(0, 2), 2000, 240, 230, "black", "DejaVu-Serif", 34) +
                               Args{"-stroke", "black", "-strokewidth", "8", "-fill", "rgb(250,210,180)", "-draw", "rectangle 2040,420 2200,510",
                                    "-stroke", "none", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "34", "-annotate", "+2070+482", "2.0",
                                    "-pointsize", "40", "-annotate", "+240+590", code} +
                               block(sentences(2, 4), 2000, 240, 680, "black", "DejaVu-Serif", 34) + dpi(300)});
    }
    rows.push_back(ink("dim_photo", "rgb(120,120,120)", "rgb(60,60,60)", {"-seed", "3", "-attenuate", "0.2", "+noise", "Gaussian"}));
    rows.push_back(Row{"faded_receipt", kReceipt, false, true, "page.png",
                       Args{"-size", "800x900", "xc:rgb(246,243,236)", "-font", "DejaVu-Sans-Mono", "-pointsize", "22", "-fill", "rgb(205,202,198)",
                            "-annotate", "+60+100", kReceipt, "-blur", "0x1", "-seed", "11", "-attenuate", "0.05", "+noise", "Gaussian"} + dpi(200)});
    // Blur: a single line as a phone takes it out of focus (a picture that says nothing of its
    // resolution), and a paragraph of smaller print.
    for (const auto& [radius, name] : {std::pair{"2.5", "2_5"}, std::pair{"3", "3"}}) {
        rows.push_back(Row{std::string("line_blurred_") + name, "Page 12", false, false, "page.png",
                           Args{"-size", "900x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "48", "-annotate", "+60+120", "Page 12",
                                "-blur", std::string("0x") + radius}});
        rows.push_back(ink(std::string("paragraph_blurred_") + name, "white", "black", {"-blur", std::string("0x") + radius}));
    }
    rows.push_back(Row{"statement_half_in_shadow", statement_truth(), false, true, "page.png",
                       statement_page() + Args{"-region", "743x1300+907+0", "-evaluate", "multiply", "0.5", "+region"} + dpi(200)});
    // Layout, at 300 dpi on A4.
    const Args a4{"-size", "2480x3508", "xc:white"};
    rows.push_back(Row{"one_column", sentences(0, 14), true, false, "page.png", a4 + block(sentences(0, 14), 2000, 240, 300) + dpi(300)});
    // Grain as a scanner's or a photo's sensor leaves it, strong enough to spread the steps between
    // paper and ink: grain is no blur.
    rows.push_back(Row{"one_column_grainy", sentences(0, 14), true, false, "page.png",
                       a4 + block(sentences(0, 14), 2000, 240, 300) + Args{"-seed", "17", "-attenuate", "1", "+noise", "Gaussian"} + dpi(300)});
    rows.push_back(Row{"two_columns", sentences(0, 24), true, false, "page.png",
                       a4 + block(sentences(0, 12), 980, 200, 300) + block(sentences(12, 24), 980, 1300, 300) + dpi(300)});
    rows.push_back(Row{"three_columns", sentences(0, 27), true, false, "page.png",
                       a4 + block(sentences(0, 9), 640, 180, 300) + block(sentences(9, 18), 640, 920, 300) + block(sentences(18, 27), 640, 1660, 300) +
                           dpi(300)});
    rows.push_back(Row{"sidebar", sentences(0, 22), true, false, "page.png",
                       a4 + block(sentences(0, 16), 1450, 200, 300) +
                           Args{"-fill", "rgb(236,236,236)", "-draw", "rectangle 1800,280 2330,2100"} +
                           block(sentences(16, 22), 450, 1840, 320, "black", "DejaVu-Sans", 30) + dpi(300)});
    {
        Row far{"receipt_far_prices", receipt_truth(), false, true, "page.png", {}};
        auto argv = receipt("", 1240);
        far.upright = Args(argv.begin() + 1, argv.end() - 1) + dpi(200);
        rows.push_back(far);
    }
    rows.push_back(ruled_table("table_wrapped_cells", {.middle = 700}));
    rows.push_back(ruled_table("table_long_cells", {.middle = 1050}));
    rows.push_back(ruled_table("table_serif_hairlines", {.middle = 900, .rule_width = 1, .font = "DejaVu-Serif", .size = 26}));
    rows.push_back(ruled_table("table_thin_grey_rules", {.middle = 800, .rule = "gray60", .rule_width = 1, .size = 30}));
    rows.push_back(ruled_table("table_heavy_rules_small_print", {.middle = 1200, .rule_width = 4, .size = 22}));
    rows.push_back(ruled_table("table_scanned_askew",
                               {.middle = 900, .after = {"-background", "white", "-rotate", "1.2", "-seed", "13", "-attenuate", "0.3", "+noise",
                                                         "Gaussian", "-blur", "0x0.7", "-colorspace", "gray", "-quality", "85"}}));
    rows.push_back(names_table("table_of_snake_case_names"));
    // Turns of a small receipt and of a dense page, at 8 and 16 bits.
    for (const auto& [depth, bits] : {std::pair{kEight, "8"}, std::pair{kSixteen, "16"}})
        for (int turn : {0, 1, 2, 3}) {
            auto suffix = std::to_string(turn * 90) + "_" + bits + "bit";
            Row small{"receipt_turned_" + suffix, receipt_truth(), false, true, "page.png", {}, turn, depth};
            auto argv = receipt("", 1240);
            small.upright = Args(argv.begin() + 1, argv.end() - 1) + dpi(200);
            rows.push_back(small);
            rows.push_back(Row{"dense_page_turned_" + suffix, sentences(0, kSentences.size()), true, false, "page.png", dense_prose(), turn, depth});
        }
    // Pages without text.
    rows.push_back(Row{"grainy_blank_sheet", "", false, false, "page.jpg",
                       Args{"-size", "1700x2200", "xc:gray96", "-seed", "3", "-attenuate", "0.03", "+noise", "Gaussian", "-quality", "80"} + dpi(200)});
    rows.push_back(Row{"gravel_photo", "", false, false, "page.jpg",
                       Args{"-size", "2400x1600", "xc:rgb(128,120,110)", "-seed", "5", "+noise", "Random", "-blur", "0x3", "-auto-level",
                            "-modulate", "100,25", "-quality", "88"} + dpi(300)});
    rows.push_back(Row{"noise", "", false, false, "page.png", Args{"-size", "1600x1200", "xc:gray50", "-seed", "9", "+noise", "Random"} + dpi(300)});
    // A sensor's shot noise on white: single-pixel grain that no stroke is made of.
    rows.push_back(Row{"shot_noise_on_white", "", false, false, "page.png",
                       Args{"-size", "1600x1200", "xc:white", "-seed", "3", "+noise", "Poisson"} + dpi(300)});
    // Specks on white in a picture that says nothing of its resolution: its scan is a page at 72 to
    // the inch, which drawn any finer than its own pixels grows each speck into a blot.
    rows.push_back(Row{"impulse_noise_without_resolution", "", false, false, "page.png",
                       Args{"-size", "1600x1200", "xc:white", "-seed", "3", "+noise", "Impulse"}});
    // The same specks saved as a heavily compressed photo: JPEG smears each into its block.
    rows.push_back(Row{"impulse_noise_jpeg", "", false, false, "page.jpg",
                       Args{"-size", "1600x1200", "xc:white", "-seed", "3", "+noise", "Impulse", "-quality", "30"} + dpi(300)});
    // Shades without a mark standing out from them: a large photo of clouds, and blotches out of
    // focus whose blurred edges look like a blurred page's.
    rows.push_back(Row{"clouds_photo", "", false, false, "page.jpg", Args{"-size", "4000x3000", "-seed", "2", "plasma:", "-quality", "90"} + dpi(300)});
    rows.push_back(Row{"blotches_out_of_focus", "", false, false, "page.png",
                       Args{"-size", "1600x1200", "xc:gray50", "-seed", "5", "+noise", "Random", "-blur", "0x4", "-auto-level", "-colorspace",
                            "gray"} + dpi(300)});
    return rows;
}

// A row is named by its name alone in the test's listing and its failures.
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// A row's paths in two halves, each its own test, so that rows run side by side in halves and
// a slow page's half ends within its allowance: the picture read as it is, and its scan.
enum class Half { picture, scan };

[[maybe_unused]] void PrintTo(Half half, std::ostream* out) { *out << (half == Half::picture ? "picture" : "scan"); }

class RecognitionReference : public ::testing::TestWithParam<std::tuple<Row, Half>> {};

}  // namespace

TEST_P(RecognitionReference, HoldsWhatTheCommandReads) {
    const auto& [row, half] = GetParam();
    TempHome home;
    TestApp t;
    TempDir dir;
    auto upright = dir / ("upright-" + row.file);
    ASSERT_NO_FATAL_FAILURE(make(Args{"convert"} + row.upright + row.depth + Args{upright.string()}));
    auto picture = upright;
    if (row.turn != 0) {
        picture = dir / row.file;
        ASSERT_NO_FATAL_FAILURE(make(Args{"convert", upright.string(), "-rotate", std::to_string(row.turn * 90)} + row.depth + Args{picture.string()}));
    }
    // A turned page is held to what the command reads of it the right way up.
    auto reference = command_reading(upright);
    std::vector<Path> paths{Path::ocr, Path::ocr_words, Path::ocr_image};
    if (half == Half::scan) {
        paths = {Path::searchable_copy, Path::convert_document};
        if (row.money || row.truth.empty()) paths.push_back(Path::extract_data);
    }
    auto readings = read_every_way(t, picture, dir.path(), paths);
    expect_every_way(row.name, readings, reference, Page{row.truth, row.prose, row.money});
}

INSTANTIATE_TEST_SUITE_P(Pictures, RecognitionReference, ::testing::Combine(::testing::ValuesIn(rows()), ::testing::Values(Half::picture, Half::scan)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Half>>& info) {
                             return std::get<0>(info.param).name + (std::get<1>(info.param) == Half::picture ? "_picture" : "_scan");
                         });
