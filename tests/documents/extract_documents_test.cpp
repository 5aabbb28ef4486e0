// Extraction to CSV on real documents drawn with cairo and Pango: a price table over two pages,
// two receipts and a bank statement, as text PDFs, as scans (pages rendered to pictures and
// joined again) and as a photo-like picture; through the real dispatcher and the real trellick.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cmath>
#include <functional>
#include <random>

#include "base/text.hpp"
#include "documents/extract/amounts.hpp"
#include "documents/extract/csv.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

constexpr double kSize = 16;  // large and clean, so text recognition reads every character

struct Cell {
    double x;
    std::string text;
};
FixturePage page_of(const std::vector<std::vector<Cell>>& lines, double top = 72, double step = 30) {
    FixturePage page;
    double y = top;
    for (const auto& line : lines) {
        for (const auto& cell : line) page.texts.push_back({cell.text, cell.x, y, kSize});
        y += step;
    }
    return page;
}

std::vector<std::vector<Cell>> price_rows(const std::vector<std::array<std::string, 4>>& rows) {
    std::vector<std::vector<Cell>> lines;
    for (const auto& r : rows) lines.push_back({{60, r[0]}, {250, r[1]}, {360, r[2]}, {460, r[3]}});
    return lines;
}

std::vector<FixturePage> price_pages() {
    return {page_of(price_rows({{"Item", "Unit", "Qty", "Price"},
                                {"Apples", "kg", "12", "3.50"},
                                {"Green tea", "box", "4", "12.90"},
                                {"Bread", "piece", "20", "2.40"},
                                {"Olive oil", "bottle", "6", "8.75"}})),
            page_of(price_rows({{"Honey", "jar", "9", "6.30"},
                                {"Rice", "bag", "15", "1.95"},
                                {"Butter", "pack", "10", "2.10"}}))};
}

const std::string kPricesCsv =
    "Item,Unit,Qty,Price\n"
    "Apples,kg,12,3.50\n"
    "Green tea,box,4,12.90\n"
    "Bread,piece,20,2.40\n"
    "Olive oil,bottle,6,8.75\n"
    "Honey,jar,9,6.30\n"
    "Rice,bag,15,1.95\n"
    "Butter,pack,10,2.10\n";

std::vector<FixturePage> euro_receipt() {
    return {page_of({{{60, "Cafe Sonne GmbH"}},
                     {{60, "Hauptstrasse 5, Berlin"}},
                     {{60, "Rechnung Nr. 2024-0815"}},
                     {{60, "Datum 12.03.2024"}},
                     {{60, "Brot"}, {300, "4,20"}},
                     {{60, "Kaffee"}, {300, "2,90"}},
                     {{60, "MwSt 19%"}, {300, "1,13"}},
                     {{60, "Summe"}, {300, "7,10 EUR"}}})};
}

std::vector<FixturePage> dollar_receipt() {
    return {page_of({{{60, "Corner Market"}},
                     {{60, "88 Oak Street"}},
                     {{60, "Receipt #48213"}},
                     {{60, "March 5, 2024"}},
                     {{60, "Coffee beans"}, {300, "$14.50"}},
                     {{60, "Subtotal"}, {300, "$14.50"}},
                     {{60, "Tax"}, {300, "$1.20"}},
                     {{60, "Total"}, {300, "$15.70"}}})};
}

std::vector<std::vector<Cell>> booking(const std::string& date, const std::string& text, const std::string& amount,
                                       const std::string& balance) {
    std::vector<Cell> line{{50, date}, {170, text}};
    if (!amount.empty()) line.push_back({400, amount});
    if (!balance.empty()) line.push_back({500, balance});
    return {line};
}

std::vector<FixturePage> statement_pages() {
    auto heading = std::vector<Cell>{{50, "Datum"}, {170, "Buchungstext"}, {400, "Betrag"}, {500, "Saldo"}};
    std::vector<std::vector<Cell>> one{{{50, "Kontoauszug Nr. 3"}}, heading};
    for (auto& l : booking("01.03.2024", "Anfangssaldo", "", "1.000,00")) one.push_back(l);
    for (auto& l : booking("04.03.2024", "Miete Wohnung", "-850,00", "150,00")) one.push_back(l);
    one.push_back({{170, "Dauerauftrag Vermieter"}});
    for (auto& l : booking("06.03.2024", "Gehalt Firma", "2.400,00", "2.550,00")) one.push_back(l);
    one.push_back({{170, "Lohn Maerz"}});
    one.push_back({{50, "Seite 1 von 3"}});
    std::vector<std::vector<Cell>> two{heading};
    for (auto& l : booking("11.03.2024", "Kartenzahlung Supermarkt", "-45,90", "2.504,10")) two.push_back(l);
    two.push_back({{170, "Filiale Nord"}});
    two.push_back({{50, "Seite 2 von 3"}});
    two.push_back({{50, "Neuer Kontostand folgt"}});
    return {page_of(one), page_of(two)};
}

const std::string kStatementCsv =
    "Date,Description,Amount,Balance\n"
    "2024-03-01,Anfangssaldo,,1000.00\n"
    "2024-03-04,Miete Wohnung Dauerauftrag Vermieter,-850.00,150.00\n"
    "2024-03-06,Gehalt Firma Lohn Maerz,2400.00,2550.00\n"
    "2024-03-11,Kartenzahlung Supermarkt Filiale Nord,-45.90,2504.10\n";

// A scan as a scanner app makes one: each page rendered to a picture, the pictures joined.
void scan_of(const fs::path& pdf, const fs::path& scan, int pages) {
    std::vector<std::string> pictures;
    for (int i = 0; i < pages; ++i) {
        auto picture = scan.parent_path() / ("scan-page-" + std::to_string(i) + ".png");
        auto render = run_program({(build_dir() / "trellick").string(), "pdf-render", pdf.string(), "--out", picture.string(),
                                   "--page", std::to_string(i), "--scale", "2"});
        ASSERT_EQ(render.exit_code, 0) << render.out << render.err;
        pictures.push_back(picture.string());
    }
    std::string list;
    for (const auto& p : pictures) list += (list.empty() ? "" : ",") + p;
    auto join = run_program({(build_dir() / "trellick").string(), "images-to-pdf", "--inputs", list, "--out", scan.string()});
    ASSERT_EQ(join.exit_code, 0) << join.out << join.err;
    for (const auto& p : pictures) fs::remove(p);
}

