// The PDF subcommands of the real trellick, checked with poppler-utils and qpdf.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <sstream>

#include "base/instrumented.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

struct BboxWord {
    std::string t;
    double x0, y0, x1, y1;
};
// pdftotext's words with their boxes (points from the page's top-left).
std::vector<BboxWord> bbox_words(const fs::path& pdf, int page) {
    auto n = std::to_string(page);
    auto out = run_program({"pdftotext", "-bbox", "-f", n, "-l", n, pdf.string(), "-"}).out;
    std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<BboxWord> words;
    for (std::sregex_iterator it(out.begin(), out.end(), word), end; it != end; ++it)
        words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return words;
}

// The grey picture of a page at 72 pixels per inch (pdftoppm, PGM).
struct Grey {
    int w = 0, h = 0;
    std::string pixels;
    // Share of pixels darker than half in the rectangle (pixels from the top-left).
    double dark_share(int x, int y, int rw, int rh) const {
        int dark = 0, all = 0;
        for (int j = y; j < y + rh && j < h; ++j)
            for (int i = x; i < x + rw && i < w; ++i, ++all) dark += static_cast<unsigned char>(pixels[j * w + i]) < 128;
        return all ? double(dark) / all : 0;
    }
};
Grey grey_page(const fs::path& pdf, int page, const fs::path& scratch) {
    auto n = std::to_string(page);
    auto run = run_program({"pdftoppm", "-gray", "-r", "72", "-f", n, "-l", n, "-singlefile", pdf.string(), scratch.string()});
    std::ifstream in(scratch.string() + ".pgm", std::ios::binary);
    std::string magic;
    int max = 0;
    Grey g;
    in >> magic >> g.w >> g.h >> max;
    in.get();
    g.pixels.assign(static_cast<size_t>(g.w) * g.h, '\0');
    in.read(g.pixels.data(), static_cast<std::streamsize>(g.pixels.size()));
    return g;
}

std::pair<int, int> png_size(const fs::path& png) {
    std::string b = read_text(png);
    auto be = [&](size_t at) {
        return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
               (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
    };
    return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

std::vector<FixturePage> numbered_pages(int n) {
    std::vector<FixturePage> pages;
    for (int i = 1; i <= n; ++i) pages.push_back(FixturePage{612, 792, {{"Page" + std::to_string(i) + "marker", 72, 72, 14}}});
    return pages;
}

}  // namespace

TEST(TrellickPdf, ReadsTextPicturesAndWordBoxes) {
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, {FixturePage{612, 792, {{"Hello brave world", 72, 100, 20}, {"second line here", 300, 400, 12}}},
                         FixturePage{612, 792, {{"x", 10, 10}}}, FixturePage{}},
                   "Quarterly report");
    auto text = run_trellick({"pdf-text", doc.string()});
    ASSERT_EQ(text.exit_code, 0) << text.out;
    EXPECT_EQ(text.last["pageCount"], 3);
    EXPECT_EQ(text.last["title"], "Quarterly report");
    EXPECT_EQ(text.last["pages"][2]["text"], "");
    EXPECT_FALSE(text.last["hasTextLayer"]);  // 34 characters over 3 pages

    auto words = run_trellick({"pdf-words", doc.string()});
    ASSERT_EQ(words.exit_code, 0) << words.out;
    const Json& page = words.last["pages"][0];
    EXPECT_EQ(page["width"], 612.0);
    auto expected = bbox_words(doc, 1);
    ASSERT_EQ(page["words"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // [text, x, y, w, h]
        const Json& w = page["words"][i];
        ASSERT_EQ(w.size(), 5u) << w;
        EXPECT_EQ(w[0], expected[i].t);
        EXPECT_NEAR(w[1].get<double>() * 612, expected[i].x0, 1.5) << expected[i].t;
        EXPECT_NEAR(w[2].get<double>() * 792, expected[i].y0, 1.5) << expected[i].t;
        EXPECT_NEAR((w[1].get<double>() + w[3].get<double>()) * 612, expected[i].x1, 1.5) << expected[i].t;
    }
    // Words are written as JSON text by hand: quotes and backslashes must come back as drawn.
    write_text_pdf(dir / "marks.pdf", {FixturePage{612, 792, {{"say \"hi\" C:\\tmp", 72, 100, 20}}}});
    auto marks = run_trellick({"pdf-words", (dir / "marks.pdf").string()});
    ASSERT_EQ(marks.exit_code, 0) << marks.out;
    std::vector<std::string> marked;
    for (const auto& w : marks.last["pages"][0]["words"]) marked.push_back(w[0].get<std::string>());
    EXPECT_EQ(marked, (std::vector<std::string>{"say", "\"hi\"", "C:\\tmp"}));
    auto limited = run_trellick({"pdf-words", doc.string(), "--max-pages", "-4"});
    EXPECT_EQ(limited.last, Json({{"pageCount", 3}, {"pages", Json::array()}}));

    auto png = dir / "p.png";
    auto render = run_trellick({"pdf-render", doc.string(), "--out", png.string()});
    EXPECT_EQ(render.last, Json({{"path", png.string()}, {"width", 1224}, {"height", 1584}, {"page", 0}}));
    EXPECT_EQ(png_size(png), std::make_pair(1224, 1584));
    auto third = run_trellick({"pdf-render", doc.string(), "--out", png.string(), "--scale", "0.333"});
    EXPECT_EQ(third.last["width"], 203);
    EXPECT_EQ(third.last["height"], 263);
    // A turned page is drawn in its own space, as its media box says.
    rotate_pdf(doc, dir / "turned.pdf", 90);
    auto turned = run_trellick({"pdf-render", (dir / "turned.pdf").string(), "--out", (dir / "t.png").string(), "--scale", "0.333"});
    EXPECT_EQ(turned.last["width"], 203);
    EXPECT_EQ(read_text(dir / "t.png"), read_text(png));

    struct Failure {
        std::vector<std::string> args;
        std::string error;
    };
    write_text(dir / "not.pdf", "just some text, no PDF at all");
    write_damaged_pdf(doc, dir / "damaged.pdf");
    const Failure failures[] = {
        {{"pdf-render", doc.string(), "--out", png.string(), "--page", "5"}, "cannot open page 5"},
        {{"pdf-render", doc.string(), "--out", png.string(), "--page", "-1"}, "cannot open page -1"},
        {{"pdf-render", doc.string(), "--out", png.string(), "--scale", "0"}, "the scale must be a number above 0"},
        {{"pdf-render", doc.string(), "--out", png.string(), "--scale", "nan"}, "the scale must be a number above 0"},
        {{"pdf-render", doc.string(), "--out", png.string(), "--scale", "100"},
         "that page picture would be too large (at most 32767 pixels a side and 100 million pixels in all)"},
        {{"pdf-text", (dir / "not.pdf").string()}, "that PDF could not be opened: it is not a PDF"},
    };
    for (const auto& f : failures) {
        auto run = run_trellick(f.args);
        EXPECT_EQ(run.exit_code, 1) << f.error;
        EXPECT_EQ(run.last, Json({{"error", f.error}}));
    }
    auto missing = run_trellick({"pdf-words", (dir / "missing.pdf").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.last, Json({{"error", (dir / "missing.pdf").string() + " does not exist"}, {"kind", "not_found"}}));
    EXPECT_EQ(png_size(png), std::make_pair(203, 263));  // failures left the last picture alone
    auto damaged = run_trellick({"pdf-text", (dir / "damaged.pdf").string()});
    EXPECT_TRUE(damaged.exit_code == 0 || damaged.exit_code == 1) << damaged.out;  // recovered or refused, no crash
}

// A page drawn to a picture states the resolution it was drawn at, as a scan does: read, it is read
// at that resolution rather than one guessed from its letters' size, and put into a PDF again it
// makes a page of the size it came from. A scan's page drawn at its picture's own resolution
// states that one.
TEST(TrellickPdf, DrawnPagesStateTheResolutionTheyWereDrawnAt) {
    TempDir dir;
    auto doc = dir / "doc.pdf", scan = dir / "scan.pdf";
    write_text_pdf(doc, {FixturePage{612, 792, {{"Hello", 72, 100, 20}}}});
    ASSERT_EQ(run_program({"convert", "-size", "1000x500", "xc:white", "-units", "PixelsPerInch", "-density", "200", (dir / "scan.png").string()})
                  .exit_code,
              0);
    ASSERT_EQ(run_trellick({"images-to-pdf", "--inputs", (dir / "scan.png").string(), "--out", scan.string()}).exit_code, 0);
    struct Case {
        std::vector<std::string> args;
        std::string picture;  // relative to the output folder
        double width, height;  // points, of the page a PDF of the picture makes
    };
    const auto out = dir / "out";
    const Case cases[] = {
        {{"pdf-render", doc.string(), "--out", (out / "a.png").string()}, "a.png", 612, 792},
        {{"pdf-render", doc.string(), "--out", (out / "b.png").string(), "--scale", "1.5"}, "b.png", 612, 792},
        {{"pdf-render", scan.string(), "--out", (out / "c.png").string(), "--picture-resolution"}, "c.png", 360, 180},
        {{"pdf-render", doc.string(), "--out", (out / "d.png").string(), "--picture-resolution"}, "d.png", 612, 792},
        {{"pdf-to-images", doc.string(), "--out-dir", (out / "png").string()}, "png/doc-001.png", 612, 792},
        {{"pdf-to-images", doc.string(), "--out-dir", (out / "jpeg").string(), "--format", "jpeg", "--scale", "3"}, "jpeg/doc-001.jpeg", 612, 792},
    };
    fs::create_directories(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        auto drawn = run_trellick(c.args);
        ASSERT_EQ(drawn.exit_code, 0) << drawn.out;
        auto again = dir / "again.pdf";
        fs::remove(again);
        auto made = run_trellick({"images-to-pdf", "--inputs", (out / c.picture).string(), "--out", again.string()});
        ASSERT_EQ(made.exit_code, 0) << made.out;
        auto info = run_program({"pdfinfo", again.string()}).out;
        std::smatch size;
        ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size: +([0-9.]+) x ([0-9.]+) pts)"))) << info;
        // A PNG states its density in whole pixels a metre.
        EXPECT_NEAR(std::stod(size[1]), c.width, 0.5) << info;
        EXPECT_NEAR(std::stod(size[2]), c.height, 0.5) << info;
    }
}

TEST(TrellickPdf, WorksInTheMediaBox) {
    // Poppler reports the crop box; sizes, pictures and word places follow the media box.
    TempDir dir;
    auto cropped = dir / "cropped.pdf";
    write_boxed_pdf(cropped, {0, 0, 600, 800}, RawBox{100, 100, 500, 700}, "Boxed", 200, 600);
    auto words = run_trellick({"pdf-words", cropped.string()});
    ASSERT_EQ(words.exit_code, 0) << words.out;
    const Json& page = words.last["pages"][0];
    EXPECT_EQ(page["width"], 600.0);
    EXPECT_EQ(page["height"], 800.0);
    ASSERT_EQ(page["words"].size(), 1u);
    const Json& boxed = page["words"][0];  // [text, x, y, w, h]
    EXPECT_EQ(boxed[0], "Boxed");
    EXPECT_NEAR(boxed[1].get<double>() * 600, 200, 1);
    double bottom = (boxed[2].get<double>() + boxed[4].get<double>()) * 800;
    EXPECT_NEAR(bottom, 800 - 600, 8);  // the baseline sits just above the box's bottom edge
    auto render = run_trellick({"pdf-render", cropped.string(), "--out", (dir / "c.png").string(), "--scale", "1"});
    EXPECT_EQ(render.last["width"], 600);
    EXPECT_EQ(png_size(dir / "c.png"), std::make_pair(600, 800));
}

TEST(TrellickPdf, WordPagesSizedByInheritedBoxesAndTurns) {
    // pdf-words reads boxes and turns as the other PDF commands do through qpdf: inherited from
    // the page tree, an own box that is not four numbers taken as US Letter, a turn taken to a
    // quarter. A copy whose cross-reference table poppler has to rebuild answers the same.
    TempDir dir;
    std::string stream = "BT /F1 20 Tf 1 0 0 1 150 300 Tm (Boxed) Tj ET";
    struct Case {
        int parent;  // 2: the root, 3: a node below it with /Rotate 90
        std::string attributes;
        double width, height;
    };
    std::vector<Case> cases = {
        {2, "", 660, 470},                                  // the root's [30 40 500 700], turned 270
        {3, "/MediaBox [100 200 712 992]", 792, 612},       // the node's turn
        {2, "/MediaBox [0 0 612] /Rotate -90", 792, 612},   // not a rectangle: Letter
        {2, "/MediaBox [612 792 0 0] /Rotate 45", 612, 792},  // corners in any order; 45 is no turn
        {3, "/MediaBox [-50 -50 562 742] /Rotate 180", 612, 792},
    };
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                                            "\nendstream"};
    std::string root_kids = "3 0 R", node_kids;
    for (const auto& c : cases) {
        objects.push_back("<< /Type /Page /Parent " + std::to_string(c.parent) + " 0 R " + c.attributes +
                          " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>");
        (c.parent == 2 ? root_kids : node_kids) += " " + std::to_string(objects.size()) + " 0 R";
    }
    objects[1] = "<< /Type /Pages /MediaBox [30 40 500 700] /Rotate 270 /Kids [" + root_kids + "] /Count 5 >>";
    objects[2] = "<< /Type /Pages /Parent 2 0 R /Rotate 90 /Kids [" + node_kids + "] /Count 2 >>";
    auto doc = dir / "tree.pdf";
    write_raw_pdf(doc, objects);
    auto words = run_trellick({"pdf-words", doc.string()});
    ASSERT_EQ(words.exit_code, 0) << words.out;
    // Page order: the node's two pages come first.
    std::vector<Case> in_order = {cases[1], cases[4], cases[0], cases[2], cases[3]};
    ASSERT_EQ(words.last["pages"].size(), in_order.size()) << words.out;
    for (size_t i = 0; i < in_order.size(); ++i) {
        SCOPED_TRACE(in_order[i].attributes);
        const Json& page = words.last["pages"][i];
        EXPECT_EQ(page["width"], in_order[i].width);
        EXPECT_EQ(page["height"], in_order[i].height);
        EXPECT_EQ(page["words"].size(), 1u) << page.dump();
    }
    auto repaired = dir / "repaired.pdf";
    std::string bytes = read_text(doc);
    size_t xref = bytes.rfind("xref\n");
    write_text(repaired, bytes.substr(0, xref) +
                             std::regex_replace(bytes.substr(xref), std::regex("\\d{10} 00000 n"), "0000000009 00000 n"));
    auto again = run_trellick({"pdf-words", repaired.string()});
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(again.last, words.last);
}

