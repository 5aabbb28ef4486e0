// Readings that agree: plain text, word boxes and the searchable copy read a picture one way. A
// page turned a quarter either way, at any pixel depth, reads on every path; every printed amount
// word boxes hold, plain text and the copy's text layer hold too; a picture is read or refused
// alike on every path, and blank paper holds no text however it is lit or specked. Pictures are drawn by
// ImageMagick at run time; the searchable copy is read back with pdftotext.
#include <gtest/gtest.h>

#include <regex>

#include "helper_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

struct Row {
    std::string left, right;  // the right text stands flush with the right margin
};

// ImageMagick's arguments drawing the rows on white paper `width` wide, `points` high, the right
// texts ending `margin` pixels from the right edge.
std::vector<std::string> rows_page(const std::vector<Row>& rows, int width, int points, const std::string& font, int margin = 60) {
    int step = points * 3 / 2, height = 160 + step * static_cast<int>(rows.size());
    std::vector<std::string> args{"convert", "-size",       std::to_string(width) + "x" + std::to_string(height),
                                  "xc:white", "-font",      font,
                                  "-pointsize", std::to_string(points), "-fill", "black"};
    int y = 80;
    for (const auto& row : rows) {
        if (!row.left.empty()) args.insert(args.end(), {"-gravity", "NorthWest", "-annotate", "+40+" + std::to_string(y), row.left});
        if (!row.right.empty())
            args.insert(args.end(), {"-gravity", "NorthEast", "-annotate", "+" + std::to_string(margin) + "+" + std::to_string(y), row.right});
        y += step;
    }
    return args;
}

fs::path draw(const fs::path& dir, const std::string& name, std::vector<std::string> args) {
    auto out = dir / (name + ".png");
    args.push_back(out.string());
    auto made = run_program(args);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return out;
}

// A statement page: each booking's amount and the balance after it, in right-flush columns far
// from the words, as a bank prints them.
const std::vector<Row> kBookings{
    {"01/02/2026  Opening balance", "812.05"},
    {"03/02/2026  Grocer Millbank", "-42.18       769.87"},
    {"05/02/2026  Rent Harbour Lettings", "-650.00       119.87"},
    {"09/02/2026  Wages Ferris Ltd", "1,930.00     2,049.87"},
    {"11/02/2026  Electricity Northgrid", "-88.40     1,961.47"},
    {"14/02/2026  Cafe Lantern", "-6.75     1,954.72"},
    {"17/02/2026  Refund Copperfield", "24.99     1,979.71"},
    {"21/02/2026  Petrol Station Orchard", "-61.30     1,918.41"},
    {"25/02/2026  Transfer to savings", "-200.00     1,718.41"},
    {"28/02/2026  Closing balance", "1,718.41"},
};

std::vector<Row> statement() {
    std::vector<Row> rows{{"Ashgrove Credit Union", "Statement of account"}, {"Account 4471-0923", "February 2026"}, {"", ""},
                          {"Date        Description", "Amount        Balance"}};
    rows.insert(rows.end(), kBookings.begin(), kBookings.end());
    return rows;
}

// The amounts printed in the rows, in order.
std::vector<std::string> amounts_of(const std::vector<Row>& rows) {
    static const std::regex amount(R"(-?\d{1,3}(?:,\d{3})*\.\d{2})");
    std::vector<std::string> found;
    for (const auto& row : rows)
        for (std::sregex_iterator it(row.right.begin(), row.right.end(), amount), end; it != end; ++it) found.push_back(it->str());
    return found;
}

std::string text_of(const HelperRun& run) { return run.last.value("text", ""); }

// The picture read for plain text and for word boxes, named by the way it was read.
std::vector<std::pair<std::string, HelperRun>> both_readings(const fs::path& picture) {
    return {{"plain", run_trellick({"ocr", picture.string(), "--lang", "en"})},
            {"--words", run_trellick({"ocr", picture.string(), "--words", "--lang", "en"})}};
}