// A photographed page: off-white, a little uneven and noisy, slightly larger than a scan, and
// turned clockwise by `degrees` as a hand-held camera leaves it.
void write_photo_png(const fs::path& path, const FixturePage& page, double degrees = 0) {
    constexpr double kScale = 200.0 / 72;
    int w = static_cast<int>(page.width * kScale), h = static_cast<int>(page.height * kScale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* light = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(light, 0, 0.96, 0.95, 0.92);
    cairo_pattern_add_color_stop_rgb(light, 1, 0.86, 0.85, 0.82);
    cairo_set_source(cr, light);
    cairo_paint(cr);
    cairo_pattern_destroy(light);
    std::mt19937 noise(7);
    std::uniform_real_distribution<double> at(0, 1);
    for (int i = 0; i < 4000; ++i) {
        cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.25);
        cairo_rectangle(cr, at(noise) * w, at(noise) * h, 1.5, 1.5);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    cairo_translate(cr, w / 2.0, h / 2.0);
    cairo_rotate(cr, degrees * M_PI / 180);
    cairo_translate(cr, -w / 2.0, -h / 2.0);
    draw_texts(cr, page, kScale);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

Json extract_args(const std::vector<fs::path>& inputs, const std::string& mode, std::optional<fs::path> out_dir = std::nullopt) {
    Json args{{"inputs", Json::array()}, {"mode", mode}};
    for (const auto& i : inputs) args["inputs"].push_back(i.string());
    if (out_dir) args["outDir"] = out_dir->string();
    return args;
}

std::vector<std::string> scratch_pictures() {
    std::vector<std::string> found;
    for (const auto& dir : {fs::path(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") / "harlum"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.path().filename().string().starts_with("xpage-")) found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace

TEST(ExtractDocuments, PriceTableFromTextAndScan) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto prices = dir / "prices.pdf";
    write_text_pdf(prices, price_pages());
    auto scans = dir / "scans";
    fs::create_directories(scans);
    scan_of(prices, scans / "prices.pdf", 2);

    auto first = t.call("extract_data", extract_args({prices}, "table"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)["file"], (dir / "prices.csv").string());
    EXPECT_EQ((*first)["mode"], "table");
    EXPECT_EQ((*first)["rows"], 8);
    EXPECT_EQ((*first)["header"], Json({"Column 1", "Column 2", "Column 3", "Column 4"}));
    EXPECT_EQ((*first)["preview"][2], Json({"Green tea", "box", "4", "12.90"}));
    EXPECT_EQ((*first)["note"], "8 rows × 4 columns");
    EXPECT_EQ(read_text(dir / "prices.csv"), kPricesCsv);
    std::vector<std::string> order;
    for (const auto& [key, _] : first->items()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"file", "mode", "rows", "header", "preview", "note"}));

    // A second run never replaces the first; other mode texts are table mode too.
    auto second = t.call("extract_data", extract_args({prices, dir / "ignored.pdf"}, "Fields"));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ((*second)["file"], (dir / "prices 2.csv").string());
    EXPECT_EQ((*second)["mode"], "table");
    EXPECT_EQ(read_text(dir / "prices 2.csv"), kPricesCsv);

    // The scan has no text layer: each page is rendered and recognised, to the same table.
    auto scanned = t.call("extract_data", extract_args({scans / "prices.pdf"}, "csv", dir / "out"), std::chrono::minutes(3));
    ASSERT_TRUE(scanned) << scanned.error().message;
    EXPECT_EQ((*scanned)["file"], (dir / "out" / "prices.csv").string());
    EXPECT_EQ(read_text(dir / "out" / "prices.csv"), kPricesCsv);
    EXPECT_EQ(scratch_pictures(), std::vector<std::string>{});
}

TEST(ExtractDocuments, PhotoOfATable) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto photo = dir / "shelf.PNG";
    write_photo_png(photo, page_of(price_rows({{"Honey", "jar", "18", "6.30"},
                                               {"Rice", "bag", "15", "1.95"},
                                               {"Butter", "pack", "10", "2.10"}})));
    auto result = t.call("extract_data", extract_args({photo}, "table"), std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text(dir / "shelf.csv"), "Honey,jar,18,6.30\nRice,bag,15,1.95\nButter,pack,10,2.10\n");
}

// A slight tilt puts the end of one line at the height of the next: a tilted photo is read
// upright, to the same CSV as the straight one.
TEST(ExtractDocuments, TiltedPhotosReadAsStraightOnes) {
    TempHome home;
    TestApp t;
    TempDir dir;
    struct Case {
        const char* name;
        FixturePage page;
        const char* mode;
        const char* expected;  // a line the CSV must hold
        std::vector<double> tilts;
    };
    // A short receipt: a dozen words, too few lines for the page's tilt to be plain, and each
    // value far to the right of its label.
    FixturePage bakery{612, 792, {{"Corner Bakery", 60, 80, 16}, {"Receipt 20240312", 60, 120}, {"Bread", 60, 170},
                                  {"4.20", 300, 170}, {"Coffee", 60, 200}, {"16.30", 300, 200}, {"Subtotal", 60, 250},
                                  {"20.50", 300, 250}, {"Tax", 60, 280}, {"1.34", 300, 280}, {"Total EUR", 60, 310},
                                  {"21.84", 300, 310}}};
    const Case cases[] = {
        {"receipt", euro_receipt()[0], "receipts", "Cafe Sonne GmbH,2024-03-12,7.10,1.13,EUR,2024-0815", {1.5}},
        {"statement", statement_pages()[0], "statement", "2024-03-04,Miete Wohnung Dauerauftrag Vermieter,-850.00,150.00", {1.5}},
        {"short receipt", bakery, "receipts", "Corner Bakery,,21.84,1.34,EUR,20240312", {2, 4, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> tilts{0};
        tilts.insert(tilts.end(), c.tilts.begin(), c.tilts.end());
        std::string straight;
        for (double tilt : tilts) {
            SCOPED_TRACE(tilt);
            auto folder = dir / c.name / std::to_string(tilt);
            fs::create_directories(folder);
            write_photo_png(folder / "photo.png", c.page, tilt);
            auto result = t.call("extract_data", extract_args({folder / "photo.png"}, c.mode), std::chrono::minutes(2));
            ASSERT_TRUE(result) << result.error().message;
            auto csv = read_text((*result)["file"].get<std::string>());
            if (tilt == 0) {
                straight = csv;
                EXPECT_NE(csv.find(c.expected), std::string::npos) << csv;
            } else {
                EXPECT_EQ(csv, straight);
            }
        }
    }
}

TEST(ExtractDocuments, ReceiptsAndTheirScans) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_text_pdf(dir / "sonne.pdf", euro_receipt());
    write_text_pdf(dir / "market.pdf", dollar_receipt());
    const std::string header = "File,Vendor,Date,Total,Tax,Currency,Number\n";
    const std::string sonne = "sonne.pdf,Cafe Sonne GmbH,2024-03-12,7.10,1.13,EUR,2024-0815\n";
    const std::string market = "market.pdf,Corner Market,2024-03-05,15.70,1.20,USD,48213\n";

    auto both = t.call("extract_data", extract_args({dir / "sonne.pdf", dir / "market.pdf"}, "receipts"));
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ((*both)["file"], (dir / "receipts.csv").string());
    EXPECT_EQ((*both)["mode"], "receipts");
    EXPECT_EQ((*both)["rows"], 2);
    EXPECT_EQ((*both)["note"], "2 documents, totals add up to 22.80");
    EXPECT_EQ(read_text(dir / "receipts.csv"), header + sonne + market);

    auto one = t.call("extract_data", extract_args({dir / "market.pdf"}, "fields"));
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ((*one)["file"], (dir / "market fields.csv").string());
    EXPECT_EQ((*one)["mode"], "fields");

    // The same receipts scanned, into an output folder that does not exist yet.
    fs::create_directories(dir / "scans");
    scan_of(dir / "sonne.pdf", dir / "scans" / "sonne.pdf", 1);
    scan_of(dir / "market.pdf", dir / "scans" / "market.pdf", 1);
    auto scanned = t.call("extract_data", extract_args({dir / "scans" / "sonne.pdf", dir / "scans" / "market.pdf"}, "receipts",
                                                  dir / "csv" / "march"),
                          std::chrono::minutes(3));
    ASSERT_TRUE(scanned) << scanned.error().message;
    EXPECT_EQ((*scanned)["file"], (dir / "csv" / "march" / "receipts.csv").string());
    EXPECT_EQ(read_text(dir / "csv" / "march" / "receipts.csv"), header + sonne + market);
}

TEST(ExtractDocuments, StatementAndItsScan) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto statement = dir / "konto.pdf";
    write_text_pdf(statement, statement_pages());
    auto result = t.call("extract_data", extract_args({statement}, "statement"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["rows"], 4);
    EXPECT_EQ((*result)["header"], Json({"Date", "Description", "Amount", "Balance"}));
    EXPECT_EQ((*result)["preview"].size(), 4u);
    EXPECT_EQ((*result)["note"], "4 transactions, movements sum to 1504.10");
    EXPECT_EQ(read_text(dir / "konto.csv"), kStatementCsv);

    fs::create_directories(dir / "scans");
    scan_of(statement, dir / "scans" / "konto.pdf", 2);
    auto scanned = t.call("extract_data", extract_args({dir / "scans" / "konto.pdf"}, "statement"), std::chrono::minutes(3));
    ASSERT_TRUE(scanned) << scanned.error().message;
    EXPECT_EQ(read_text(dir / "scans" / "konto.csv"), kStatementCsv);

    // The price table has amounts but no dated lines.
    write_text_pdf(dir / "prices.pdf", price_pages());
    auto prices = t.call("extract_data", extract_args({dir / "prices.pdf"}, "statement"));
    ASSERT_FALSE(prices);
    EXPECT_EQ(prices.error().message, "no dated lines with amounts were found; is this a bank statement?");
    EXPECT_FALSE(fs::exists(dir / "prices.csv"));

    // A manual: numbered sections look like dates of this year, and none of its lines is a booking.
    std::vector<std::vector<Cell>> manual{{{50, "4 Installing"}},
                                          {{50, "4.1"}, {90, "Windows Support"}},
                                          {{50, "The installer needs 200 MB of free space."}},
                                          {{50, "4.2"}, {90, "Linux Support"}},
                                          {{50, "10.3"}, {90, "Opening balance 1.000,00"}}};
    write_text_pdf(dir / "manual.pdf", {page_of(manual)});
    auto manual_result = t.call("extract_data", extract_args({dir / "manual.pdf"}, "statement"));
    ASSERT_FALSE(manual_result) << manual_result->dump();
    EXPECT_TRUE(manual_result.error().is(ErrorKind::not_found));
    EXPECT_EQ(manual_result.error().message, "no dated lines with amounts were found; is this a bank statement?");
    EXPECT_FALSE(fs::exists(dir / "manual.csv"));
}

TEST(ExtractDocuments, LongTablesPreviewTwelveRowsAsWritten) {
    TempHome home;
    TestApp t;
    TempDir dir;
    FixturePage page;
    for (int i = 0; i < 30; ++i) {
        double y = 40 + 24 * i;
        page.texts.push_back({i == 0 ? "=SUM(A1)" : "Row " + std::to_string(i), 60, y, 12});
        page.texts.push_back({i == 0 ? "-850.00" : std::to_string(i) + ",50", 360, y, 12});
    }
    write_text_pdf(dir / "scan.2024.pdf", {page});
    auto result = t.call("extract_data", extract_args({dir / "scan.2024.pdf"}, ""));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["file"], (dir / "scan.2024.csv").string());
    EXPECT_EQ((*result)["rows"], 30);
    ASSERT_EQ((*result)["preview"].size(), 12u);
    // A cell that a spreadsheet would run gets its apostrophe in the file and in the preview alike.
    EXPECT_EQ((*result)["preview"][0], Json({"'=SUM(A1)", "-850.00"}));
    EXPECT_EQ((*result)["preview"][11], Json({"Row 11", "11,50"}));
    auto csv = read_text(dir / "scan.2024.csv");
    EXPECT_TRUE(csv.starts_with("'=SUM(A1),-850.00\nRow 1,\"1,50\"\n")) << csv;
    EXPECT_TRUE(csv.ends_with("Row 29,\"29,50\"\n")) << csv;

    // Names: a stem that is not valid UTF-8 gives "data", with the suffix after it.
    EXPECT_EQ(extract::csv_output_path(dir / "\xff\xfe.pdf", std::nullopt, " fields"), dir / "data fields.csv");
}

// A run reads at most 200 pages; the rows of the pages past them are missing, and the note says
// so (a document of exactly 200 pages is whole).
TEST(ExtractDocuments, TheNoteSaysWhereALongTableWasCut) {
    TempHome home;
    TestApp t;
    TempDir dir;
    struct Case {
        int pages;
        std::string note;
    };
    for (const auto& c : {Case{200, "600 rows × 2 columns"},
                          Case{304, "600 rows × 2 columns, cut short at the most one run reads: the first 200 of 304 pages"}}) {
        SCOPED_TRACE(c.pages);
        std::vector<FixturePage> pages;
        for (int p = 1; p <= c.pages; ++p) {
            std::vector<std::vector<Cell>> rows;
            for (int r = 1; r <= 3; ++r) rows.push_back({{60, "p" + std::to_string(p) + "r" + std::to_string(r)}, {300, std::to_string(r) + ".50"}});
            pages.push_back(page_of(rows));
        }
        auto input = dir / (std::to_string(c.pages) + ".pdf");
        write_text_pdf(input, pages);
        auto result = t.call("extract_data", extract_args({input}, "table"), std::chrono::minutes(2));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["rows"], 600);
        EXPECT_EQ((*result)["note"], c.note);
        auto csv = read_text((*result)["file"].get<std::string>());
        EXPECT_TRUE(csv.ends_with("p200r3,3.50\n")) << csv.substr(csv.size() - 40);
    }
}

TEST(ExtractDocuments, BadInputsWriteNothing) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_text(dir / "letter.docx", "not really");
    write_text(dir / "README", "no extension");
    write_text(dir / "blocker", "a file where a folder should be");
    write_text_pdf(dir / "blank.pdf", {FixturePage{}});
    write_text_pdf(dir / "ok.pdf", price_pages());
    // Too few words for a text layer, on a page far larger than the pixels read: drawn reduced and
    // read, it holds no statement.
    write_boxed_pdf(dir / "poster.pdf", RawBox{0, 0, 14400, 14400}, std::nullopt, "Poster", 100, 100);
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {extract_args({}, "table"), "nothing to extract from"},
        {extract_args({dir / "gone.pdf"}, "table"), (dir / "gone.pdf").string() + " does not exist"},
        {extract_args({dir / "letter.docx"}, "table"), "'docx' files cannot be read for tables; use a PDF, a scan or a photo"},
        {extract_args({dir / "README"}, "receipts"), "'' files cannot be read for tables; use a PDF, a scan or a photo"},
        {extract_args({dir / "blank.pdf"}, "table"), "no text was found on those pages"},
        {extract_args({dir / "ok.pdf", dir / "gone.pdf"}, "receipts"), (dir / "gone.pdf").string() + " does not exist"},
        {extract_args({dir / "poster.pdf"}, "statement"),
         "no dated lines with amounts were found; is this a bank statement?"},
        {extract_args({dir / "ok.pdf"}, "table", dir / "blocker" / "out"),
         "cannot write into " + (dir / "blocker" / "out").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        auto result = t.call("extract_data", c.args);
        ASSERT_FALSE(result) << c.args.dump();
        EXPECT_EQ(result.error().message, c.error);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".csv") << entry.path();
    EXPECT_EQ(scratch_pictures(), std::vector<std::string>{});  // no page picture is left behind
    auto missing = t.call("extract_data", Json{{"inputs", Json::array()}});
    EXPECT_FALSE(missing);
}