TEST(TrellickPdf, TypesetsText) {
    TempDir dir;
    auto empty = run_trellick({"text-to-pdf", "--out", (dir / "empty.pdf").string(), "--", ""});
    EXPECT_EQ(empty.last, Json({{"out", (dir / "empty.pdf").string()}, {"pages", 0}}));
    EXPECT_EQ(page_count(dir / "empty.pdf"), 0);

    auto one = run_trellick({"text-to-pdf", "--out", (dir / "one.pdf").string(), "--title", "Memo", "--", "Dear reader"});
    EXPECT_EQ(one.last["pages"], 1);
    auto words = bbox_words(dir / "one.pdf", 1);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NEAR(words[0].x0, 56, 0.5);
    EXPECT_NEAR(words[0].y0, 56, 0.5);
    EXPECT_NE(run_program({"pdfinfo", (dir / "one.pdf").string()}).out.find("Memo"), std::string::npos);
    EXPECT_NE(run_program({"pdffonts", (dir / "one.pdf").string()}).out.find("NimbusSans"), std::string::npos);

    // Far more than 401 pages of text: 401 pages, told as cut, and no empty page after them.
    std::string lots;
    for (int i = 0; i < 30000; ++i) lots += "Line " + std::to_string(i) + " of a very long text\n";
    write_text(dir / "long.txt", lots);
    auto cut = run_trellick({"text-to-pdf", "--file", (dir / "long.txt").string(), "--out", (dir / "long.pdf").string()});
    ASSERT_TRUE(cut.last.contains("cutLine")) << cut.out;
    // The first line not wholly in the PDF; the text's line n reads "Line n-1".
    auto first_missing = cut.last["cutLine"].get<int>();
    EXPECT_EQ(cut.last, Json({{"out", (dir / "long.pdf").string()}, {"pages", 401}, {"truncated", true}, {"cutLine", first_missing}}));
    EXPECT_EQ(page_count(dir / "long.pdf"), 401);
    auto last_page = page_text(dir / "long.pdf", 401);
    EXPECT_NE(last_page.find("Line " + std::to_string(first_missing - 2) + " of"), std::string::npos);
    EXPECT_EQ(last_page.find("Line " + std::to_string(first_missing - 1) + " of"), std::string::npos);

    // One paragraph of 100,000 words and no line break: every word, in order, on as many pages
    // as it takes, and nothing cut.
    std::string paragraph;
    for (int i = 0; i < 100000; ++i) paragraph += (i ? " w" : "w") + std::to_string(i);
    write_text(dir / "paragraph.txt", paragraph);
    auto whole = run_trellick({"text-to-pdf", "--file", (dir / "paragraph.txt").string(), "--out", (dir / "p.pdf").string()});
    ASSERT_TRUE(whole.last.contains("pages")) << whole.out;
    EXPECT_FALSE(whole.last.contains("truncated"));
    EXPECT_GT(whole.last["pages"].get<int>(), 100);
    EXPECT_EQ(page_count(dir / "p.pdf"), whole.last["pages"].get<int>());
    std::istringstream text(run_program({"pdftotext", (dir / "p.pdf").string(), "-"}).out);
    int expected = 0;
    for (std::string word; text >> word && expected < 100000; ++expected)
        ASSERT_EQ(word, "w" + std::to_string(expected)) << "word " << expected;
    EXPECT_EQ(expected, 100000);
}

// Text in the scripts the recognition data covers is drawn in a font that has them, not as boxes.
TEST(TrellickPdf, TypesetsJapaneseChineseAndKorean) {
    TempDir dir;
    const std::string text = "日本語のテキストです。\n中文文本。\n한국어 텍스트.";
    auto run = run_trellick({"text-to-pdf", "--out", (dir / "cjk.pdf").string(), "--", text});
    EXPECT_EQ(run.last["pages"], 1) << run.out;
    EXPECT_NE(run_program({"pdffonts", (dir / "cjk.pdf").string()}).out.find("CJK"), std::string::npos);
    auto read = page_text(dir / "cjk.pdf", 1);
    for (const char* piece : {"日本語のテキストです。", "中文文本。", "한국어 텍스트."})
        EXPECT_NE(read.find(piece), std::string::npos) << piece << " in " << read;
}