// Whether `text` holds `amount` as a whole word (not the tail of a longer one).
bool holds(const std::string& text, const std::string& amount) {
    std::regex whole("(^|[^0-9,.-])" + std::regex_replace(amount, std::regex(R"([.,])"), R"(\$&)") + "($|[^0-9,.])");
    return std::regex_search(text, whole);
}

std::string searchable_text(const fs::path& picture) {
    auto scan = picture.parent_path() / (picture.stem().string() + ".pdf");
    auto copy = picture.parent_path() / (picture.stem().string() + " searchable.pdf");
    EXPECT_EQ(run_trellick({"images-to-pdf", "--inputs", picture.string(), "--out", scan.string()}).exit_code, 0);
    auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_FALSE(run.last.contains("unreadPages")) << run.out;
    return run_program({"pdftotext", "-raw", copy.string(), "-"}).out;
}

}  // namespace

// A statement page turned a quarter clockwise or counter-clockwise, written as scanners and image
// tools write it (8-bit and 16-bit grey, colour), reads whole through plain text and word boxes.
TEST(TrellickReadings, AQuarterTurnedPageReadsOnEveryPath) {
    TempDir dir;
    auto rows = statement();
    auto upright = draw(dir.path(), "statement", rows_page(rows, 1240, 22, "DejaVu-Sans"));
    struct Turned {
        std::string name, degrees;
        std::vector<std::string> depth;  // ImageMagick's arguments for the pixels written
        std::string format = "";         // a prefix of the output name forcing the file's layout
    };
    const std::vector<std::string> grey8{"-colorspace", "gray", "-depth", "8", "-define", "png:color-type=0", "-define", "png:bit-depth=8"};
    const std::vector<std::string> grey16{"-colorspace", "gray", "-depth", "16", "-define", "png:color-type=0", "-define", "png:bit-depth=16"};
    const std::vector<Turned> turns{
        {"counter-clockwise 8-bit grey", "-90", grey8},  {"counter-clockwise 16-bit grey", "-90", grey16},
        {"clockwise 8-bit grey", "90", grey8},           {"clockwise 16-bit grey", "90", grey16},
        {"counter-clockwise colour", "-90", {}, "PNG24:"},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.name);
        auto picture = dir / (turn.name + ".png");
        std::vector<std::string> argv{"convert", upright.string(), "-rotate", turn.degrees};
        argv.insert(argv.end(), turn.depth.begin(), turn.depth.end());
        argv.push_back(turn.format + picture.string());
        ASSERT_EQ(run_program(argv).exit_code, 0);
        for (const auto& [way, run] : both_readings(picture)) {
            SCOPED_TRACE(way);
            ASSERT_EQ(run.exit_code, 0) << run.out;
            auto text = text_of(run);
            for (const char* words : {"Ashgrove Credit Union", "Opening balance", "Closing balance"})
                EXPECT_NE(text.find(words), std::string::npos) << words << " in:\n" << text;
            for (const auto& amount : amounts_of(kBookings)) EXPECT_TRUE(holds(text, amount)) << amount << " in:\n" << text;
        }
    }
}