TEST(ExtractDocuments, TablePrintedSideways) {
    // A landscape table printed on a portrait sheet: its text runs up the page, which is not
    // turned. Its rows are read as rows, as on the upright table.
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::vector<std::vector<std::string>> rows{
        {"Item", "Qty", "Price", "Total"}, {"Widget", "2", "1.50", "3.00"}, {"Gadget", "3", "2.50", "7.50"},
        {"Sprocket", "4", "3.50", "14.00"}, {"Bracket", "5", "4.50", "22.50"}};
    std::string csv;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) csv += (c ? "," : "") + row[c];
        csv += "\n";
    }
    write_sideways_table(dir / "landscape.pdf", rows);
    auto result = t.call("extract_data", extract_args({dir / "landscape.pdf"}, "table"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["rows"], 5);
    EXPECT_EQ(read_text(dir / "landscape.csv"), csv);

    // The same table on a page turned by /Rotate, its text upright on the displayed page.
    rotate_pdf(dir / "landscape.pdf", dir / "turned.pdf", 90);
    auto turned = t.call("extract_data", extract_args({dir / "turned.pdf"}, "table"));
    ASSERT_TRUE(turned) << turned.error().message;
    EXPECT_EQ(read_text(dir / "turned.csv"), csv);
}

namespace {

// Pages drawn by cairo as text, each through `draw` (which is handed the page): for content
// drawn turned, or text of two directions on one page.
void write_drawn_pdf(const fs::path& path, const std::vector<FixturePage>& pages,
                     const std::function<void(cairo_t*, const FixturePage&)>& draw) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_save(cr);
        draw(cr, page);
        cairo_restore(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

// Content drawn upside down on an upright page (no /Rotate).
void draw_upside_down(cairo_t* cr, const FixturePage& page) {
    cairo_translate(cr, page.width, page.height);
    cairo_rotate(cr, M_PI);
    draw_texts(cr, page, 1);
}

// `texts` running up the page, their lines' start at `bottom`, the first line's top at `left`.
void draw_upwards(cairo_t* cr, const FixturePage& texts, double left, double bottom) {
    cairo_save(cr);
    cairo_translate(cr, left, bottom);
    cairo_rotate(cr, -M_PI / 2);
    draw_texts(cr, texts, 1);
    cairo_restore(cr);
}

// An amount in cents as a German statement prints it: 1.234,56 and -45,90.
std::string german_amount(long cents) {
    std::string digits = std::to_string(std::labs(cents) / 100);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ".");
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, ",%02ld", std::labs(cents) % 100);
    return (cents < 0 ? "-" : "") + digits + fraction;
}
std::string csv_amount(long cents) {
    char out[32];
    std::snprintf(out, sizeof out, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100, std::labs(cents) % 100);
    return out;
}