TEST(TrellickPdf, MergesSplitsAndEditsPages) {
    TempDir dir;
    auto ten = dir / "ten.pdf";
    write_text_pdf(ten, numbered_pages(10));
    auto comma = dir / "Scan, March.pdf";
    write_text_pdf(comma, numbered_pages(2));
    write_text(dir / "notes.txt", "not a pdf");

    // A name with a comma survives in the inputs file; unreadable inputs are skipped, and said.
    lock_pdf(comma, dir / "locked.pdf", "user", "owner");
    std::string list = ten.string() + '\0' + comma.string() + '\0' + (dir / "notes.txt").string() + '\0' +
                       (dir / "locked.pdf").string() + '\0';
    write_text(dir / "inputs", list);
    auto merged = run_trellick({"pdf-merge", "--inputs-file", (dir / "inputs").string(), "--out", (dir / "m.pdf").string()});
    EXPECT_EQ(merged.last, Json({{"out", (dir / "m.pdf").string()},
                                 {"pages", 12},
                                 {"skipped", {{{"path", (dir / "notes.txt").string()}, {"reason", "it could not be read as a PDF"}},
                                              {{"path", (dir / "locked.pdf").string()}, {"reason", "it is password-protected"}}}}}));
    EXPECT_EQ(run_program({"qpdf", "--check", (dir / "m.pdf").string()}).exit_code, 0);
    EXPECT_NE(page_text(dir / "m.pdf", 12).find("Page2marker"), std::string::npos);
    // With fewer than two PDFs left there is nothing to merge, and nothing is written.
    auto none = run_trellick({"pdf-merge", "--inputs", (dir / "notes.txt").string() + "," + ten.string(), "--out",
                              (dir / "n.pdf").string()});
    EXPECT_EQ(none.last["error"],
              "fewer than two of those PDFs can be merged (" + (dir / "notes.txt").string() + ": it could not be read as a PDF)");
    EXPECT_FALSE(fs::exists(dir / "n.pdf"));

    // Split each page twice: the second run takes free names instead of replacing the first.
    auto out = dir / "parts";
    auto first = run_trellick({"pdf-split", comma.string(), "--out-dir", out.string()});
    EXPECT_EQ(first.last["files"], Json({(out / "Scan, March-001.pdf").string(), (out / "Scan, March-002.pdf").string()}));
    auto second = run_trellick({"pdf-split", comma.string(), "--out-dir", out.string()});
    EXPECT_EQ(second.last["files"][0], (out / "Scan, March-001 2.pdf").string());
    auto twice = run_trellick({"pdf-split", ten.string(), "--out-dir", out.string(), "--ranges", "2,2"});
    EXPECT_EQ(twice.last, Json({{"files", {(out / "ten-pages.pdf").string()}}, {"pages", 1}}));
    EXPECT_EQ(page_count(out / "ten-pages.pdf"), 2);
    auto nothing = run_trellick({"pdf-split", ten.string(), "--out-dir", out.string(), "--ranges", "12-15"});
    EXPECT_EQ(nothing.last, Json({{"error", "no pages matched 12-15"}}));

    // The range grammar, seen through the pages kept from a 10-page document.
    struct Range {
        std::string text;
        std::vector<int> pages;  // empty: nothing selected
    };
    const Range ranges[] = {
        {"1-3,7", {1, 2, 3, 7}}, {"5-3", {3, 4, 5}},  {"8-20", {8, 9, 10}}, {"3-", {3}},
        {"x-3", {1, 2, 3}},      {"1 - 3", {1}},      {" 2 , 4 ,, ", {2, 4}}, {"+4", {4}},
        {"3,1,1", {3, 1, 1}},    {"1-99999999999", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"-3", {}},              {"0", {}},
    };
    for (const auto& r : ranges) {
        auto kept = dir / "kept.pdf";
        auto run = run_trellick({"pdf-pages", ten.string(), "--out", kept.string(), "--keep", r.text});
        if (r.pages.empty()) {
            EXPECT_EQ(run.last, Json({{"error", "that would leave no pages"}})) << r.text;
            continue;
        }
        ASSERT_EQ(run.last["pages"], r.pages.size()) << r.text;
        EXPECT_EQ(run.last["before"], 10);
        for (size_t i = 0; i < r.pages.size(); ++i)
            EXPECT_NE(page_text(kept, static_cast<int>(i + 1)).find("Page" + std::to_string(r.pages[i]) + "marker"),
                      std::string::npos)
                << r.text << " page " << i + 1;
    }
    auto removed = run_trellick({"pdf-pages", ten.string(), "--out", (dir / "r.pdf").string(), "--remove", "2,5-7"});
    EXPECT_EQ(removed.last["pages"], 6);

    // Turning adds to each page's own rotation.
    rotate_pdf(ten, dir / "turned.pdf", 270);
    auto turned = run_trellick({"pdf-pages", (dir / "turned.pdf").string(), "--out", (dir / "t.pdf").string(), "--rotate", "90"});
    EXPECT_EQ(turned.last["pages"], 10);
    EXPECT_NE(run_program({"pdfinfo", (dir / "t.pdf").string()}).out.find("Page rot:        0"), std::string::npos);
    auto odd = run_trellick({"pdf-pages", ten.string(), "--out", (dir / "o.pdf").string(), "--rotate", "45"});
    EXPECT_EQ(odd.last, Json({{"error", "rotation must be a quarter turn: 90, 180 or 270"}}));
    EXPECT_FALSE(fs::exists(dir / "o.pdf"));
}

TEST(TrellickPdf, OutputsNeverCostTheInput) {
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, numbered_pages(3));
    auto bytes = read_text(doc);
    fs::create_symlink(doc, dir / "link.pdf");
    write_text(dir / "not.pdf", "plain text");
    write_damaged_pdf(doc, dir / "damaged.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string same = "the output would replace its own input; choose another name for ";
    auto missing = (dir / "no-folder" / "x.pdf").string();
    const Case cases[] = {
        {{"pdf-pages", doc.string(), "--out", doc.string(), "--remove", "1"}, same + doc.string()},
        {{"pdf-compress", doc.string(), "--out", (dir / "link.pdf").string()}, same + (dir / "link.pdf").string()},
        {{"pdf-protect", doc.string(), "--out", doc.string(), "--password", "x"}, same + doc.string()},
        {{"pdf-merge", "--inputs", doc.string() + "," + doc.string(), "--out", doc.string()}, same + doc.string()},
        {{"pdf-pages", doc.string(), "--out", missing, "--remove", "1"}, "cannot write " + missing + ": No such file or directory"},
        {{"pdf-pages", (dir / "not.pdf").string(), "--out", (dir / "x.pdf").string()}, "that PDF could not be opened: it is not a PDF"},
        {{"pdf-split", (dir / "not.pdf").string(), "--out-dir", dir.path().string()}, "that PDF could not be opened: it is not a PDF"},
        {{"pdf-compress", (dir / "not.pdf").string(), "--out", (dir / "x.pdf").string()}, "that PDF could not be opened: it is not a PDF"},
        {{"pdf-protect", (dir / "not.pdf").string(), "--out", (dir / "x.pdf").string()}, "that PDF could not be opened: it is not a PDF"},
        {{"pdf-ocr", (dir / "not.pdf").string(), "--out", (dir / "x.pdf").string()}, "that PDF could not be opened: it is not a PDF"},
    };
    for (const auto& c : cases) {
        auto run = run_trellick(c.args);
        EXPECT_EQ(run.exit_code, 1) << c.error;
        EXPECT_EQ(run.last, Json({{"error", c.error}}));
    }
    EXPECT_EQ(read_text(doc), bytes);
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    // A damaged file and a page tree that holds itself are recovered or refused, never a crash.
    write_boxed_pdf(dir / "loop.pdf", {0, 0, 612, 792}, std::nullopt, "Loop", 100, 700);
    auto loop = read_text(dir / "loop.pdf");
    loop.replace(loop.find("/Kids [3 0 R]"), 13, "/Kids [2 0 R]");  // same length: the offsets still hold
    write_text(dir / "loop.pdf", loop);
    for (const auto& bad : {dir / "damaged.pdf", dir / "loop.pdf"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"pdf-pages", bad.string(), "--out", (dir / "d.pdf").string(), "--remove", "1"},
                 {"pdf-merge", "--inputs", bad.string(), "--out", (dir / "d.pdf").string()},
                 {"pdf-compress", bad.string(), "--out", (dir / "d.pdf").string()},
                 {"pdf-ocr", bad.string(), "--out", (dir / "d.pdf").string()},
                 {"pdf-words", bad.string()}}) {
            auto run = run_trellick(args);
            EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << args[0] << " " << bad << ": " << run.err;
            EXPECT_TRUE(run.last.is_object()) << args[0] << " " << bad << ": " << run.out;
        }
    }
}

TEST(TrellickPdf, ReplacedOutputsKeepTheirMode) {
    TempDir dir;
    write_photo_pdf(dir / "photo.pdf");
    write_text_pdf(dir / "doc.pdf", numbered_pages(3));
    auto out = (dir / "out.pdf").string();
    const std::vector<std::vector<std::string>> runs = {
        {"pdf-compress", (dir / "photo.pdf").string(), "--out", out},
        {"pdf-compress", (dir / "doc.pdf").string(), "--out", out},  // the input's bytes copied
        {"pdf-pages", (dir / "doc.pdf").string(), "--out", out, "--remove", "1"},
        {"pdf-merge", "--inputs", (dir / "doc.pdf").string() + "," + (dir / "doc.pdf").string(), "--out", out},
        {"text-to-pdf", "--out", out, "--", "Dear reader"},
        {"pdf-protect", (dir / "doc.pdf").string(), "--out", out, "--password", "pw"},
    };
    for (const auto& args : runs) {
        write_text(out, "old");
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        auto run = run_trellick(args);
        ASSERT_FALSE(run.last.contains("error")) << args[0] << ": " << run.out;
        EXPECT_NE(read_text(out), "old") << args[0];
        EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640)) << args[0];
    }
}

// New outputs are readable by all and writable by their owner, whatever the umask.
TEST(TrellickPdf, NewOutputsHaveTheirModeWhateverTheUmask) {
    TempDir dir;
    write_text_pdf(dir / "doc.pdf", numbered_pages(2));
    const std::string trellick = (build_dir() / "trellick").string();
    for (const char* umask : {"077", "000", "022"}) {
        auto parts = dir / (std::string("parts-") + umask);
        auto merged = dir / (std::string("merged-") + umask + ".pdf");
        auto run = run_program({"sh", "-c", std::string("umask ") + umask + " && " + trellick + " pdf-split \"$1\" --out-dir \"$2\" && " +
                                                trellick + " pdf-merge --inputs \"$1,$1\" --out \"$3\"",
                                "sh", (dir / "doc.pdf").string(), parts.string(), merged.string()});
        ASSERT_EQ(run.exit_code, 0) << umask << ": " << run.out << run.err;
        std::vector<fs::path> made{merged};
        for (const auto& entry : fs::directory_iterator(parts)) made.push_back(entry.path());
        ASSERT_EQ(made.size(), 3u) << umask;
        for (const auto& file : made) EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644)) << umask << " " << file;
    }
}