// Amounts in a right-flush column far from their words, a quantity times a unit price beside its
// amount, a discount: plain text, word boxes and the searchable copy's text layer all hold every
// printed amount whole, never scraps of it.
TEST(TrellickReadings, EveryPrintedAmountInEveryReading) {
    TempDir dir;
    struct Sheet {
        std::string name;
        std::vector<Row> rows;
        int width, points;
        std::string font;
    };
    const std::vector<Sheet> sheets{
        // A statement in a monospaced face: its balance column is read apart from its words.
        {"statement", statement(), 1654, 26, "DejaVu-Sans-Mono"},
        {"prices far right",
         {{"CORNER MARKET", ""}, {"88 Oak Street", ""}, {"Milk 1L", "1.24"}, {"Sourdough bread", "4.50"}, {"Apples 1kg", "3.75"},
          {"Coffee beans", "10.99"}, {"Discount member", "-0.50"}, {"Subtotal", "19.98"}, {"Tax 5%", "1.00"}, {"TOTAL", "20.98"}},
         1100, 30, "DejaVu-Sans"},
        {"quantity times unit",
         {{"PAPETERIE DU LAC", ""}, {"2 x 3.20  Pencils", "6.40"}, {"3 x 1.60  Erasers", "4.80"}, {"1 x 9.59  Notebook", "9.59"},
          {"4 x 0.75  Envelopes", "3.00"}, {"Discount", "-2.00"}, {"TOTAL", "21.79"}},
         900, 30, "DejaVu-Sans"},
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        auto picture = draw(dir.path(), sheet.name, rows_page(sheet.rows, sheet.width, sheet.points, sheet.font));
        auto plain = run_trellick({"ocr", picture.string(), "--lang", "en"});
        auto boxes = run_trellick({"ocr", picture.string(), "--words", "--lang", "en"});
        ASSERT_EQ(plain.exit_code, 0) << plain.out;
        ASSERT_EQ(boxes.exit_code, 0) << boxes.out;
        auto copy = searchable_text(picture);
        for (const auto& amount : amounts_of(sheet.rows)) {
            EXPECT_TRUE(holds(text_of(boxes), amount)) << amount << " in the word boxes:\n" << text_of(boxes);
            EXPECT_TRUE(holds(text_of(plain), amount)) << amount << " in the plain text:\n" << text_of(plain);
            EXPECT_TRUE(holds(copy, amount)) << amount << " in the searchable copy:\n" << copy;
        }
    }
}

// A sharp receipt with a grey shadow over its prices is read, and blank paper under a soft shadow
// or with a paper's grain holds no text as plain white paper does, alike on both paths.
TEST(TrellickReadings, OneJudgementForOnePictureOnEveryPath) {
    TempDir dir;
    const std::vector<Row> receipt{{"BACKSTUBE MARTENS", ""}, {"Roggenbrot", "4,20"}, {"Kaffee gross", "3,45"},
                                   {"Apfelkuchen", "5,40"},   {"SUMME", "13,05"},     {"Gegeben BAR", "20,00"}};
    auto shadowed = rows_page(receipt, 900, 34, "DejaVu-Sans-Mono");
    shadowed.insert(shadowed.end(), {"(", "-size", "900x520", "xc:white", "-fill", "gray45", "-draw", "rectangle 450,0 900,520",
                                     "-blur", "0x10", ")", "-gravity", "NorthWest", "-compose", "multiply", "-composite"});
    struct Picture {
        std::string name;
        std::vector<std::string> convert;
        std::vector<std::string> expected;  // none: no text
    };
    const std::vector<Picture> pictures{
        {"shadow over the prices", shadowed, {"4,20", "3,45", "5,40", "13,05", "20,00", "BACKSTUBE MARTENS"}},
        {"white paper", {"convert", "-size", "900x1100", "xc:white"}, {}},
        {"soft shadow on blank paper",
         {"convert", "-size", "900x1100", "xc:white", "(", "-size", "900x1100", "xc:white", "-fill", "gray40", "-draw",
          "ellipse 700,800 450,380 0,360", "-blur", "0x60", ")", "-compose", "multiply", "-composite"},
         {}},
        {"paper grain",
         {"convert", "-size", "1000x1200", "xc:gray92", "-seed", "7", "+noise", "Gaussian", "-blur", "0x2", "-colorspace", "gray"},
         {}},
        // Lone specks scattered over white paper are no lines, turned or otherwise.
        {"specks on white paper",
         {"convert", "-size", "1600x1200", "xc:white", "-seed", "9", "-attenuate", "0.5", "+noise", "Impulse", "-colorspace", "gray"},
         {}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        auto file = draw(dir.path(), picture.name, picture.convert);
        for (const auto& [way, run] : both_readings(file)) {
            SCOPED_TRACE(way);
            ASSERT_EQ(run.exit_code, 0) << run.out;
            auto text = text_of(run);
            if (picture.expected.empty()) { EXPECT_EQ(text, ""); }
            for (const auto& words : picture.expected) EXPECT_NE(text.find(words), std::string::npos) << words << " in:\n" << text;
        }
    }
}