// A picture turned clockwise, grown to hold all of it (a quarter turn swaps its sides).
void turn_picture(const fs::path& in, const fs::path& out, int degrees, int ppi = 200) {
    auto run = run_program({"convert", in.string(), "-rotate", std::to_string(degrees), "-units", "PixelsPerInch",
                            "-density", std::to_string(ppi), out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

// A scanned page whose picture lies turned in it (the page itself is not turned): the page drawn
// at 144 pixels per inch, the picture turned, and wrapped in a PDF page of the picture's size.
void turned_scan(const fs::path& text_pdf, const fs::path& scan, int degrees) {
    auto upright = scan.parent_path() / "upright.png", turned = scan.parent_path() / "turned.png";
    auto render = run_program({(build_dir() / "trellick").string(), "pdf-render", text_pdf.string(), "--out", upright.string(),
                               "--scale", "2"});
    ASSERT_EQ(render.exit_code, 0) << render.out << render.err;
    turn_picture(upright, turned, degrees, 144);
    auto wrap = run_program({(build_dir() / "trellick").string(), "images-to-pdf", "--inputs", turned.string(), "--out", scan.string()});
    ASSERT_EQ(wrap.exit_code, 0) << wrap.out << wrap.err;
    fs::remove(upright);
    fs::remove(turned);
}

// How a page reaches extraction: a photo turned by a quarter turn (90, 180, 270) or tilted by a
// few degrees, or a scanned PDF page whose picture is turned.
struct Pose {
    bool scan;
    double degrees;
};

// Each pose of the page gives the same CSV as the upright page, whose CSV is `expected`.
void read_in_every_pose(TestApp& t, const fs::path& dir, const FixturePage& page, const std::string& mode,
                        const std::string& expected, const std::vector<Pose>& poses) {
    write_text_pdf(dir / "page.pdf", {page});
    for (const auto& pose : poses) {
        std::string name = (pose.scan ? "scan " : "photo ") + std::to_string(static_cast<int>(pose.degrees));
        SCOPED_TRACE(name);
        auto folder = dir / name;
        fs::create_directories(folder);
        fs::path input = folder / (pose.scan ? "doc.pdf" : "doc.png");
        bool quarter = std::fmod(pose.degrees, 90) == 0;
        if (pose.scan) {
            turned_scan(dir / "page.pdf", input, static_cast<int>(pose.degrees));
        } else if (quarter && pose.degrees != 0) {
            write_photo_png(folder / "upright.png", page);
            turn_picture(folder / "upright.png", input, static_cast<int>(pose.degrees));
            fs::remove(folder / "upright.png");
        } else {
            write_photo_png(input, page, pose.degrees);
        }
        auto result = t.call("extract_data", extract_args({input}, mode), std::chrono::minutes(2));
        ASSERT_TRUE(result) << result.error().message;
        auto csv = read_text((*result)["file"].get<std::string>());
        // The file's own name is the first cell of a fields row.
        std::string want = expected;
        text::replace_all(want, "{file}", input.filename().string());
        EXPECT_EQ(csv, want);
    }
}

}  // namespace

// Receipts and statements whose pages are turned (by /Rotate, or drawn turned), or that hold text
// of two directions, read as the upright ones; a booking whose balance could not be read is kept.
TEST(ExtractDocuments, TurnedAndMixedPagesReadAsUpright) {
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::string receipt_csv = "File,Vendor,Date,Total,Tax,Currency,Number\n"
                                    "sonne.pdf,Cafe Sonne GmbH,2024-03-12,7.10,1.13,EUR,2024-0815\n";

    // A booking table of 14 rows printed sideways below an upright heading.
    FixturePage table;
    std::string table_csv = "Date,Description,Amount,Balance\n";
    long balance = 120000, sum = 0;
    table.texts = {{"Datum", 0, 0, kSize}, {"Buchungstext", 110, 0, kSize}, {"Betrag", 330, 0, kSize}, {"Saldo", 450, 0, kSize}};
    const char* payees[] = {"Miete", "Strom", "Gehalt", "Supermarkt", "Apotheke", "Tankstelle", "Versicherung"};
    for (int i = 0; i < 14; ++i) {
        long cents = i % 3 == 2 ? 31550 + 100 * i : -(4590 + 1234 * i);
        balance += cents, sum += cents;
        char date[16];
        std::snprintf(date, sizeof date, "%02d.03.2024", i + 1);
        double y = 24.0 * (i + 1);
        table.texts.push_back({date, 0, y, kSize});
        table.texts.push_back({payees[i % 7], 110, y, kSize});
        table.texts.push_back({german_amount(cents), 330, y, kSize});
        table.texts.push_back({german_amount(balance), 450, y, kSize});
        char day[3];
        std::snprintf(day, sizeof day, "%02d", i + 1);
        table_csv += std::string("2024-03-") + day + "," + payees[i % 7] + "," + csv_amount(cents) + "," + csv_amount(balance) + "\n";
    }
    auto heading_above_table = [&](cairo_t* cr, const FixturePage&) {
        draw_texts(cr, FixturePage{612, 792, {{"Kontoauszug Nr. 7", 60, 40, kSize}, {"Girokonto 1234567", 60, 70, kSize}}}, 1);
        draw_upwards(cr, table, 80, 760);
    };
    // A form number printed up the left margin, beside the lines of the page.
    auto margin_line = [](cairo_t* cr, const FixturePage& page) {
        draw_texts(cr, page, 1);
        draw_upwards(cr, FixturePage{612, 792, {{"Form NB-2291 Druckerei Muster Berlin", 0, 0, 10}}}, 24, 330);
    };

    // A statement whose one balance the reader could not make out.
    auto misread = statement_pages();
    misread[0].texts.push_back({"07.03.2024", 50, 402, kSize});
    misread[0].texts.push_back({"Stadtwerke Strom", 170, 402, kSize});
    misread[0].texts.push_back({"-45,00", 400, 402, kSize});
    misread[0].texts.push_back({"2;,953:.55", 500, 402, kSize});
    std::string misread_csv = kStatementCsv;
    misread_csv.insert(misread_csv.find("2024-03-11"), "2024-03-07,\"Stadtwerke Strom -45,00 2;,953:.55\",,\n");

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;  // the file, named as the upright one
        const char* mode;
        std::string csv, note;
    };
    auto text_pdf = [](std::vector<FixturePage> pages) { return [pages](const fs::path& p) { write_text_pdf(p, pages); }; };
    auto turned = [](std::vector<FixturePage> pages, int degrees) {
        return [pages, degrees](const fs::path& p) {
            write_text_pdf(p.string() + ".upright.pdf", pages);
            rotate_pdf(p.string() + ".upright.pdf", p, degrees);
        };
    };
    auto drawn = [](std::vector<FixturePage> pages, std::function<void(cairo_t*, const FixturePage&)> draw) {
        return [pages, draw](const fs::path& p) { write_drawn_pdf(p, pages, draw); };
    };
    const std::string statement_note = "4 transactions, movements sum to 1504.10";
    std::vector<Case> cases;
    cases.push_back({"statement", text_pdf(statement_pages()), "statement", kStatementCsv, statement_note});
    cases.push_back({"receipt", text_pdf(euro_receipt()), "fields", receipt_csv, "1 document, totals add up to 7.10"});
    for (int degrees : {90, 180, 270}) {
        auto turn = " turned " + std::to_string(degrees);
        cases.push_back({"statement" + turn, turned(statement_pages(), degrees), "statement", kStatementCsv, statement_note});
        cases.push_back({"receipt" + turn, turned(euro_receipt(), degrees), "fields", receipt_csv, ""});
    }
    cases.push_back({"statement drawn upside down", drawn(statement_pages(), draw_upside_down), "statement", kStatementCsv, statement_note});
    cases.push_back({"receipt drawn upside down", drawn(euro_receipt(), draw_upside_down), "fields", receipt_csv, ""});
    cases.push_back({"statement with a margin line", drawn(statement_pages(), margin_line), "statement", kStatementCsv, statement_note});
    cases.push_back({"receipt with a margin line", drawn(euro_receipt(), margin_line), "fields", receipt_csv, ""});
    cases.push_back({"heading above a sideways table", drawn({FixturePage{}}, heading_above_table), "statement", table_csv,
                     "14 transactions, movements sum to " + csv_amount(sum)});
    cases.push_back({"statement with a misread balance", text_pdf(misread), "statement", misread_csv,
                     "5 transactions, movements sum to 1504.10; 1 without amount or balance (row 4)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = dir / c.name;
        fs::create_directories(folder);
        auto input = folder / (std::string(c.mode) == "fields" ? "sonne.pdf" : "konto.pdf");
        c.write(input);
        auto result = t.call("extract_data", extract_args({input}, c.mode));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(read_text((*result)["file"].get<std::string>()), c.csv);
        if (!c.note.empty()) { EXPECT_EQ((*result)["note"], c.note); }
    }
}

// A receipt photographed or scanned on its side or upside down, or photographed at a tilt, is
// read as the upright one: the words' boxes come from the upright, level page, so lines neither
// come as letter soup nor merge with their neighbours. A page tilted past what can be levelled
// is refused, never read as wrong money.
TEST(ExtractDocuments, TurnedAndTiltedReceiptsReadUpright) {
    TempHome home;
    TestApp t;
    TempDir dir;
    FixturePage receipt = page_of({{{50, "GREENLEAF MARKET"}},
                                   {{50, "12 Harbour Road"}},
                                   {{50, "Receipt #58231"}},
                                   {{50, "Date 14.03.2024"}},
                                   {{50, "Apples"}, {260, "4.20"}},
                                   {{50, "Green tea"}, {260, "12.90"}},
                                   {{50, "Bread"}, {260, "2.34"}},
                                   {{50, "Subtotal"}, {260, "19.44"}},
                                   {{50, "VAT 20%"}, {260, "3.89"}},
                                   {{50, "Total EUR"}, {260, "23.33"}}},
                                  60, 30);
    receipt.width = 400, receipt.height = 480;
    const std::string expected =
        "File,Vendor,Date,Total,Tax,Currency,Number\n{file},GREENLEAF MARKET,2024-03-14,23.33,3.89,EUR,58231\n";
    read_in_every_pose(t, dir.path(), receipt, "fields", expected,
                       {{false, 0}, {false, 90}, {false, 180}, {false, 270}, {false, 3}, {false, -3}, {false, 7},
                        {false, -7}, {false, 10}, {false, -10}, {true, 90}, {true, 180}, {true, 270}});

    // Half-way between two quarter turns, neither the quarter turn nor the tilt can be told.
    write_photo_png(dir / "upright.png", receipt);
    turn_picture(dir / "upright.png", dir / "askew.png", 45);
    auto askew = t.call("extract_data", extract_args({dir / "askew.png"}, "fields"), std::chrono::minutes(2));
    ASSERT_FALSE(askew) << askew->dump();
    EXPECT_TRUE(askew.error().is(ErrorKind::invalid_input));
    EXPECT_EQ(askew.error().message,
              "askew.png could not be read: the page is turned or tilted so far that its lines cannot be told apart; stand it upright and "
              "level, and try again");
    EXPECT_FALSE(fs::exists(dir / "askew fields.csv"));
    // In a batch, the picture that stops it is named.
    auto batch = t.call("extract_data", extract_args({dir / "upright.png", dir / "askew.png"}, "receipts"), std::chrono::minutes(2));
    ASSERT_FALSE(batch) << batch->dump();
    EXPECT_TRUE(batch.error().is(ErrorKind::invalid_input));
    EXPECT_TRUE(batch.error().message.starts_with("askew.png could not be read: the page is turned")) << batch.error().message;
    EXPECT_FALSE(fs::exists(dir / "receipts.csv"));
    // A scan none of whose pages can be read names its page and file alike.
    auto join = run_program({(build_dir() / "trellick").string(), "images-to-pdf", "--inputs", (dir / "askew.png").string(),
                             "--out", (dir / "askew.pdf").string()});
    ASSERT_EQ(join.exit_code, 0) << join.out << join.err;
    auto scan = t.call("extract_data", extract_args({dir / "upright.png", dir / "askew.pdf"}, "statement"), std::chrono::minutes(2));
    ASSERT_FALSE(scan) << scan->dump();
    EXPECT_TRUE(scan.error().message.starts_with("page 1 of askew.pdf could not be read: the page is turned")) << scan.error().message;
}

// A statement's bookings, likewise: none lost, none invented from a neighbouring line's amounts.
TEST(ExtractDocuments, TurnedAndTiltedStatementsReadUpright) {
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::string expected =
        "Date,Description,Amount,Balance\n"
        "2024-03-01,Anfangssaldo,,1000.00\n"
        "2024-03-04,Miete Wohnung Dauerauftrag Vermieter,-850.00,150.00\n"
        "2024-03-06,Gehalt Firma Lohn Maerz,2400.00,2550.00\n";
    read_in_every_pose(t, dir.path(), statement_pages()[0], "statement", expected,
                       {{false, 0}, {false, 90}, {false, 180}, {false, 270}, {false, 7}, {false, -7}, {false, 10},
                        {true, 90}, {true, 180}});
}

namespace {

// A scanned statement drawn by ImageMagick at `ppi` pixels per inch, its page 8.5 by 11 inches;
// `margin` puts a reference line running up the page beside the rows, on the "left" or "right".
// With `signs_lost` the debits but the rent read without their minus sign, as a faint scan loses it.
void write_scanned_statement(const fs::path& path, const std::string& margin, int ppi, bool signs_lost) {
    auto px = [ppi](double at200) { return std::to_string(static_cast<int>(std::lround(at200 * ppi / 200))); };
    auto at = [&](double x, double y) { return "+" + px(x) + "+" + px(y); };
    std::vector<std::string> argv{"convert", "-size", px(1700) + "x" + px(2200), "xc:white", "-font", "DejaVu-Sans",
                                  "-pointsize", px(30), "-fill", "black",
                                  "-annotate", at(120, 200), "Northfield Bank  Current account statement"};
    auto cell = [&](double x, double y, const std::string& text) {
        for (const auto& a : {std::string("-annotate"), at(x, y), text}) argv.push_back(a);
    };
    cell(120, 300, "Date"), cell(420, 300, "Details"), cell(1000, 300, "Amount"), cell(1250, 300, "Balance");
    const std::array<std::array<std::string, 4>, 8> rows{{{"03.11.2026", "Opening balance", "", "2,764.30"},
                                                          {"05.11.2026", "Grocer Stores Leeds", "-62.18", "2,702.12"},
                                                          {"09.11.2026", "Salary Ashby Ltd", "1,850.00", "4,552.12"},
                                                          {"12.11.2026", "Rent Kings Road", "-975.00", "3,577.12"},
                                                          {"16.11.2026", "Water Board", "-41.27", "3,535.85"},
                                                          {"21.11.2026", "Refund Parcel Co", "19.99", "3,555.84"},
                                                          {"24.11.2026", "Fuel Station A61", "-58.40", "3,497.44"},
                                                          {"28.11.2026", "Book Shop Ripon", "-12.78", "3,484.66"}}};
    double y = 300;
    for (auto row : rows) {
        y += 80;
        if (signs_lost && row[2].starts_with("-") && row[1] != "Rent Kings Road") row[2].erase(0, 1);
        cell(120, y, row[0]), cell(420, y, row[1]), cell(1250, y, row[3]);
        if (!row[2].empty()) cell(1000, y, row[2]);
    }
    if (!margin.empty()) {
        for (const auto& a : {std::string("-pointsize"), px(24), std::string("-annotate"),
                              "270x270" + at(margin == "left" ? 70 : 1560, 1100), std::string("Ref NB-4471 printed 01.12.2026 page 1")})
            argv.push_back(a);
    }
    for (const auto& a : {std::string("-units"), std::string("PixelsPerInch"), std::string("-density"), std::to_string(ppi), path.string()})
        argv.push_back(a);
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace

// A line beside a statement's rows in another direction (a reference up the margin of a scan, a
// dated note down the margin of a text PDF) neither ends a booking line nor makes one; debits
// whose minus was lost take it from the running balances.
TEST(ExtractDocuments, MarginLinesAndBalancesThatCheckTheAmounts) {
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::string scanned_csv =
        "Date,Description,Amount,Balance\n"
        "2026-11-03,Opening balance,,2764.30\n"
        "2026-11-05,Grocer Stores Leeds,-62.18,2702.12\n"
        "2026-11-09,Salary Ashby Ltd,1850.00,4552.12\n"
        "2026-11-12,Rent Kings Road,-975.00,3577.12\n"
        "2026-11-16,Water Board,-41.27,3535.85\n"
        "2026-11-21,Refund Parcel Co,19.99,3555.84\n"
        "2026-11-24,Fuel Station A61,-58.40,3497.44\n"
        "2026-11-28,Book Shop Ripon,-12.78,3484.66\n";

    // A dated correction running down the margin of a text PDF, beside the bookings.
    FixturePage bookings = page_of({{{50, "Datum"}, {170, "Buchungstext"}, {400, "Betrag"}, {480, "Saldo"}},
                                    {{50, "02.11.2026"}, {170, "Baeckerei Sonnenweg"}, {400, "-7,40"}, {480, "512,60"}},
                                    {{50, "04.11.2026"}, {170, "Erstattung Porto"}, {400, "3,15"}, {480, "515,75"}},
                                    {{50, "09.11.2026"}, {170, "Stadtbibliothek"}, {400, "-12,00"}, {480, "503,75"}}});
    auto margin_note = [](cairo_t* cr, const FixturePage& page) {
        draw_texts(cr, page, 1);
        cairo_save(cr);
        cairo_translate(cr, 585, 50);
        cairo_rotate(cr, M_PI / 2);
        draw_texts(cr, FixturePage{612, 792, {{"30.11.2026 Korrektur 99,99 siehe Anlage", 0, 0, 11}}}, 1);
        cairo_restore(cr);
    };

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> write;
        std::string csv, note;
        Json disagreeing;  // null when the answer has no such member
    };
    auto scan = [](std::string margin, int ppi, bool signs_lost) {
        return [=](const fs::path& p) { write_scanned_statement(p, margin, ppi, signs_lost); };
    };
    const std::string plain_note = "8 transactions, movements sum to 720.36";
    const Case cases[] = {
        {"upright scan", scan("", 200, false), scanned_csv, plain_note, nullptr},
        {"scan with a line in the right margin", scan("right", 200, false), scanned_csv, plain_note, nullptr},
        {"scan with a line in the left margin", scan("left", 200, false), scanned_csv, plain_note, nullptr},
        // The balances fall by the debits: that proves the minus each lost.
        {"100-dpi scan whose debits lost their minus", scan("", 100, true), scanned_csv, plain_note, nullptr},
        {"text PDF with a dated note down the margin",
         [&](const fs::path& p) { write_drawn_pdf(p, {bookings}, margin_note); },
         "Date,Description,Amount,Balance\n2026-11-02,Baeckerei Sonnenweg,-7.40,512.60\n"
         "2026-11-04,Erstattung Porto,3.15,515.75\n2026-11-09,Stadtbibliothek,-12.00,503.75\n",
         "3 transactions, movements sum to -16.25", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = dir / c.name;
        fs::create_directories(folder);
        auto input = folder / (c.name.find("PDF") != std::string::npos ? "konto.pdf" : "konto.png");
        c.write(input);
        auto result = t.call("extract_data", extract_args({input}, "statement"), std::chrono::minutes(2));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(read_text((*result)["file"].get<std::string>()), c.csv);
        EXPECT_EQ((*result)["note"], c.note);
        EXPECT_EQ(result->contains("disagreeing") ? (*result)["disagreeing"] : Json(), c.disagreeing);
    }
}

namespace {

// A picture of lines of text at 200 pixels per inch, one line each 70 pixels, drawn by
// ImageMagick: `lines` are (x, text); a text starting with "#" is drawn as a smudge no reader
// makes out. JPEG or PNG by the path's extension.
void write_picture(const fs::path& path, int width, const std::vector<std::vector<std::pair<int, std::string>>>& lines) {
    std::vector<std::string> argv{"convert", "-size", std::to_string(width) + "x" + std::to_string(160 + 70 * lines.size()),
                                  "xc:white", "-font", "DejaVu-Sans", "-pointsize", "30", "-fill", "black"};
    int y = 100;
    for (const auto& line : lines) {
        for (const auto& [x, text] : line) {
            if (text.starts_with("#")) {
                auto box = std::to_string(x) + "," + std::to_string(y - 28) + " " + std::to_string(x + 190) + "," + std::to_string(y + 4);
                for (const auto& a : {std::string("-fill"), std::string("gray35"), std::string("-draw"), "rectangle " + box,
                                      std::string("-fill"), std::string("black")})
                    argv.push_back(a);
                continue;
            }
            for (const auto& a : {std::string("-annotate"), "+" + std::to_string(x) + "+" + std::to_string(y), text}) argv.push_back(a);
        }
        y += 70;
    }
    for (const auto& a : {std::string("-units"), std::string("PixelsPerInch"), std::string("-density"), std::string("200"),
                          std::string("-quality"), std::string("92"), path.string()})
        argv.push_back(a);
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace

// Photographed receipts: the shop's street ("Marktstraße 7") is no date, and the cash handed over
// ("Gegeben BAR 20,00") or given back is never the total; without a total line the answer says
// the total is a guess.
TEST(ExtractDocuments, ReceiptsNeverTakeTheStreetOrTheCash) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto receipt = [](bool with_total) {
        std::vector<std::vector<std::pair<int, std::string>>> lines{
            {{60, "Baeckerei Korn"}}, {{60, "Marktstraße 7"}}, {{60, "10115 Berlin"}}, {{60, "Datum: 14.02.2026"}},
            {{60, "Brot"}, {560, "3,20"}}, {{60, "Kuchen"}, {560, "13,45"}}};
        if (with_total) lines.push_back({{60, "SUMME"}, {560, "16,65"}});
        lines.push_back({{60, "Gegeben BAR"}, {560, "20,00"}});
        lines.push_back({{60, "Rückgeld"}, {560, "3,35"}});
        return lines;
    };
    write_picture(dir / "korn.png", 800, receipt(true));
    write_picture(dir / "huber.jpg", 800, receipt(false));
    auto result = t.call("extract_data", extract_args({dir / "korn.png", dir / "huber.jpg"}, "receipts"), std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text(dir / "receipts.csv"), "File,Vendor,Date,Total,Tax,Currency,Number\n"
                                               "korn.png,Baeckerei Korn,2026-02-14,16.65,,,\n"
                                               "huber.jpg,Baeckerei Korn,2026-02-14,13.45,,,\n");
    EXPECT_EQ((*result)["note"], "2 documents, totals add up to 30.10; 1 total is a guess: no total line was read");
    EXPECT_EQ((*result)["guessed"], Json::array({2}));
}

// Receipts photographed clean: an address with a month word dates nothing, a change line spelt
// as recognition spells it is no total, a tax that fits no net stays empty, and a postcode read
// as "$0331" does not make a euro receipt a dollar one.
TEST(ExtractDocuments, ReceiptsGiveNoWrongFieldAsSure) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_picture(dir / "corner.png", 800,
                  {{{60, "Corner Shop"}}, {{60, "12 March Lane"}}, {{60, "Coffee"}, {560, "3.50"}}, {{60, "Cake"}, {560, "4.20"}},
                   {{60, "Total"}, {560, "7.70"}}});
    write_picture(dir / "maier.png", 800,
                  {{{60, "Feinkost Maier"}}, {{60, "Marienplatz 1"}}, {{60, "$0331 München"}}, {{60, "Brot"}, {560, "3,20"}},
                   {{60, "MwSt 7%"}, {560, "0,21"}}, {{60, "Summe"}, {560, "3,20 EUR"}}});
    write_picture(dir / "korn.jpg", 800,
                  {{{60, "Baeckerei Korn"}}, {{60, "Torte"}, {560, "15,75"}}, {{60, "MwSt 7%"}, {560, "14,72"}},
                   {{60, "Gegeben BAR"}, {560, "50,00"}}, {{60, "Riickgeld"}, {560, "34,25"}}});
    auto result = t.call("extract_data", extract_args({dir / "corner.png", dir / "maier.png", dir / "korn.jpg"}, "receipts"),
                         std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text(dir / "receipts.csv"), "File,Vendor,Date,Total,Tax,Currency,Number\n"
                                               "corner.png,Corner Shop,,7.70,,,\n"
                                               "maier.png,Feinkost Maier,,3.20,0.21,EUR,\n"
                                               "korn.jpg,Baeckerei Korn,,15.75,,,\n");
    EXPECT_EQ((*result)["guessed"], Json::array({3}));
}

// A photographed statement: a stray mark before a date, a day misread past 31, a margin's
// letters at the ends of booking lines, and a first booking whose minus sign is lost, which
// only the opening balance can tell, and so proves. Every booking comes back; the date not read
// is named.
TEST(ExtractDocuments, EveryBookingOfAPhotographedStatementAccountedFor) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_picture(dir / "konto.jpg", 1500,
                  {{{100, "Date"}, {400, "Details"}, {900, "Amount"}, {1200, "Balance"}},
                   {{400, "Opening balance"}, {1200, "1,000.00"}},
                   {{40, "i"}, {100, "05.02.2026"}, {400, "Bakery Korn"}, {900, "78.40"}, {1200, "921.60"}},
                   {{100, "78,02.2026"}, {400, "Pharmacy"}, {900, "-20.00"}, {1200, "901.60"}},
                   {{100, "09.02.2026"}, {400, "Salary"}, {900, "1,000.00"}, {1200, "1,901.60"}, {1450, "Se"}},
                   {{100, "10.02.2026"}, {400, "Rent"}, {900, "-500.00"}, {1200, "1,401.60"}, {1450, "ite"}},
                   {{400, "Closing balance"}, {1200, "1,401.60"}}});
    auto result = t.call("extract_data", extract_args({dir / "konto.jpg"}, "statement"), std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text((*result)["file"].get<std::string>()), "Date,Description,Amount,Balance\n"
                                                               "2026-02-05,Bakery Korn,-78.40,921.60\n"
                                                               ",Pharmacy,-20.00,901.60\n"
                                                               "2026-02-09,Salary,1000.00,1901.60\n"
                                                               "2026-02-10,Rent,-500.00,1401.60\n");
    EXPECT_EQ((*result)["note"], "4 transactions, movements sum to 401.60; 1 date not read (row 2)");
    EXPECT_FALSE(result->contains("disagreeing")) << result->dump();
    EXPECT_EQ((*result)["unread"], Json::array({2}));
}

// A statement scanned as a JPEG at 200 dpi: one row's figures are smudged, the next balance is
// printed wrong, and the closing balance below contradicts it. The unread row and the balance
// are both named, never passed as plain success.
TEST(ExtractDocuments, AnUnreadRowAndAClosingBalanceThatContradicts) {
    TempHome home;
    TestApp t;
    TempDir dir;
    std::vector<std::vector<std::pair<int, std::string>>> lines{
        {{100, "Date"}, {400, "Details"}, {900, "Amount"}, {1200, "Balance"}},
        {{100, "01.03.2026"}, {400, "Opening balance"}, {1200, "1,000.00"}},
        {{100, "03.03.2026"}, {400, "Grocer Leeds"}, {900, "-46.45"}, {1200, "953.55"}},
        {{100, "05.03.2026"}, {400, "Salary Ashby"}, {900, "#"}, {1200, "#"}},
        {{100, "07.03.2026"}, {400, "Book Shop"}, {900, "-12.00"}, {1200, "4,053.55"}},
        {{400, "Closing balance"}, {1200, "2,053.55"}}};
    write_picture(dir / "konto.jpg", 1500, lines);
    auto result = t.call("extract_data", extract_args({dir / "konto.jpg"}, "statement"), std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    // What the reader makes of the smudge joins the description; the row has no figures.
    const auto& preview = (*result)["preview"];
    ASSERT_EQ(preview.size(), 4u) << preview;
    EXPECT_EQ(preview[0], Json({"2026-03-01", "Opening balance", "", "1000.00"}));
    EXPECT_EQ(preview[1], Json({"2026-03-03", "Grocer Leeds", "-46.45", "953.55"}));
    EXPECT_EQ(preview[2][0], "2026-03-05");
    EXPECT_TRUE(preview[2][1].get<std::string>().starts_with("Salary Ashby")) << preview[2];
    EXPECT_EQ(preview[2][2], "");
    EXPECT_EQ(preview[2][3], "");
    EXPECT_EQ(preview[3], Json({"2026-03-07", "Book Shop", "-12.00", "4053.55"}));
    EXPECT_EQ((*result)["note"], "4 transactions, movements sum to -58.45; 1 without amount or balance (row 3); 1 balance "
                                 "disagrees with the statement's balance line");
    EXPECT_EQ((*result)["unread"], Json::array({3}));
    EXPECT_EQ((*result)["disagreeing"], Json::array({4}));
}

// A line up the margin of a text PDF is read whole, after the page's own lines, as the words of
// the page and its picture give it.
TEST(ExtractDocuments, AMarginLineReadWholeAsText) {
    TempHome home;
    TestApp t;
    TempDir dir;
    FixturePage page{612, 792, {{"Kontoauszug Nr. 7 vom 31.03.2026", 60, 60, kSize}, {"Girokonto 1234567 Anna Muster", 60, 100, kSize}}};
    write_drawn_pdf(dir / "margin.pdf", {page}, [](cairo_t* cr, const FixturePage& p) {
        draw_texts(cr, p, 1);
        draw_upwards(cr, FixturePage{612, 792, {{"Form NB-2291 Druckerei Muster Berlin", 0, 0, 10}}}, 24, 600);
    });
    auto opened = t.call("convert_document", {{"path", (dir / "margin.pdf").string()}});
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ((*opened)["markdown"], "# margin\n\nKontoauszug Nr. 7 vom 31.03.2026\nGirokonto 1234567 Anna Muster\n"
                                     "Form NB-2291 Druckerei Muster Berlin\n");
}

namespace {

struct Booking {
    std::string text;
    double out = 0, in = 0;  // one of them 0
    double printed = 0;      // the figure printed when it is not the amount the balance moved by
};

std::string english_money(double v) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    std::string plain(buffer), grouped;
    size_t integer = plain.find('.');
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i > 0 && i < integer && (integer - i) % 3 == 0 && plain[i - 1] != '-') grouped += ',';
        grouped += plain[i];
    }
    return grouped;
}

}  // namespace

// A two-page statement with separate "Paid out" and "Paid in" columns, the debits printed without
// a sign, the heading on the first page only, a storey number in a booking text and two figures
// printed wrong on the second page: every debit goes out, and the two rows past the preview are
// named by their rows in the file. As a text PDF and as its scan.
TEST(ExtractDocuments, PaidOutColumnsAndFlaggedRowsPastThePreview) {
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::vector<Booking> bookings{
        {"Coffee House", 4.20, 0},      {"Salary Ashby Ltd", 0, 1850.00}, {"Rent flat 3.OG", 725.00, 0},
        {"Grocer Leeds", 46.45, 0},     {"Gas and power", 61.30, 0},      {"Refund Otley", 0, 12.99},
        {"Book Shop", 12.00, 0},        {"Cinema Otley", 22.00, 0},       {"Chemist Ilkley", 18.35, 0},
        {"Bus pass", 54.00, 0},         {"Bakery Korn", 7.40, 0},         {"Transfer savings", 200.00, 0},
        {"Pharmacy", 42.10, 0, 47.10},  {"Interest", 0, 1.25},            {"Garden centre", 33.80, 0},
        {"Taxi Harrow", 18.60, 0},      {"Florist", 25.50, 0, 28.50},     {"Car park", 6.00, 0}};
    auto heading = std::vector<Cell>{{50, "Date"}, {150, "Description"}, {330, "Paid out"}, {420, "Paid in"}, {510, "Balance"}};
    std::vector<std::vector<Cell>> one{{{50, "Statement of account"}}, heading, {{150, "Balance brought forward"}, {510, "1,000.00"}}};
    std::vector<std::vector<Cell>> two;
    std::string csv = "Date,Description,Amount,Balance\n";
    double balance = 1000, sum = 0;
    for (size_t i = 0; i < bookings.size(); ++i) {
        const auto& b = bookings[i];
        balance += b.in - b.out;
        double figure = b.printed != 0 ? b.printed : b.out + b.in;
        char date[48];
        std::snprintf(date, sizeof date, "%02zu.03.2026", i + 1);
        std::vector<Cell> line{{50, date}, {150, b.text}, {b.out != 0 ? 330.0 : 420.0, english_money(figure)}, {510, english_money(balance)}};
        (i < 10 ? one : two).push_back(line);
        double amount = b.out != 0 ? -figure : figure;
        sum += amount;
        csv += "2026-03-" + std::string(date, 2) + "," + b.text + "," + extract::format_amount(amount) + "," +
               extract::format_amount(balance) + "\n";
    }
    write_text_pdf(dir / "account.pdf", {page_of(one), page_of(two)});
    fs::create_directories(dir / "scans");
    scan_of(dir / "account.pdf", dir / "scans" / "account.pdf", 2);
    for (const auto& input : {dir / "account.pdf", dir / "scans" / "account.pdf"}) {
        SCOPED_TRACE(input.string());
        auto result = t.call("extract_data", extract_args({input}, "statement"), std::chrono::minutes(3));
        ASSERT_TRUE(result) << result.error().message;
        auto written = read_text((*result)["file"].get<std::string>());
        if (input == dir / "account.pdf") {
            EXPECT_EQ(written, csv);
        } else {
            // Recognition may join or mark a booking text ("Buspass", "3.0G"): dates and money must
            // come out as printed.
            auto figures = [](const std::string& text) {
                std::vector<std::vector<std::string>> kept;
                for (auto line : text::split(text, '\n')) {
                    auto cells = text::split(line, ',');
                    if (cells.size() < 4) continue;
                    kept.push_back({std::string(cells.front()), std::string(cells[cells.size() - 2]), std::string(cells.back())});
                }
                return kept;
            };
            EXPECT_EQ(figures(written), figures(csv));
        }
        EXPECT_EQ((*result)["note"], "18 transactions, movements sum to " + extract::format_amount(sum) +
                                         "; 2 amounts disagree with their balances");
        EXPECT_EQ((*result)["disagreeing"], Json::array({13, 17}));
        EXPECT_EQ((*result)["preview"].size(), 12u);
    }
}

// Statement mode reads at most 200 pages of an input, and the note says where it was cut.
TEST(ExtractDocuments, TheNoteSaysWhereALongStatementWasCut) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto statement = [&](const fs::path& path, int pages) {
        std::vector<FixturePage> drawn;
        for (int p = 1; p <= pages; ++p)
            drawn.push_back(page_of({{{50, "Page " + std::to_string(p)}},
                                     {{50, "02.03.2026"}, {170, "Kiosk " + std::to_string(p)}, {400, "-1.00"},
                                      {500, english_money(1000 - p)}}}));
        write_text_pdf(path, drawn);
    };
    statement(dir / "long.pdf", 304);
    statement(dir / "short.pdf", 1);
    struct Case {
        std::vector<fs::path> inputs;
        std::string note;
    };
    const Case cases[] = {
        {{dir / "short.pdf"}, "1 transactions, movements sum to -1.00"},
        {{dir / "long.pdf"}, "200 transactions, movements sum to -200.00, cut short at the most one run reads: the first 200 of 304 pages"},
        {{dir / "short.pdf", dir / "long.pdf"},
         "201 transactions, movements sum to -201.00, cut short at the most one run reads: the first 200 of 304 pages of long.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        auto result = t.call("extract_data", extract_args(c.inputs, "statement"), std::chrono::minutes(2));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["note"], c.note);
    }
}

// Receipts photographed: an Italian shop's street with a day and a month in its name dates
// nothing, and a total its own subtotal and discount contradict is marked as a guess.
TEST(ExtractDocuments, ReceiptTotalsHeldToTheirLinesAndItalianStreets) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto receipt = [](const std::string& total) {
        return std::vector<std::vector<std::pair<int, std::string>>>{
            {{60, "Caffe Centrale"}}, {{60, "Corso 22 Marzo 8"}},     {{60, "20122 Milano"}},
            {{60, "Cappuccino"}, {560, "3,20"}}, {{60, "Torta"}, {560, "20,27"}}, {{60, "Subtotale"}, {560, "23,47"}},
            {{60, "Sconto"}, {560, "-2,35"}},    {{60, "Totale"}, {560, total}}};
    };
    write_picture(dir / "creased.png", 800, receipt("21,42"));
    write_picture(dir / "clean.jpg", 800, receipt("21,12"));
    auto result = t.call("extract_data", extract_args({dir / "creased.png", dir / "clean.jpg"}, "receipts"), std::chrono::minutes(2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text(dir / "receipts.csv"), "File,Vendor,Date,Total,Tax,Currency,Number\n"
                                               "creased.png,Caffe Centrale,,21.42,,,\n"
                                               "clean.jpg,Caffe Centrale,,21.12,,,\n");
    EXPECT_EQ((*result)["note"], "2 documents, totals add up to 42.54; 1 total is a guess: the receipt's own lines give another");
    EXPECT_EQ((*result)["guessed"], Json::array({1}));

    // A picture without text in the batch stops it, named.
    auto blank = run_program({"convert", "-size", "800x600", "xc:gray30", (dir / "blank.png").string()});
    ASSERT_EQ(blank.exit_code, 0) << blank.err;
    fs::remove(dir / "receipts.csv");
    auto stopped = t.call("extract_data", extract_args({dir / "clean.jpg", dir / "blank.png"}, "receipts"), std::chrono::minutes(2));
    ASSERT_FALSE(stopped) << stopped->dump();
    EXPECT_NE(stopped.error().message.find("blank.png"), std::string::npos) << stopped.error().message;
    EXPECT_FALSE(fs::exists(dir / "receipts.csv"));
}

// Money is given as sure only where the document singles it out. Receipts photographed: a refund
// whose items and card line agree on another total than the one read, the same without its card
// line, totals of each tax rate without a grand total, and a whole amount written with a dash for
// its cents. A two-page statement: a payment whose minus is lost and its reversal under one day's
// balance, a debit mark in mixed case, and page 1's dates, which could be either order, read in
// the order page 2 shows.
TEST(ExtractDocuments, MoneyGivenOnlyWhereTheDocumentSinglesItOut) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_picture(dir / "refund.png", 800,
                  {{{60, "Sporthaus Weber"}}, {{60, "Rückgabe Schuhe"}, {560, "24,95-"}}, {{60, "Rückgabe Socken"}, {560, "12,50-"}},
                   {{60, "Summe EUR"}, {560, "31,45-"}}, {{60, "Erstattung Karte"}, {560, "37,45-"}}});
    write_picture(dir / "slip.png", 800,
                  {{{60, "Sporthaus Weber"}}, {{60, "Rückgabe Schuhe"}, {560, "24,95-"}}, {{60, "Rückgabe Socken"}, {560, "12,50-"}},
                   {{60, "Summe EUR"}, {560, "31,45-"}}});
    write_picture(dir / "krone.png", 800,
                  {{{60, "Gasthaus Krone"}}, {{60, "Schnitzel"}, {560, "29,00"}}, {{60, "Salat"}, {560, "13,70"}},
                   {{60, "Bier"}, {560, "8,00"}}, {{60, "Wasser"}, {560, "5,00"}}, {{60, "Summe Speisen 7%"}, {560, "42,70"}},
                   {{60, "Summe Getränke 19%"}, {560, "13,00"}}, {{60, "Gegeben"}, {560, "60,00"}}, {{60, "Rückgeld"}, {560, "4,30"}}});
    write_picture(dir / "kiosk.png", 800, {{{60, "Kiosk am See"}}, {{60, "Zeitung"}}, {{60, "Total CHF"}, {560, "15.–"}}});
    auto receipts = t.call("extract_data", extract_args({dir / "refund.png", dir / "slip.png", dir / "krone.png", dir / "kiosk.png"},
                                                        "receipts"),
                           std::chrono::minutes(2));
    ASSERT_TRUE(receipts) << receipts.error().message;
    EXPECT_EQ(read_text(dir / "receipts.csv"), "File,Vendor,Date,Total,Tax,Currency,Number\n"
                                               "refund.png,Sporthaus Weber,,-37.45,,EUR,\n"
                                               "slip.png,Sporthaus Weber,,-31.45,,EUR,\n"
                                               "krone.png,Gasthaus Krone,,55.70,,,\n"
                                               "kiosk.png,Kiosk am See,,15.00,,CHF,\n");
    EXPECT_EQ((*receipts)["guessed"], Json::array({2}));

    auto heading = std::vector<Cell>{{50, "Date"}, {150, "Libellé"}, {400, "Montant"}, {500, "Solde"}};
    auto line = [](const std::string& date, const std::string& text, const std::string& amount, const std::string& balance) {
        std::vector<Cell> cells{{50, date}, {150, text}, {400, amount}};
        if (!balance.empty()) cells.push_back({500, balance});
        return cells;
    };
    std::vector<std::vector<Cell>> one{{{50, "Banque du Lac, relevé de compte"}}, heading, {{150, "Solde précédent"}, {500, "1.000,00"}},
                                       line("04/03/2026", "Boulangerie", "-12,00", "988,00"),
                                       line("06/03/2026", "Paiement TPE", "25,00", ""),
                                       line("06/03/2026", "Annulation paiement", "25,00", "988,00"),
                                       line("12/03/2026", "Pharmacie", "20,07 Dr", "967,93 Cr")};
    std::vector<std::vector<Cell>> two{heading, line("13/03/2026", "Migros", "-8,00", "959,93"),
                                       line("20/03/2026", "Salaire", "1.000,00", "1.959,93")};
    write_text_pdf(dir / "releve.pdf", {page_of(one), page_of(two)});
    auto statement = t.call("extract_data", extract_args({dir / "releve.pdf"}, "statement"), std::chrono::minutes(2));
    ASSERT_TRUE(statement) << statement.error().message;
    EXPECT_EQ(read_text((*statement)["file"].get<std::string>()), "Date,Description,Amount,Balance\n"
                                                                  "2026-03-04,Boulangerie,-12.00,988.00\n"
                                                                  "2026-03-06,Paiement TPE,25.00,\n"
                                                                  "2026-03-06,Annulation paiement,25.00,988.00\n"
                                                                  "2026-03-12,Pharmacie,-20.07,967.93\n"
                                                                  "2026-03-13,Migros,-8.00,959.93\n"
                                                                  "2026-03-20,Salaire,1000.00,1959.93\n");
    EXPECT_EQ((*statement)["note"], "6 transactions, movements sum to 1009.93; 2 amounts disagree with their balances");
    EXPECT_EQ((*statement)["disagreeing"], Json::array({2, 3}));
}