TEST(TrellickPdf, SplitsAtOnceNeverShareAName) {
    TempDir dir;
    write_text_pdf(dir / "doc.pdf", numbered_pages(20));
    auto out = dir / "parts";
    constexpr int kRuns = 4;
    std::vector<HelperRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] { runs[i] = run_trellick({"pdf-split", (dir / "doc.pdf").string(), "--out-dir", out.string()}); });
    for (auto& t : threads) t.join();
    std::set<std::string> names;
    for (const auto& run : runs) {
        ASSERT_EQ(run.last["pages"], 20) << run.out;
        for (const auto& file : run.last["files"]) names.insert(file.get<std::string>());
    }
    // Every page of every run is a file of its own, holding that page.
    ASSERT_EQ(names.size(), 20u * kRuns);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 20 * kRuns);
    for (const auto& run : runs)
        for (int page = 1; page <= 20; ++page)
            EXPECT_NE(page_text(run.last["files"][page - 1].get<std::string>(), 1).find("Page" + std::to_string(page) + "marker"),
                      std::string::npos);
}

// With --no-replace, --out names a new file: a taken name (the input's own among them) is kept,
// and the output takes the next free " N" name, which the answer gives.
TEST(TrellickPdf, ANewOutputTakesTheNextFreeName) {
    TempDir dir;
    write_text_pdf(dir / "doc.pdf", numbered_pages(3));
    write_text(dir / "r.pdf", "mine");
    write_text(dir / "r 2.pdf", "mine too");
    const auto input = read_text(dir / "doc.pdf");
    struct Case {
        std::vector<std::string> args;
        std::string written;
    };
    const auto doc = (dir / "doc.pdf").string();
    const Case cases[] = {
        {{"pdf-compress", doc, "--out", doc, "--no-replace"}, "doc 2.pdf"},
        {{"pdf-pages", doc, "--no-replace", "--out", (dir / "r.pdf").string(), "--remove", "1"}, "r 3.pdf"},
        {{"pdf-protect", doc, "--out", (dir / "r.pdf").string(), "--password", "x", "--no-replace"}, "r 4.pdf"},
    };
    for (const auto& c : cases) {
        auto run = run_trellick(c.args);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.last["out"], (dir / c.written).string()) << run.out;
        EXPECT_TRUE(fs::is_regular_file(dir / c.written) && fs::file_size(dir / c.written) > 0) << c.written;
    }
    EXPECT_EQ(read_text(dir / "doc.pdf"), input);
    EXPECT_EQ(read_text(dir / "r.pdf"), "mine");
    EXPECT_EQ(read_text(dir / "r 2.pdf"), "mine too");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
}

TEST(TrellickPdf, CompressesOrKeepsTheBytes) {
    TempDir dir;
    write_photo_pdf(dir / "photo.pdf");
    auto photo = run_trellick({"pdf-compress", (dir / "photo.pdf").string(), "--out", (dir / "small.pdf").string(),
                               "--quality", "0.5", "--scale", "0.9"});
    ASSERT_EQ(photo.exit_code, 0) << photo.out;
    EXPECT_EQ(photo.last["pages"], 1);
    EXPECT_NE(photo.last["method"], "already compact");
    EXPECT_LT(photo.last["after"].get<std::int64_t>(), photo.last["before"].get<std::int64_t>() / 2);
    EXPECT_EQ(page_count(dir / "small.pdf"), 1);
    // The attempts it chose from were never files in the folder.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"photo.pdf", "small.pdf"}));

    // A small text file qpdf already wrote the same way cannot get smaller: its bytes are copied.
    write_text_pdf(dir / "text.pdf", numbered_pages(2));
    ASSERT_EQ(run_program({"qpdf", "--optimize-images", "--object-streams=generate", "--recompress-flate",
                           (dir / "text.pdf").string(), (dir / "compact.pdf").string()})
                  .exit_code,
              0);
    auto compact = run_trellick({"pdf-compress", (dir / "compact.pdf").string(), "--out", (dir / "c2.pdf").string()});
    EXPECT_EQ(compact.last["method"], "already compact");
    EXPECT_EQ(compact.last["after"], compact.last["before"]);
    EXPECT_EQ(read_text(dir / "c2.pdf"), read_text(dir / "compact.pdf"));

    lock_pdf(dir / "text.pdf", dir / "locked.pdf", "user", "owner");
    auto locked = run_trellick({"pdf-compress", (dir / "locked.pdf").string(), "--out", (dir / "x.pdf").string()});
    EXPECT_EQ(locked.last, Json({{"error", "that PDF is password-protected; remove the password first"}, {"kind", "locked"}}));
    auto zero = run_trellick({"pdf-compress", (dir / "text.pdf").string(), "--out", (dir / "x.pdf").string(), "--scale", "-1"});
    EXPECT_EQ(zero.last, Json({{"error", "the scale must be a number above 0"}}));
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST(TrellickPdf, SignsOnePageAsAPicture) {
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, numbered_pages(3));
    write_signature_png(dir / "sig.png", 400, 100);
    auto signed_pdf = dir / "signed.pdf";
    auto run = run_trellick({"pdf-sign", doc.string(), "--signature", (dir / "sig.png").string(), "--out", signed_pdf.string()});
    EXPECT_EQ(run.last, Json({{"out", signed_pdf.string()}, {"page", 3}}));
    EXPECT_EQ(page_count(signed_pdf), 3);
    EXPECT_NE(page_text(signed_pdf, 1).find("Page1marker"), std::string::npos);
    EXPECT_EQ(page_text(signed_pdf, 3).find("Page3marker"), std::string::npos);
    // 153 × 38.25 points at (422.28, 36.72) from the bottom-left: dark pixels there, none beside it.
    auto grey = grey_page(signed_pdf, 3, dir / "g");
    EXPECT_GT(grey.dark_share(430, 792 - 36 - 34, 135, 20), 0.5);
    EXPECT_EQ(grey.dark_share(100, 600, 135, 20), 0);
    EXPECT_EQ(run_trellick({"pdf-sign", doc.string(), "--signature", (dir / "sig.png").string(), "--out",
                            signed_pdf.string(), "--page", "7"})
                  .last["page"],
              3);
    EXPECT_EQ(run_trellick({"pdf-sign", doc.string(), "--signature", (dir / "sig.png").string(), "--out",
                            signed_pdf.string(), "--page", "0"})
                  .last["page"],
              1);

    // A media box away from the origin: the signature still lands in the box's corner.
    write_boxed_pdf(dir / "offset.pdf", {100, 100, 712, 892}, std::nullopt, "Offset", 150, 800);
    auto offset = run_trellick({"pdf-sign", (dir / "offset.pdf").string(), "--signature", (dir / "sig.png").string(),
                                "--out", (dir / "o.pdf").string(), "--corner", "top-left"});
    ASSERT_EQ(offset.last["page"], 1) << offset.out;
    auto og = grey_page(dir / "o.pdf", 1, dir / "og");
    EXPECT_GT(og.dark_share(40, 40, 130, 20), 0.5);  // 36.72 points in from the top-left corner
    EXPECT_EQ(page_text(dir / "o.pdf", 1).find("Offset"), std::string::npos);

    write_text(dir / "not-a-picture.png", "text");
    auto bad_picture = run_trellick({"pdf-sign", doc.string(), "--signature", (dir / "not-a-picture.png").string(), "--out",
                                     (dir / "x.pdf").string()});
    EXPECT_EQ(bad_picture.last, Json({{"error", "that signature image could not be read"}}));
    auto bad_both = run_trellick({"pdf-sign", (dir / "not-a-picture.png").string(), "--signature",
                                  (dir / "not-a-picture.png").string(), "--out", (dir / "x.pdf").string()});
    EXPECT_EQ(bad_both.last, Json({{"error", "that PDF could not be opened: it is not a PDF"}}));
    EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

// A PDF locked by a password, or one that has gone since it was chosen, is named as such by every
// tool that opens it, with the kind the main program branches on; a file that is there but no PDF
// keeps the plain sentence.
TEST(TrellickPdf, LockedAndVanishedInputsSayWhy) {
    TempDir dir;
    write_text_pdf(dir / "doc.pdf", numbered_pages(2));
    lock_pdf(dir / "doc.pdf", dir / "locked.pdf", "user", "owner");
    const std::string locked = (dir / "locked.pdf").string(), gone = (dir / "gone.pdf").string();
    const Json locked_answer = {{"error", "that PDF is password-protected; remove the password first"}, {"kind", "locked"}};
    // An input that was never there does not exist; "no longer" is for one seen earlier in the run.
    const Json gone_answer = {{"error", gone + " does not exist"}, {"kind", "not_found"}};
    const std::string out = (dir / "x.pdf").string(), out_dir = (dir / "out").string();
    for (const auto& [input, answer] : {std::pair{locked, locked_answer}, std::pair{gone, gone_answer}}) {
        const std::vector<std::vector<std::string>> runs = {
            {"pdf-split", input, "--out-dir", out_dir},
            {"pdf-pages", input, "--out", out, "--remove", "1"},
            {"pdf-compress", input, "--out", out},
            {"pdf-ocr", input, "--out", out},
            {"pdf-to-images", input, "--out-dir", out_dir},
            {"pdf-sign", input, "--signature", (dir / "sig.png").string(), "--out", out},
        };
        for (const auto& args : runs) EXPECT_EQ(run_trellick(args).last, answer) << args[0] << " " << input;
    }
    EXPECT_EQ(run_trellick({"pdf-protect", gone, "--out", out}).last, gone_answer);
    EXPECT_EQ(run_trellick({"pdf-render", locked, "--out", (dir / "p.png").string()}).last["kind"], "locked");
    EXPECT_EQ(run_trellick({"pdf-text", gone}).last, gone_answer);
    // A merge left with one file fails, and says which input is missing.
    auto merged = run_trellick({"pdf-merge", "--inputs", (dir / "doc.pdf").string() + "," + gone, "--out", out});
    EXPECT_EQ(merged.last["error"], "fewer than two of those PDFs can be merged (" + gone + ": it does not exist)") << merged.out;
    EXPECT_EQ(merged.last["kind"], "not_found");
    EXPECT_EQ(merged.last["skipped"], Json::array({Json{{"path", gone}, {"reason", "it does not exist"}}})) << merged.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out_dir));
}

// A file that is there and readable but no PDF gets one sentence with its reason from every tool.
TEST(TrellickPdf, AFileNoReaderOpensGetsOneSentenceEverywhere) {
    TempDir dir;
    write_text_pdf(dir / "doc.pdf", numbered_pages(2));
    write_signature_png(dir / "sig.png", 200, 50);
    write_text(dir / "empty.pdf", "");
    write_text(dir / "text.pdf", "just some text, no PDF at all");
    write_text(dir / "broken.pdf", "%PDF-1.7\nthe rest of this file was lost\n");
    const std::string out = (dir / "x.pdf").string(), out_dir = (dir / "out").string();
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"empty.pdf", "the file is empty"}, {"text.pdf", "it is not a PDF"}, {"broken.pdf", "it is damaged"}}) {
        const std::string input = (dir / name).string(), sentence = "that PDF could not be opened: " + reason;
        const std::vector<std::vector<std::string>> runs = {
            {"pdf-text", input},
            {"pdf-words", input},
            {"pdf-render", input, "--out", (dir / "p.png").string()},
            {"pdf-split", input, "--out-dir", out_dir},
            {"pdf-pages", input, "--out", out, "--remove", "1"},
            {"pdf-compress", input, "--out", out},
            {"pdf-ocr", input, "--out", out},
            {"pdf-protect", input, "--out", out, "--password", "x"},
            {"pdf-to-images", input, "--out-dir", out_dir},
            {"pdf-sign", input, "--signature", (dir / "sig.png").string(), "--out", out},
        };
        for (const auto& args : runs) EXPECT_EQ(run_trellick(args).last["error"], sentence) << args[0] << " " << name;
        auto info = run_trellick({"file-info", input});
        // Only a file that begins as a PDF is one to file-info; the others are of no kind it reads.
        EXPECT_EQ(info.last["unreadable"], name == "broken.pdf" ? Json(sentence) : Json()) << info.out;
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out_dir));
    // A damaged page list is no count in file-info, and says why.
    write_odd_page_tree(dir / "lies.pdf", "count-lies");
    auto info = run_trellick({"file-info", (dir / "lies.pdf").string()});
    EXPECT_FALSE(info.last.contains("pages")) << info.out;
    EXPECT_EQ(info.last["unreadable"], "that PDF's page list is damaged: its page count is wrong");
}

// A count written as a real number is the pages it states to every tool, and what the tools
// write counts them as an integer.
TEST(TrellickPdf, ACountWrittenAsARealNumberIsReadAndWrittenWhole) {
    TempDir dir;
    write_odd_page_tree(dir / "real.pdf", "real-count");
    write_signature_png(dir / "sig.png", 200, 50);
    const std::string in = (dir / "real.pdf").string();
    EXPECT_EQ(run_trellick({"pdf-text", in}).last["pageCount"], 3);
    EXPECT_EQ(run_trellick({"file-info", in}).last["pages"], 3);
    struct Written {
        std::vector<std::string> args;
        int pages;
    };
    const Written runs[] = {
        {{"pdf-sign", in, "--signature", (dir / "sig.png").string(), "--out", (dir / "signed.pdf").string()}, 3},
        {{"pdf-protect", in, "--out", (dir / "locked.pdf").string(), "--password", "x"}, 3},
        {{"pdf-pages", in, "--out", (dir / "two.pdf").string(), "--remove", "2"}, 2},
    };
    for (const auto& run : runs) {
        auto answer = run_trellick(run.args);
        ASSERT_FALSE(answer.last.contains("error")) << run.args[0] << ": " << answer.out;
        const std::string made = answer.last["out"];
        // Written out plainly (the protected copy opened with its password), the root's count is a
        // whole number.
        auto plain = (dir / "plain.pdf").string();
        run_program({"qpdf", "--password=x", "--decrypt", "--qdf", "--object-streams=disable", made, plain});
        EXPECT_EQ(page_count(plain), run.pages) << run.args[0];
        std::string text = read_text(plain);
        EXPECT_EQ(text.find("/Count 3.0"), std::string::npos) << run.args[0];
        EXPECT_NE(text.find("/Count " + std::to_string(run.pages)), std::string::npos) << run.args[0];
    }
    EXPECT_EQ(run_trellick({"pdf-sign", in, "--signature", (dir / "sig.png").string(), "--out", (dir / "s2.pdf").string()}).last["page"], 3);
}

TEST(TrellickPdf, AnInputThatCannotBeReadSaysWhy) {
    // Root reads past permission bits, so the helper runs as nobody (setpriv): a PDF without read
    // permission, and one in a folder nobody may enter, answer with the system's reason.
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir / "closed");
    write_text_pdf(dir / "doc.pdf", numbered_pages(1));
    fs::copy_file(dir / "doc.pdf", dir / "closed" / "doc.pdf");
    fs::copy_file(dir / "doc.pdf", dir / "private.pdf");
    write_signature_png(dir / "private.png", 40, 20);
    fs::permissions(dir / "private.pdf", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "private.png", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "closed", fs::perms::owner_all);
    auto as_nobody = [](std::vector<std::string> args) {
        ProcessOptions options;
        options.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (build_dir() / "trellick").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        auto result = Process::run(options, std::chrono::minutes(5));
        if (!result) return std::make_pair(-1, Json());
        std::string text = result->out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        auto nl = text.rfind('\n');
        return std::make_pair(result->exit_code, parse_json(nl == std::string::npos ? text : text.substr(nl + 1)).value_or(Json()));
    };
    if (as_nobody({"pdf-text", (dir / "doc.pdf").string()}).first != 0)
        GTEST_SKIP() << "nobody cannot run the helper on " << dir.path();
    // Outputs go where nobody may write.
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    const std::string out = (dir / "open" / "x.pdf").string();
    for (const auto& input : {(dir / "private.pdf").string(), (dir / "closed" / "doc.pdf").string()}) {
        SCOPED_TRACE(input);
        const std::string why = "cannot read " + input + ": Permission denied";
        const std::vector<std::vector<std::string>> runs = {
            {"pdf-text", input},
            {"pdf-words", input},
            {"pdf-split", input, "--out-dir", (dir / "out").string()},
            {"pdf-protect", input, "--out", out, "--password", "pw"},
            {"pdf-to-images", input, "--out-dir", (dir / "out").string()},
        };
        for (const auto& args : runs) EXPECT_EQ(as_nobody(args).second["error"], why) << args[0];
        auto merged = as_nobody({"pdf-merge", "--inputs", (dir / "doc.pdf").string() + "," + input, "--out", out});
        EXPECT_EQ(merged.second["skipped"],
                  Json::array({Json{{"path", input}, {"reason", "it cannot be read: Permission denied"}}}));
        fs::remove(out);
    }
    const std::string picture = (dir / "private.png").string();
    EXPECT_EQ(as_nobody({"convert-image", picture, "--out", (dir / "x.jpg").string(), "--format", "jpeg"}).second["error"],
              "cannot read " + picture + ": Permission denied");
    EXPECT_EQ(as_nobody({"pdf-sign", (dir / "doc.pdf").string(), "--signature", picture, "--out", out}).second["error"],
              "cannot read " + picture + ": Permission denied");
    EXPECT_FALSE(fs::exists(out));
}

TEST(TrellickPdf, LocksAndUnlocks) {
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, numbered_pages(2));
    auto locked = dir / "locked.pdf";
    auto lock = run_trellick({"pdf-protect", doc.string(), "--out", locked.string(), "--password", "s3cret"});
    EXPECT_EQ(lock.last, Json({{"out", locked.string()}, {"protected", true}}));
    EXPECT_EQ(run_program({"qpdf", "--requires-password", locked.string()}).exit_code, 0);
    EXPECT_NE(run_program({"qpdf", "--show-encryption", "--password=s3cret", locked.string()}).out.find("R = 6"),
              std::string::npos);

    // Passwords on standard input, as the main program sends them.
    ProcessOptions options;
    options.argv = {(build_dir() / "trellick").string(), "pdf-protect", locked.string(), "--out",
                    (dir / "open.pdf").string(), "--passwords-stdin"};
    options.pipe_stdin = true;
    auto unlock = [&](const std::string& body) {
        auto process = Process::spawn(options);
        EXPECT_TRUE(process);
        (void)(*process)->write_stdin(body);
        (*process)->close_stdin();
        std::string out;
        while (auto event = (*process)->next_event(std::chrono::seconds(60))) {
            if (event->kind == ProcessEvent::Kind::Stdout) out += event->data;
            if (event->kind == ProcessEvent::Kind::Terminated) break;
        }
        return out;
    };
    EXPECT_EQ(unlock(R"({"current":"wrong"})"), "{\"error\":\"the current password is wrong\"}\n");
    EXPECT_FALSE(fs::exists(dir / "open.pdf"));
    EXPECT_EQ(unlock(R"({"current":"s3cret"})"), "{\"out\":\"" + (dir / "open.pdf").string() + "\",\"protected\":false}\n");
    EXPECT_EQ(run_program({"qpdf", "--requires-password", (dir / "open.pdf").string()}).exit_code, 2);
    EXPECT_NE(page_text(dir / "open.pdf", 2).find("Page2marker"), std::string::npos);

    auto empty = run_trellick({"pdf-protect", doc.string(), "--out", (dir / "e.pdf").string(), "--password"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.last, Json({{"error", "a password is needed to lock a PDF"}}));

    // Only an owner password: it opens for reading like any other file.
    lock_pdf(doc, dir / "owner.pdf", "", "owner");
    EXPECT_EQ(run_trellick({"pdf-text", (dir / "owner.pdf").string()}).last["pageCount"], 2);
    for (const char* command : {"pdf-text", "pdf-words"})
        EXPECT_EQ(run_trellick({command, locked.string()}).last,
                  Json({{"error", locked.string() + " is password-protected; remove its password first"}, {"kind", "locked"}}));

    // Locking a locked file without its password, and unlocking an open one, say what is wrong.
    EXPECT_EQ(run_trellick({"pdf-protect", locked.string(), "--out", (dir / "again.pdf").string(), "--password", "x"}).last,
              Json({{"error", "that PDF already has a password; remove it before setting a new one"}}));
    EXPECT_EQ(run_trellick({"pdf-protect", doc.string(), "--out", (dir / "again.pdf").string()}).last,
              Json({{"error", "that PDF has no password to remove"}}));
    EXPECT_FALSE(fs::exists(dir / "again.pdf"));
}