// Money and dates given as sure only where the document proves them, on pictures drawn by
// ImageMagick and read by the real trellick: figures whose thousands stand apart, the pages of one
// statement photographed one by one, a sort code above dates that could be either order, a stray
// dot after an amount marked Dr, what is left to pay after the payment, a payable line that lost
// its figure, and a receipt's date that nothing puts in order.
TEST(ExtractDocuments, MoneyAndDatesGivenAsSureOnlyWhereProven) {
    TempHome home;
    TestApp t;
    TempDir dir;
    using Lines = std::vector<std::vector<std::pair<int, std::string>>>;
    auto booking = [](const std::string& date, const std::string& text, const std::string& amount, const std::string& balance) {
        return std::vector<std::pair<int, std::string>>{{100, date}, {400, text}, {900, amount}, {1200, balance}};
    };
    const std::vector<std::pair<int, std::string>> heading{{100, "Date"}, {400, "Details"}, {900, "Amount"}, {1200, "Balance"}};
    struct Case {
        std::string name, mode;
        std::vector<std::pair<std::string, Lines>> pictures;
        std::string csv, note;
        Json guessed, disagreeing;  // null when the answer has no such member
    };
    const Case cases[] = {
        {"a French statement with space thousands",
         "statement",
         {{"releve.png",
           {{{100, "Relevé du 01/03/2026 au 31/03/2026"}},
            {{100, "Date"}, {400, "Libellé"}, {900, "Montant"}, {1200, "Solde"}},
            {{400, "Solde précédent"}, {1200, "1 543,21"}},
            booking("02/03", "PRLV SEPA EDF", "-78,40", "1 464,81"),
            booking("05/03", "Virement salaire", "+2 512,30", "3 977,11"),
            booking("09/03", "CB Carrefour", "-1 203,45", "2 773,66")}}},
         "Date,Description,Amount,Balance\n2026-03-02,PRLV SEPA EDF,-78.40,1464.81\n"
         "2026-03-05,Virement salaire,2512.30,3977.11\n2026-03-09,CB Carrefour,-1203.45,2773.66\n",
         "3 transactions, movements sum to 1230.45", nullptr, nullptr},
        {"a statement photographed page by page, only the last with a day over 12",
         "statement",
         {{"p1.png", {heading, {{400, "Opening balance"}, {1200, "1,000.00"}}, booking("02/03/2026", "Coffee House", "-4.20", "995.80"),
                      booking("05/03/2026", "Grocer Leeds", "-46.45", "949.35")}},
          {"p2.png", {heading, booking("09/03/2026", "Salary Ashby", "1,850.00", "2,799.35"),
                      booking("12/03/2026", "Rent Kings Road", "-725.00", "2,074.35")}},
          {"p3.png", {heading, booking("13/03/2026", "Book Shop", "-12.00", "2,062.35"),
                      booking("20/03/2026", "Bus pass", "-54.00", "2,008.35")}}},
         "Date,Description,Amount,Balance\n2026-03-02,Coffee House,-4.20,995.80\n2026-03-05,Grocer Leeds,-46.45,949.35\n"
         "2026-03-09,Salary Ashby,1850.00,2799.35\n2026-03-12,Rent Kings Road,-725.00,2074.35\n"
         "2026-03-13,Book Shop,-12.00,2062.35\n2026-03-20,Bus pass,-54.00,2008.35\n",
         "6 transactions, movements sum to 1008.35", nullptr, nullptr},
        {"a sort code in a heading",
         "statement",
         {{"s1.png", {{{100, "Current account 41920857 Sort code 11-42-07"}}, heading,
                      {{400, "Opening balance"}, {1200, "500.00"}}, booking("01/04/2026", "Rent Kings Road", "-400.00", "100.00"),
                      booking("03/04/2026", "Refund Otley", "20.00", "120.00")}},
          {"s2.png", {heading, booking("14/04/2026", "Grocer Leeds", "-10.00", "110.00")}}},
         "Date,Description,Amount,Balance\n2026-04-01,Rent Kings Road,-400.00,100.00\n2026-04-03,Refund Otley,20.00,120.00\n"
         "2026-04-14,Grocer Leeds,-10.00,110.00\n",
         "3 transactions, movements sum to -390.00", nullptr, nullptr},
        {"a Dr and Cr statement whose amounts carry a stray dot or colon",
         "statement",
         {{"rent.png", {heading, {{400, "Opening balance"}, {1200, "640.00 Cr"}},
                        booking("05.03.2026", "Standing order Rent", "20.07. Dr", "619.93 Cr"),
                        booking("16.03.2026", "Card Coffee", "£4.50: Dr", "615.43 Cr")}}},
         "Date,Description,Amount,Balance\n2026-03-05,Standing order Rent,-20.07,619.93\n2026-03-16,Card Coffee,-4.50,615.43\n",
         "2 transactions, movements sum to -24.57", nullptr, nullptr},
        {"a day-first receipt with nothing to show it",
         "receipts",
         {{"coin.png", {{{60, "Café du Coin"}}, {{60, "le 10/03/2026"}}, {{60, "Café"}, {560, "2,50"}},
                        {{60, "Croissant"}, {560, "1,20"}}, {{60, "Total"}, {560, "3,70"}}}}},
         "File,Vendor,Date,Total,Tax,Currency,Number\ncoin.png,Café du Coin,2026-10-03,3.70,,,\n",
         "1 document, totals add up to 3.70; 1 date could be day first or month first", Json::array({1}), nullptr},
        {"nothing left to pay after the payment",
         "receipts",
         {{"port.png", {{{60, "Café du Port"}}, {{60, "Date 16/03/2026"}}, {{60, "Menu"}, {560, "75,50"}},
                        {{60, "Total TTC"}, {560, "75,50"}}, {{60, "Carte bancaire"}, {560, "75,50"}},
                        {{60, "Reste à payer"}, {560, "0,00"}}}}},
         "File,Vendor,Date,Total,Tax,Currency,Number\nport.png,Café du Port,2026-03-16,75.50,,,\n",
         "1 document, totals add up to 75.50", nullptr, nullptr},
        {"a payable line that lost its figure",
         "receipts",
         {{"korn.png", {{{60, "Baeckerei Korn"}}, {{60, "Datum 14.02.2026"}}, {{60, "Brot"}, {560, "3,20"}},
                        {{60, "Kuchen"}, {560, "2,13"}}, {{60, "Zu zahlen EUR"}, {560, "5,33)"}}}}},
         "File,Vendor,Date,Total,Tax,Currency,Number\nkorn.png,Baeckerei Korn,2026-02-14,,,EUR,\n",
         "1 document, totals add up to 0.00; 1 total not read: the figure of its total line did not come out", Json::array({1}),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = dir / c.name;
        fs::create_directories(folder);
        std::vector<fs::path> inputs;
        for (const auto& [name, lines] : c.pictures) {
            inputs.push_back(folder / name);
            write_picture(inputs.back(), 1500, lines);
        }
        auto result = t.call("extract_data", extract_args(inputs, c.mode), std::chrono::minutes(3));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(read_text((*result)["file"].get<std::string>()), c.csv);
        EXPECT_EQ((*result)["note"], c.note);
        EXPECT_EQ(result->contains("guessed") ? (*result)["guessed"] : Json(), c.guessed);
        EXPECT_EQ(result->contains("disagreeing") ? (*result)["disagreeing"] : Json(), c.disagreeing);
    }
}