TEST(TrellickPdf, MakesScansSearchable) {
    TempDir dir;
    std::vector<FixturePage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(FixturePage{612, 792, {{"Harbour lantern market " + std::to_string(i + 1), 72, 100, 24}}});
    pages[1].texts.push_back({"Copper garden window", 300, 500, 20});
    write_scan_pdf(dir / "scan.pdf", pages);
    ASSERT_EQ(page_text(dir / "scan.pdf", 1).find("Harbour"), std::string::npos);

    auto out = dir / "searchable.pdf";
    auto run = run_trellick({"pdf-ocr", (dir / "scan.pdf").string(), "--out", out.string(), "--lang", "en", "--max-pages", "2"},
                            {{"OMP_THREAD_LIMIT", "1"}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.last["pages"], 2);
    EXPECT_EQ(run.last["ocrPages"], 2);
    EXPECT_EQ(run.last["copiedPages"], 1);
    EXPECT_EQ(run.last["words"], 11);
    EXPECT_EQ(page_count(out), 3);
    // Each word lies over the place it was drawn.
    auto words = bbox_words(out, 2);
    ASSERT_EQ(words.size(), 7u) << page_text(out, 2);
    EXPECT_EQ(words[0].t, "Harbour");
    EXPECT_NEAR(words[0].x0, 72, 4);
    EXPECT_NEAR(words[0].y1, 100 + 24, 8);
    EXPECT_EQ(words[4].t, "Copper");
    EXPECT_NEAR(words[4].x0, 300, 4);
    EXPECT_EQ(page_text(out, 3).find("Harbour"), std::string::npos);  // beyond --max-pages: copied as it was
    // The pages still look as before.
    auto before = grey_page(dir / "scan.pdf", 2, dir / "b"), after = grey_page(out, 2, dir / "a");
    EXPECT_EQ(before.pixels, after.pixels);

    // A born-digital file is copied with nothing recognised.
    write_text_pdf(dir / "text.pdf", {FixturePage{612, 792, {{"This page already carries its text", 72, 72}}}});
    auto digital = run_trellick({"pdf-ocr", (dir / "text.pdf").string(), "--out", (dir / "t2.pdf").string()});
    EXPECT_EQ(digital.last["ocrPages"], 0);
    EXPECT_EQ(digital.last["words"], 0);
    lock_pdf(dir / "text.pdf", dir / "locked.pdf", "u", "o");
    auto locked = run_trellick({"pdf-ocr", (dir / "locked.pdf").string(), "--out", (dir / "l.pdf").string()});
    EXPECT_EQ(locked.last, Json({{"error", "that PDF is password-protected; remove the password first"}, {"kind", "locked"}}));
    EXPECT_FALSE(fs::exists(dir / "l.pdf"));
}

TEST(TrellickPdf, TextKeepsTheWordsOfALineApart) {
    // Table cells and columns of figures drawn as texts of their own, with no space between them.
    TempDir dir;
    auto table = dir / "table.pdf";
    std::string cells;
    struct Cell {
        const char* text;
        int x, y;
    };
    for (auto [text, x, y] : {Cell{"North", 72, 700}, {"1,204", 110, 700}, {"12.50", 140, 700}, {"15,050.00", 168, 700},
                              Cell{"-850,00", 72, 680}, {"150,00", 108, 680}})
        cells += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + text + ") Tj\n";
    std::string stream = "BT /F1 8 Tf\n" + cells + "ET\n";
    write_raw_pdf(table, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                          "/Contents 5 0 R >>",
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                          "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream"});
    auto text = run_trellick({"pdf-text", table.string()});
    ASSERT_EQ(text.exit_code, 0) << text.out;
    EXPECT_EQ(text.last["pages"][0]["text"], "North 1,204 12.50 15,050.00\n-850,00 150,00");

    // A manual that a Debian package installs: its table of record layouts glued "CARD32GLOB_OFFSET".
    const fs::path manual = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";
    if (fs::exists(manual)) {
        auto read = run_trellick({"pdf-text", manual.string()});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        std::string page = read.last["pages"][11]["text"];
        EXPECT_NE(page.find("4 CARD32 GLOB_OFFSET\n"), std::string::npos) << page;
        EXPECT_EQ(page.find("CARD32GLOB"), std::string::npos) << page;
    }
}

TEST(TrellickPdf, SaysWhatThePageTreeHolds) {
    TempDir dir;
    std::string stream = "BT /F1 20 Tf 72 700 Td (Hello page) Tj ET";
    auto with_pages = [&](const fs::path& path, const std::string& pages) {
        write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", pages,
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                             "/Contents 5 0 R >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                             "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"});
    };
    // A count other than the pages listed (poppler reads as many as the count says, qpdf as many as
    // are listed) is refused by every tool alike, also one beyond what poppler reads at all.
    const Json refused = {{"error", "that PDF's page list is damaged: its page count is wrong"}, {"kind", "invalid_input"}};
    for (const char* count : {"3", "0", "2147483648", "(one)"}) {
        SCOPED_TRACE(count);
        auto file = dir / "counted.pdf";
        with_pages(file, std::string("<< /Type /Pages /Kids [3 0 R] /Count ") + count + " >>");
        for (const char* command : {"pdf-text", "pdf-words"}) {
            auto run = run_trellick({command, file.string()});
            EXPECT_EQ(run.exit_code, 1) << command;
            EXPECT_EQ(run.last, refused) << command;
        }
        EXPECT_EQ(run_trellick({"pdf-split", file.string(), "--out-dir", (dir / "parts").string()}).last, refused);
        auto info = run_trellick({"file-info", file.string()});
        EXPECT_EQ(info.last["kind"], "pdf");
        EXPECT_FALSE(info.last.contains("pages")) << info.out;
    }
    // A count written as a real number is read as poppler reads it.
    auto real = dir / "real.pdf";
    with_pages(real, "<< /Type /Pages /Kids [3 0 R] /Count 1.0 >>");
    auto text = run_trellick({"pdf-text", real.string()});
    EXPECT_EQ(text.last["pages"], Json::parse(R"([{"index":0,"text":"Hello page"}])")) << text.out;
    EXPECT_FALSE(fs::exists(dir / "parts"));
}

TEST(TrellickPdf, ADamagedPageTreeIsRefusedByEveryTool) {
    // A page may have one parent only. Trees that reach an object twice were read as thousands of
    // pages by qpdf's tools (which copy a page as often as it is listed) and as none by poppler's.
    // A chain of nodes 100,000 deep (10 MB) overflowed qpdf's stack in split, page edits, merge and
    // the rest, while protect locked it and pdf-words read its page.
    TempDir dir;
    std::string stream = "BT /F1 20 Tf 72 700 Td (Hello page) Tj ET";
    auto with_pages = [&](const fs::path& path, const std::string& pages, std::vector<std::string> more = {}) {
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", pages,
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> "
                                         ">> /Contents 5 0 R >>",
                                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                         "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
        objects.insert(objects.end(), more.begin(), more.end());
        write_raw_pdf(path, objects);
    };
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "3 0 R ";
    struct Tree {
        std::string name, pages;
        std::vector<std::string> more;
        bool deep = false;  // the pages are a chain of 100,000 nodes instead
    };
    const Tree trees[] = {
        {"many", "<< /Type /Pages /Kids [" + many + "] /Count 2000 >>", {}},
        // Poppler reads one page here and qpdf three.
        {"counted-once", "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R] /Count 1 >>", {}},
        {"loop", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>", {}},
        {"node-twice", "<< /Type /Pages /Kids [6 0 R 6 0 R] /Count 2 >>", {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"}},
        {"deep", "", {}, true},
    };
    write_text_pdf(dir / "good.pdf", numbered_pages(2));
    write_signature_png(dir / "sig.png", 200, 50);
    for (const auto& tree : trees) {
        SCOPED_TRACE(tree.name);
        auto bad = dir / (tree.name + ".pdf");
        if (tree.deep) write_nested_pages_pdf(bad, 100000);
        else with_pages(bad, tree.pages, tree.more);
        const std::string why = tree.deep ? "nests too deep" : "names the same page more than once";
        const Json refused = {{"error", "that PDF's page list is damaged: it " + why}, {"kind", "invalid_input"}};
        const std::string in = bad.string(), out = (dir / "out" / "x.pdf").string(), out_dir = (dir / "out").string();
        fs::create_directories(out_dir);
        struct Run {
            std::vector<std::string> args;
        };
        const Run runs[] = {
            {{"pdf-text", in}},
            {{"pdf-words", in}},
            {{"pdf-render", in, "--out", (dir / "out" / "p.png").string()}},
            {{"pdf-to-images", in, "--out-dir", out_dir}},
            {{"pdf-split", in, "--out-dir", out_dir}},
            {{"pdf-pages", in, "--out", out, "--rotate", "90"}},
            {{"pdf-pages", in, "--out", out, "--keep", "1"}},
            {{"pdf-compress", in, "--out", out}},
            {{"pdf-ocr", in, "--out", out}},
            {{"pdf-sign", in, "--signature", (dir / "sig.png").string(), "--out", out}},
            {{"pdf-protect", in, "--out", out, "--password", "pw"}},
        };
        for (const auto& run : runs) {
            WorkClock work;
            auto answer = run_trellick(run.args);
            EXPECT_EQ(answer.last, refused) << run.args[0] << ": " << answer.out;
            EXPECT_EQ(answer.exit_code, 1) << run.args[0];
            EXPECT_LT(work.elapsed(), std::chrono::seconds(10) * kInstrumentedSlowdown) << run.args[0];
        }
        EXPECT_TRUE(fs::is_empty(out_dir)) << "something was written for " << tree.name;
        // Left out of a merge with the reason, which leaves too few to merge.
        auto merged = run_trellick({"pdf-merge", "--inputs", (dir / "good.pdf").string() + "," + in, "--out", out});
        EXPECT_EQ(merged.last["error"], "fewer than two of those PDFs can be merged (" + in + ": its page list " + why + ")")
            << merged.out;
        EXPECT_EQ(merged.last["skipped"], Json::array({Json{{"path", in}, {"reason", "its page list " + why}}}));
        EXPECT_FALSE(fs::exists(out));
        // The preview has no page count to show.
        auto info = run_trellick({"file-info", in});
        EXPECT_EQ(info.last["kind"], "pdf");
        EXPECT_FALSE(info.last.contains("pages")) << info.out;
    }
}

TEST(TrellickPdf, APageTreeNestedToTheLimitIsStillRead) {
    // 257 nodes, the deepest 256 levels below the root: far deeper than any real file, and still
    // walked by both libraries without trouble.
    TempDir dir;
    auto doc = dir / "nested.pdf";
    write_nested_pages_pdf(doc, 257);
    const std::string in = doc.string(), out_dir = (dir / "out").string();
    auto text = run_trellick({"pdf-text", in});
    EXPECT_EQ(text.last["pageCount"], 1) << text.out;
    EXPECT_EQ(text.last["pages"][0]["text"], "Hello page");
    auto words = run_trellick({"pdf-words", in});
    EXPECT_EQ(words.last["pageCount"], 1) << words.out;
    auto split = run_trellick({"pdf-split", in, "--out-dir", out_dir});
    ASSERT_EQ(split.last["files"].size(), 1u) << split.out;
    EXPECT_NE(page_text(split.last["files"][0].get<std::string>(), 1).find("Hello page"), std::string::npos);
    auto locked = run_trellick({"pdf-protect", in, "--out", (dir / "locked.pdf").string(), "--password", "pw"});
    EXPECT_EQ(locked.last["protected"], true) << locked.out;
}

TEST(TrellickPdf, LongPageJobsSayHowFarTheyAre) {
    // Progress lines before the answer: {"progress": {"done", "total"}}, counting up to the total,
    // at most about a hundred of them whatever the page count.
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, numbered_pages(300));
    auto progress_of = [](const HelperRun& run) {
        std::vector<std::pair<std::int64_t, std::int64_t>> steps;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            auto parsed = Json::parse(line, nullptr, false);
            if (parsed.is_object() && parsed.contains("progress"))
                steps.emplace_back(parsed["progress"]["done"].get<std::int64_t>(), parsed["progress"]["total"].get<std::int64_t>());
        }
        return steps;
    };
    const std::string out = (dir / "x.pdf").string();
    const std::vector<std::pair<std::vector<std::string>, std::int64_t>> runs = {
        {{"pdf-pages", doc.string(), "--out", out, "--rotate", "90"}, 300},
        {{"pdf-pages", doc.string(), "--out", out, "--keep", "1-120"}, 120},
        {{"pdf-split", doc.string(), "--out-dir", (dir / "parts").string()}, 300},
        {{"pdf-merge", "--inputs", doc.string() + "," + doc.string(), "--out", out}, 600},
        {{"pdf-compress", doc.string(), "--out", out, "--scale", "0.2"}, 300},
    };
    for (const auto& [args, total] : runs) {
        auto run = run_trellick(args);
        ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
        EXPECT_FALSE(run.last.contains("progress")) << args[0];
        auto steps = progress_of(run);
        ASSERT_GE(steps.size(), 2u) << args[0] << ": " << run.out.substr(0, 400);
        EXPECT_LE(steps.size(), 102u) << args[0];
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].second, total) << args[0];
            if (i > 0) {
                EXPECT_GE(steps[i].first, steps[i - 1].first) << args[0];
            }
        }
        EXPECT_EQ(steps.back().first, total) << args[0];
    }
}

TEST(TrellickPdf, WordBoxesLieOnThePageAsDisplayed) {
    // Pages turned by /Rotate: the size is the displayed one, every box lies within the page, and
    // each word is where the turned upright word is.
    TempDir dir;
    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, {FixturePage{612, 792, {{"Hello brave world", 72, 100, 20}, {"second line here", 300, 700, 12}}}});
    auto upright = run_trellick({"pdf-words", doc.string()});
    ASSERT_EQ(upright.exit_code, 0) << upright.out;
    const Json& base = upright.last["pages"][0]["words"];
    ASSERT_EQ(base.size(), 6u);
    for (int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        auto turned_pdf = dir / ("turned" + std::to_string(degrees) + ".pdf");
        rotate_pdf(doc, turned_pdf, degrees);
        auto turned = run_trellick({"pdf-words", turned_pdf.string()});
        ASSERT_EQ(turned.exit_code, 0) << turned.out;
        const Json& page = turned.last["pages"][0];
        EXPECT_EQ(page["width"], degrees == 180 ? 612.0 : 792.0);
        EXPECT_EQ(page["height"], degrees == 180 ? 792.0 : 612.0);
        ASSERT_EQ(page["words"].size(), base.size()) << page["words"].dump();
        for (size_t i = 0; i < base.size(); ++i) {
            const Json& w = page["words"][i];
            double x = base[i][1], y = base[i][2], bw = base[i][3], bh = base[i][4];
            // The upright box turned clockwise with the page.
            double ex = degrees == 90 ? 1 - y - bh : degrees == 180 ? 1 - x - bw : y;
            double ey = degrees == 90 ? x : degrees == 180 ? 1 - y - bh : 1 - x - bw;
            bool sideways = degrees != 180;
            EXPECT_EQ(w[0], base[i][0]);
            ASSERT_EQ(w.size(), 6u) << w.dump();  // and its text's turn on the page as displayed
            EXPECT_EQ(w[5], degrees / 90) << w.dump();
            EXPECT_NEAR(w[1].get<double>(), ex, 0.003) << w.dump();
            EXPECT_NEAR(w[2].get<double>(), ey, 0.003) << w.dump();
            EXPECT_NEAR(w[3].get<double>(), sideways ? bh : bw, 0.003) << w.dump();
            EXPECT_NEAR(w[4].get<double>(), sideways ? bw : bh, 0.003) << w.dump();
            EXPECT_LE(w[1].get<double>() + w[3].get<double>(), 1.0);
            EXPECT_LE(w[2].get<double>() + w[4].get<double>(), 1.0);
        }
    }

    // A page of the text tool turned upside down reads as the words pdftotext finds there.
    write_text(dir / "letter.txt", "Dear reader, the quick brown fox\njumps over the lazy dog.\nKind regards\n");
    ASSERT_EQ(run_trellick({"text-to-pdf", "--file", (dir / "letter.txt").string(), "--out", (dir / "letter.pdf").string()})
                  .exit_code,
              0);
    rotate_pdf(dir / "letter.pdf", dir / "upside.pdf", 180);
    auto upside = run_trellick({"pdf-words", (dir / "upside.pdf").string()});
    ASSERT_EQ(upside.exit_code, 0) << upside.out;
    const Json& upside_page = upside.last["pages"][0];
    double pw = upside_page["width"], ph = upside_page["height"];
    auto expected = bbox_words(dir / "upside.pdf", 1);
    ASSERT_EQ(expected.size(), 13u);
    ASSERT_EQ(upside_page["words"].size(), expected.size()) << upside_page["words"].dump();
    for (size_t i = 0; i < expected.size(); ++i) {
        const Json& w = upside_page["words"][i];
        EXPECT_EQ(w[0], expected[i].t);
        EXPECT_NEAR(w[1].get<double>() * pw, expected[i].x0, 1.5) << w.dump();
        EXPECT_NEAR(w[2].get<double>() * ph, expected[i].y0, 1.5) << w.dump();
        EXPECT_NEAR((w[1].get<double>() + w[3].get<double>()) * pw, expected[i].x1, 1.5) << w.dump();
        EXPECT_NEAR((w[2].get<double>() + w[4].get<double>()) * ph, expected[i].y1, 1.5) << w.dump();
        EXPECT_GE(w[1].get<double>(), 0.0);
        EXPECT_LE(w[1].get<double>() + w[3].get<double>(), 1.0);
    }

    // Text drawn sideways on an upright page comes out as words, not letters.
    write_sideways_table(dir / "sideways.pdf", {{"Item", "Qty", "Price"}, {"Widget", "12", "3.50"}});
    auto sideways = run_trellick({"pdf-words", (dir / "sideways.pdf").string()});
    ASSERT_EQ(sideways.exit_code, 0) << sideways.out;
    std::multiset<std::string> texts;
    for (const auto& w : sideways.last["pages"][0]["words"]) {
        texts.insert(w[0].get<std::string>());
        EXPECT_GT(w[4].get<double>() * 792, w[3].get<double>() * 612) << w.dump();
        EXPECT_EQ(w[5], 3) << w.dump();  // runs upwards
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{"Item", "Qty", "Price", "Widget", "12", "3.50"}));
}

TEST(TrellickPdf, WordsKeepTheirOwnDirection) {
    // Words come out whole along their own direction, with it after their box when they are not
    // upright: a line up the margin of an upright page leaves the page's other words as they are
    // without it, and content drawn upside down (no /Rotate) reads as the page turned by /Rotate.
    TempDir dir;
    auto content_pdf = [](const fs::path& path, const std::string& stream) {
        write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                             "/Contents 5 0 R >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                             "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream"});
    };
    const std::string body = "BT /F1 14 Tf 100 500 Td (Invoice 2291 Total 12.50) Tj 0 -20 Td (Paid by card) Tj ET\n";
    content_pdf(dir / "plain.pdf", body);
    content_pdf(dir / "margin.pdf", body + "BT /F1 10 Tf 0 1 -1 0 60 380 Tm (Form NB-2291 printed 11/2024) Tj ET\n");
    content_pdf(dir / "drawn.pdf", "q -1 0 0 -1 612 792 cm\n" + body + "Q\n");
    rotate_pdf(dir / "plain.pdf", dir / "turned.pdf", 180);
    auto words_of = [](const fs::path& pdf) {
        auto run = run_trellick({"pdf-words", pdf.string()});
        EXPECT_EQ(run.exit_code, 0) << run.out;
        return run.last["pages"][0]["words"];
    };

    Json plain = words_of(dir / "plain.pdf");
    ASSERT_EQ(plain.size(), 7u) << plain.dump();
    for (const auto& w : plain) EXPECT_EQ(w.size(), 5u) << w.dump();
    Json upright = Json::array(), sideways = Json::array();
    for (const auto& w : words_of(dir / "margin.pdf")) (w.size() == 5 ? upright : sideways).push_back(w);
    EXPECT_EQ(upright.dump(), plain.dump());
    std::vector<std::string> texts;
    for (const auto& w : sideways) {
        texts.push_back(w[0]);
        EXPECT_EQ(w[5], 3) << w.dump();  // runs upwards
        EXPECT_GT(w[4].get<double>() * 792, w[3].get<double>() * 612) << w.dump();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Form", "NB-2291", "printed", "11/2024"}));

    Json drawn = words_of(dir / "drawn.pdf"), turned = words_of(dir / "turned.pdf");
    ASSERT_EQ(drawn.size(), plain.size()) << drawn.dump();
    ASSERT_EQ(turned.size(), plain.size()) << turned.dump();
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(drawn[i].size(), 6u) << drawn[i].dump();
        EXPECT_EQ(drawn[i][0], turned[i][0]);
        EXPECT_EQ(drawn[i][5], 2);
        EXPECT_EQ(turned[i][5], 2);
        for (size_t k = 1; k < 5; ++k) EXPECT_NEAR(drawn[i][k].get<double>(), turned[i][k].get<double>(), 1e-4) << drawn[i].dump();
    }
}

namespace {

struct OddTree {
    std::string name;
    int pages;          // pages every tool reads, or 0 when every tool refuses the file
    std::string fault;  // the refusal's ending
    std::string left_out = "";  // why a merge leaves it out
};

}  // namespace

TEST(TrellickPdf, EveryToolReadsOnePageList) {
    // Each of these was a different number of pages from tool to tool (0, 1, 3, 6 or 9; 3,000
    // files from a split of what the text called one page), or took minutes: the inherited box of
    // each page was looked for along its /Parent chain, 200,000 nodes long.
    TempDir dir;
    const OddTree trees[] = {
        {"parent-chain", 2000, ""},
        {"count-lies", 0, "its page count is wrong", "its page count is wrong"},
        {"page-with-kids", 0, "it lists things that are not pages", "its page list lists things that are not pages"},
        {"inline-chain", 0, "it lists things that are not pages", "its page list lists things that are not pages"},
        {"not-pages", 0, "it lists things that are not pages", "its page list lists things that are not pages"},
    };
    write_text_pdf(dir / "good.pdf", numbered_pages(2));
    write_signature_png(dir / "sig.png", 200, 50);
    for (const auto& tree : trees) {
        SCOPED_TRACE(tree.name);
        auto file = dir / (tree.name + ".pdf");
        write_odd_page_tree(file, tree.name);
        const std::string in = file.string(), out_dir = (dir / tree.name).string(), out = out_dir + "/x.pdf";
        fs::create_directories(out_dir);
        const Json refused = {{"error", "that PDF's page list is damaged: " + tree.fault}, {"kind", "invalid_input"}};
        struct Run {
            std::vector<std::string> args;
            const char* count;  // the answer's key that counts the pages it read or wrote
            int pages;          // its value for a readable tree
            int written = -1;   // for a readable tree, the pages of the file it names (`out`, else the first of `files`)
        };
        const int n = tree.pages;
        const Run runs[] = {
            {{"pdf-text", in}, "pageCount", n},
            {{"pdf-words", in, "--max-pages", "3"}, "pageCount", n},
            {{"pdf-render", in, "--out", out_dir + "/p.png", "--page", "1999", "--scale", "0.2"}, "page", 1999},
            {{"pdf-to-images", in, "--out-dir", out_dir + "/img", "--scale", "0.05"}, "pages", std::min(n, 300)},
            {{"pdf-split", in, "--out-dir", out_dir + "/split", "--ranges", "1,2000"}, nullptr, 0, 2},
            {{"pdf-pages", in, "--out", out, "--keep", "2-4"}, "before", n, 3},
            {{"pdf-compress", in, "--out", out, "--scale", "0.05"}, "pages", n, n},
            {{"pdf-ocr", in, "--out", out, "--max-pages", "2"}, "pages", 2, n},
            {{"pdf-sign", in, "--signature", (dir / "sig.png").string(), "--out", out}, "page", n, n},
            {{"pdf-protect", in, "--out", out, "--password", "pw"}, nullptr, 0},
            {{"pdf-merge", "--inputs", in + "," + (dir / "good.pdf").string(), "--out", out}, "pages", n + 2},
            {{"file-info", in}, "pages", n},
            {{"file-info", in, "--thumbnail", out_dir + "/thumb.png", "--size", "320"}, "pages", n},
        };
        for (const auto& run : runs) {
            WorkClock work;
            auto answer = run_trellick(run.args);
            // Minutes of work each before; seconds now.
            EXPECT_LT(work.elapsed(), std::chrono::seconds(60) * kInstrumentedSlowdown) << run.args[0];
            if (run.args[0] == "file-info" && !tree.pages) {
                EXPECT_FALSE(answer.last.contains("pages")) << answer.out;
            } else if (run.args[0] == "pdf-merge" && !tree.pages) {
                EXPECT_EQ(answer.last["error"], "fewer than two of those PDFs can be merged (" + in + ": " + tree.left_out + ")")
                    << answer.out;
                EXPECT_EQ(answer.last["kind"], "invalid_input");
            } else if (!tree.pages) {
                EXPECT_EQ(answer.last, refused) << run.args[0] << ": " << answer.out;
                EXPECT_EQ(answer.exit_code, 1) << run.args[0];
            } else if (run.count) {
                EXPECT_EQ(answer.last[run.count], run.pages) << run.args[0] << ": " << answer.out;
            } else {
                EXPECT_FALSE(answer.last.contains("error")) << run.args[0] << ": " << answer.out;
            }
            if (tree.pages && run.written >= 0) {
                const Json& last = answer.last;
                std::string made = last.contains("out")     ? last["out"].get<std::string>()
                                   : last.contains("files") ? last["files"][0].get<std::string>()
                                                            : "";
                EXPECT_EQ(page_count(made), run.written) << run.args[0] << ": " << answer.out;
            }
            if (tree.pages && run.args[0] == "pdf-words") {
                // The boxes are the tree's, as poppler draws the page: every word lies on it.
                ASSERT_EQ(answer.last["pages"].size(), 3u) << answer.out;
                for (const auto& page : answer.last["pages"]) {
                    EXPECT_EQ(page["width"], 612);
                    for (const auto& word : page["words"]) {
                        double y = word[2];
                        EXPECT_TRUE(y >= 0 && y <= 1) << word;
                    }
                }
            }
        }
        if (tree.pages) {
            EXPECT_EQ(page_count(out), n + 2);  // the merge, written last
            EXPECT_EQ(fs::directory_iterator(out_dir + "/split") != fs::directory_iterator(), true);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST(TrellickPdf, APreviewReadsAPdfOnce) {
    // 2,000 pages whose /Parent leads into a chain of 200,000 nodes (15 MB): the description and
    // the picture each read the file twice with qpdf, and every reading asked the system for a few
    // bytes at a time, a million calls; the preview ran into its minute on a busy machine. Opens
    // of the file count the readings: one look at its first bytes for each of the two, one reading
    // by qpdf (the page list and the boxes) and one by poppler (the text and the picture).
    TempDir dir;
    auto file = dir / "parent-chain.pdf";
    write_odd_page_tree(file, "parent-chain");
    int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    auto thumb = dir / "thumb.png";
    auto started = std::chrono::steady_clock::now();
    auto answer = run_trellick({"file-info", file.string(), "--thumbnail", thumb.string(), "--size", "320"});
    auto took = std::chrono::steady_clock::now() - started;
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            opens += (event->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(events);
    EXPECT_EQ(answer.last["pages"], 2000) << answer.out;
    EXPECT_EQ(answer.last["width"], 612) << answer.out;
    EXPECT_EQ(answer.last["thumb"], thumb.string()) << answer.out;
    EXPECT_EQ(png_size(thumb), std::make_pair(247, 320));
    EXPECT_LE(opens, 4);
    // Within the main program's minute for a preview, with every core busy.
    EXPECT_LT(took, std::chrono::seconds(30));
}
