// Every way a picture's text is recognised reads it alike: `trellick ocr` plain and with word boxes,
// the command `ocr_image`, the searchable copy (read back with pdftotext), `convert_document` of a
// scan and `extract_data`. Pictures are made here by ImageMagick: a dense A4 page at 300 dpi, a
// receipt whose prices stand far right of their items, that receipt turned either way at 8 and 16
// bits, and a grainy blank sheet, alone and as the middle page of a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <sstream>

#include "base/instrumented.hpp"
#include "documents/recognition_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

const fs::path kTrellick = trellick_path();

}  // namespace

TEST(RecognitionPaths, EveryPathReadsTheAmountsOfTheWordReading) {
    TempHome home;
    TestApp t;
    TempDir dir;
    const std::vector<std::string> grey8{"-colorspace", "gray", "-depth", "8"};
    make(receipt(dir / "receipt.png", 1240));
    make(dense_page(dir / "dense.png"));
    make({"convert", "-size", "1700x2200", "xc:gray96", "-seed", "3", "-attenuate", "0.03", "+noise", "Gaussian", "-quality", "80",
          (dir / "grain.jpg").string()});
    make({"convert", (dir / "receipt.png").string(), "-rotate", "-90", "-colorspace", "gray", "-depth", "16", "-define",
          "png:color-type=0", "-define", "png:bit-depth=16", (dir / "turned back 16.png").string()});
    make({"convert", (dir / "receipt.png").string(), "-rotate", "90", "-colorspace", "gray", "-depth", "8", (dir / "turned 8.png").string()});
    make({"convert", (dir / "receipt.png").string(), "-rotate", "-90", "-colorspace", "gray", "-depth", "8",
          (dir / "turned back 8.png").string()});
    struct Picture {
        std::string file;
        std::vector<std::string> printed;  // amounts the word reading must hold; none: blank
    };
    const std::vector<std::string> receipt_amounts{"2,29", "9,95", "4,88", "-1,50", "15,62"};
    const std::vector<Picture> pictures{
        {"dense.png", {"10.10", "153.21", "413.41", "777.69"}},
        {"receipt.png", receipt_amounts},
        {"turned back 16.png", receipt_amounts},
        {"turned 8.png", receipt_amounts},
        {"turned back 8.png", receipt_amounts},
        {"grain.jpg", {}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.file);
        auto path = dir / picture.file;
        auto stem = path.stem().string();
        WorkClock work;
        auto words = helper_answer({"ocr", path.string(), "--words", "--lang", "en"});
        if (picture.printed.empty()) {
            // Blank paper is no text at once, nothing read from its grain.
            EXPECT_LT(work.elapsed().count(), 3.0);
            EXPECT_EQ(words.value("text", "?"), "") << words.dump();
        }
        ASSERT_FALSE(words.contains("error")) << words.dump();
        std::string read;
        for (const auto& w : words["words"]) read += w.value("t", "") + " ";
        for (const auto& amount : picture.printed) EXPECT_TRUE(holds(read, amount)) << amount << " in the word reading:\n" << read;
        auto wanted = amounts_in(read);

        auto plain = helper_answer({"ocr", path.string(), "--lang", "en"});
        auto by_app = t.call("ocr_image", {{"path", path.string()}, {"lang", "en"}}, std::chrono::minutes(5));
        ASSERT_TRUE(by_app) << by_app.error().message;
        auto scan = dir / (stem + ".pdf"), copy = dir / (stem + " searchable.pdf");
        make({kTrellick.string(), "images-to-pdf", "--inputs", path.string(), "--out", scan.string()});
        auto searchable = helper_answer({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
        EXPECT_FALSE(searchable.contains("unreadPages")) << searchable.dump();
        auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
        auto extracted = t.call("extract_data", {{"inputs", {path.string()}}, {"mode", "table"}, {"outDir", dir.path().string()}},
                                std::chrono::minutes(5));
        if (picture.printed.empty()) {
            EXPECT_EQ(plain.value("text", "?"), "");
            EXPECT_EQ((*by_app)["text"], "");
            ASSERT_FALSE(extracted);
            EXPECT_EQ(extracted.error().message, "no text was found in " + picture.file);
            continue;
        }
        ASSERT_TRUE(converted) << converted.error().message;
        ASSERT_TRUE(extracted) << extracted.error().message;
        const std::vector<std::pair<std::string, std::string>> texts{
            {"ocr", plain.value("text", "")},
            {"ocr_image", (*by_app)["text"].get<std::string>()},
            {"searchable copy", run_program({"pdftotext", "-raw", copy.string(), "-"}).out},
            {"convert_document", (*converted)["markdown"].get<std::string>()},
        };
        for (const auto& [way, text] : texts)
            for (const auto& amount : wanted) EXPECT_TRUE(holds(text, amount)) << amount << " through " << way << ":\n" << text;
        // The plain text is the word reading's, line for line: a price stays beside its item.
        EXPECT_EQ(plain.value("text", ""), words.value("text", ""));
        auto table = read_text((*extracted)["file"].get<std::string>());
        for (const auto& amount : wanted) {
            auto digits = std::regex_replace(amount, std::regex("[^0-9]"), "");
            EXPECT_NE(std::regex_replace(table, std::regex("[^0-9\n]"), "").find(digits), std::string::npos)
                << amount << " through extract_data:\n" << table;
        }
    }
}

// A grainy blank sheet between two pages of a scan is a blank page: the others are read on every
// path, and neither the copy nor the conversion fails for it.
TEST(RecognitionPaths, ABlankPageInsideAScanIsBlank) {
    TempHome home;
    TestApp t;
    TempDir dir;
    make(receipt(dir / "first.png", 1240));
    make({"convert", "-size", "1240x1754", "xc:gray96", "-seed", "5", "-attenuate", "0.03", "+noise", "Gaussian", "-quality", "80",
          (dir / "blank.jpg").string()});
    make({"convert", "-size", "1240x640", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "34", "-annotate", "+50+60",
          "Kassenbon Seite zwei", "-gravity", "NorthEast", "-annotate", "+50+150", "7,45", (dir / "last.png").string()});
    auto scan = dir / "statement.pdf";
    make({kTrellick.string(), "images-to-pdf", "--inputs",
          (dir / "first.png").string() + "," + (dir / "blank.jpg").string() + "," + (dir / "last.png").string(), "--out", scan.string()});

    auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
    ASSERT_TRUE(converted) << converted.error().message;
    std::string markdown = (*converted)["markdown"];
    for (const char* amount : {"9,95", "15,62", "7,45"}) EXPECT_TRUE(holds(markdown, amount)) << amount << " in:\n" << markdown;
    EXPECT_EQ(markdown.find("could not be read"), std::string::npos) << markdown;

    auto copy = t.call("pdf_operation", {{"op", "ocr"}, {"inputs", {scan.string()}}, {"arg", "en"}}, std::chrono::minutes(5));
    ASSERT_TRUE(copy) << copy.error().message;
    auto layer = run_program({"pdftotext", "-raw", (*copy)["files"][0].get<std::string>(), "-"}).out;
    for (const char* amount : {"9,95", "15,62", "7,45"}) EXPECT_TRUE(holds(layer, amount)) << amount << " in:\n" << layer;

    auto extracted = t.call("extract_data", {{"inputs", {scan.string()}}, {"mode", "receipts"}, {"outDir", dir.path().string()}},
                            std::chrono::minutes(5));
    ASSERT_TRUE(extracted) << extracted.error().message;
}

// Blank paper is judged by marks standing out from it, not by how much of the page they cover: a
// page holding a single word, or a lone page number, is read.
TEST(RecognitionPaths, APageWithASingleWordIsRead) {
    TempDir dir;
    for (const auto& [word, size] : {std::pair{"one", "33"}, std::pair{"17", "24"}}) {
        SCOPED_TRACE(word);
        auto page = dir / "page.png";
        make({"convert", "-size", "1700x2200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", size, "-annotate", "+150+200", word,
              page.string()});
        auto read = run_program({kTrellick.string(), "ocr", page.string()});
        ASSERT_EQ(read.exit_code, 0) << read.err;
        EXPECT_TRUE(holds(read.out, word)) << read.out;
    }
}

namespace {

// The words of a text: runs of letters and digits of two or more, the marks around them left off.
std::set<std::string> words_of(const std::string& text) {
    std::set<std::string> words;
    static const std::regex word(R"([A-Za-z0-9][A-Za-z0-9.,:-]*[A-Za-z0-9])");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) words.insert(it->str());
    return words;
}

// What the recognition library's own command reads in a picture, on one thread, and the
// processor time it took.
std::pair<std::string, double> command_reading(const fs::path& picture) {
    WorkClock work;
    auto run = run_program({"env", "OMP_THREAD_LIMIT=1", "tesseract", picture.string(), "-", "-l", "eng"}, std::chrono::minutes(5));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return {run.out, work.elapsed().count()};
}

// The command's words that a reading left out.
std::vector<std::string> missing_words(const std::string& reference, const std::string& ours) {
    auto have = words_of(ours);
    std::vector<std::string> missing;
    for (const auto& w : words_of(reference))
        if (!have.contains(w)) missing.push_back(w);
    return missing;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

const char* const kParagraph =
    "The river ran past the old mill and the garden walls.\n"
    "Every morning the baker opened his window to the market.\n"
    "Copper lanterns hung above the harbour in the evening light.\n"
    "Children walked along the meadow path to the stone bridge.";

const char* const kFadedReceipt =
    "STORE 1042  MAIN STREET\n2026-12-17  14:32\nMILK 1L            1.29\nBREAD              2.49\n"
    "COFFEE BEANS       8.99\nAPPLES 1KG         3.40\nTOTAL             16.17\nCARD PAYMENT      16.17\nTHANK YOU";

}  // namespace

// Light ink is ink: grey text down to 230 on white, yellow on white (which luminance all but loses)
// and a faded thermal receipt read as the library's own command reads them, as a picture and as a
// 200-dpi scan inside a PDF, whose page is drawn at its picture's own resolution.
TEST(RecognitionPaths, FaintInkReadsAsTheCommandReadsIt) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto paragraph = [](const std::string& fill) {
        return std::vector<std::string>{"convert", "-size", "1400x500", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "30",
                                        "-fill", fill, "-annotate", "+60+80", kParagraph};
    };
    struct Row {
        std::string name;
        std::vector<std::string> convert;
    };
    std::vector<Row> rows{
        {"grey 205", paragraph("rgb(205,205,205)")},
        {"grey 215", paragraph("rgb(215,215,215)")},
        {"grey 230", paragraph("rgb(230,230,230)")},
        {"yellow", paragraph("rgb(255,230,0)")},
        {"faded receipt",
         {"convert", "-size", "800x900", "xc:rgb(246,243,236)", "-font", "DejaVu-Sans-Mono", "-pointsize", "22", "-fill",
          "rgb(205,202,198)", "-annotate", "+60+100", kFadedReceipt, "-blur", "0x1", "-seed", "4", "-attenuate", "0.1", "+noise",
          "Gaussian"}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto picture = dir / (row.name + ".png");
        row.convert.insert(row.convert.end(), {"-density", "200", "-units", "PixelsPerInch", picture.string()});
        make(row.convert);
        auto [reference, command_seconds] = command_reading(picture);
        ASSERT_GE(words_of(reference).size(), 8u) << "the command reads too little to compare with:\n" << reference;

        auto plain = helper_answer({"ocr", picture.string(), "--lang", "en"});
        auto by_app = t.call("ocr_image", {{"path", picture.string()}, {"lang", "en"}}, std::chrono::minutes(5));
        ASSERT_TRUE(by_app) << by_app.error().message;
        auto scan = dir / (row.name + ".pdf"), copy = dir / (row.name + " searchable.pdf");
        make({kTrellick.string(), "images-to-pdf", "--inputs", picture.string(), "--out", scan.string()});
        auto searchable = helper_answer({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
        EXPECT_FALSE(searchable.contains("unreadPages")) << searchable.dump();
        auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
        ASSERT_TRUE(converted) << converted.error().message;
        const std::vector<std::pair<std::string, std::string>> readings{
            {"ocr", plain.value("text", "")},
            {"ocr_image", (*by_app)["text"].get<std::string>()},
            {"searchable copy", run_program({"pdftotext", "-raw", copy.string(), "-"}).out},
            {"convert_document", (*converted)["markdown"].get<std::string>()},
        };
        for (const auto& [way, text] : readings)
            EXPECT_EQ(joined(missing_words(reference, text)), "") << "left out by " << way << "; the command read:\n"
                                                                  << reference << "\n" << way << " read:\n" << text;
    }
}

// A picture of 16 million pixels set at 72 to the inch makes a page of 4,600 × 3,500 points, which
// drawn at the scale of a scan's recognition would be more than a page may be drawn at: the scan's
// paths draw it reduced to the pixels read, and read what the command reads of the picture.
TEST(RecognitionPaths, APageLargerThanThePixelsReadIsReadReduced) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto picture = dir / "poster.png", scan = dir / "poster.pdf", copy = dir / "poster searchable.pdf";
    make({"convert", "-size", "4600x3500", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "64", "-fill", "black", "-annotate",
          "+300+600", kParagraph, "-density", "72", "-units", "PixelsPerInch", picture.string()});
    auto [reference, command_seconds] = command_reading(picture);
    ASSERT_GE(words_of(reference).size(), 8u) << "the command reads too little to compare with:\n" << reference;
    make({kTrellick.string(), "images-to-pdf", "--inputs", picture.string(), "--out", scan.string()});
    auto searchable = helper_answer({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
    EXPECT_FALSE(searchable.contains("unreadPages")) << searchable.dump();
    auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
    ASSERT_TRUE(converted) << converted.error().message;
    for (const auto& [way, text] : std::vector<std::pair<std::string, std::string>>{
             {"searchable copy", run_program({"pdftotext", "-raw", copy.string(), "-"}).out},
             {"convert_document", (*converted)["markdown"].get<std::string>()}})
        EXPECT_EQ(joined(missing_words(reference, text)), "") << "left out by " << way << "; the command read:\n"
                                                              << reference << "\n" << way << " read:\n" << text;
}

namespace {

// A page that is one grey picture of 15000 by 15000 pixels, 220 KB compressed: drawing it decodes
// every pixel, more work than a page may take. Written by python3, the picture's rows deflated
// one at a time.
void write_undrawable_page(const fs::path& out) {
    static constexpr const char* kWriter = R"(
import sys, zlib
side = 15000
deflate = zlib.compressobj(9)
row = bytes([128]) * side
data = b"".join(deflate.compress(row) for _ in range(side)) + deflate.flush()
content = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8"
    b" /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
pdf, places = b"%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    places.append(len(pdf))
    pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % p for p in places)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(pdf)
)";
    make({"python3", "-c", kWriter, out.string()});
}

}  // namespace

// A scan of three readable pages and, third, a page that cannot be read within a page's allowance:
// a 300-dpi photo of a texture without text, or a picture that takes longer to draw than a page
// may. The three are read on every path, the odd page is blank or named unread, and none of the
// paths fails for it.
TEST(RecognitionPaths, OnePageThatCannotBeReadLeavesTheOthersRead) {
    TempHome home;
    TestApp t;
    TempDir dir;
    make(receipt(dir / "first.png", 1240));
    make({"convert", "-size", "1240x640", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "34", "-annotate", "+50+60",
          "Kassenbon Seite zwei", "-gravity", "NorthEast", "-annotate", "+50+150", "7,45", (dir / "second.png").string()});
    make({"convert", "-size", "1240x640", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "34", "-annotate", "+50+60",
          "Kassenbon Seite drei", "-gravity", "NorthEast", "-annotate", "+50+150", "3,80", (dir / "third.png").string()});
    make({kTrellick.string(), "images-to-pdf", "--inputs", (dir / "first.png").string() + "," + (dir / "second.png").string(),
          "--out", (dir / "before.pdf").string()});
    make({kTrellick.string(), "images-to-pdf", "--inputs", (dir / "third.png").string(), "--out", (dir / "after.pdf").string()});
    const std::vector<const char*> amounts{"9,95", "15,62", "7,45", "3,80"};
    // The odd page, if it is not blank, is named with its number: page 3.
    auto names_only_page_3 = [](const std::string& text) {
        return text.find("could not be read") == std::string::npos || text.find("page 3 ") != std::string::npos;
    };
    auto undrawable_named = [](const std::string& text) { return text.find("page 3 could not be read") != std::string::npos; };

    struct Row {
        const char* odd_page;
        bool must_be_named;  // a page that cannot be drawn is never taken for a blank one
    };
    for (const Row& row : {Row{"a photo of a texture", false}, Row{"a picture too large to draw in a page's time", true}}) {
        SCOPED_TRACE(row.odd_page);
        // Ten times a page's time draws the picture whole: the real build shows the limit. Every
        // page of the other row is drawn apart as well.
        if (kInstrumented && row.must_be_named) continue;
        auto odd = dir / "odd.pdf", scan = dir / "scan.pdf";
        if (!row.must_be_named) {
            auto texture = dir / "texture.jpg";
            make({"convert", "-size", "2480x3508", "plasma:tan-grey", "-seed", "4", "+noise", "Impulse", "-blur", "0x1", "-attenuate",
                  "2", "+noise", "Gaussian", "-density", "300", "-units", "PixelsPerInch", "-quality", "85", texture.string()});
            make({kTrellick.string(), "images-to-pdf", "--inputs", texture.string(), "--out", odd.string()});
            // The picture alone is no text, at the cost of a few of the command's readings.
            auto [reference, command_seconds] = command_reading(texture);
            WorkClock work;
            auto alone = helper_answer({"ocr", texture.string(), "--lang", "en"});
            EXPECT_EQ(alone.value("text", "?"), "") << alone.dump();
            EXPECT_LT(work.elapsed().count(), 3 * command_seconds + 3) << "the command took " << command_seconds << " s";
        } else {
            write_undrawable_page(odd);
        }
        make({"qpdf", "--empty", "--pages", (dir / "before.pdf").string(), odd.string(), (dir / "after.pdf").string(), "--",
              scan.string()});
        auto named = [&](const std::string& text) { return row.must_be_named ? undrawable_named(text) : names_only_page_3(text); };

        if (row.must_be_named) {
            // The searchable copy names the page in its answer and gives each other page its layer.
            auto searchable = helper_answer({"pdf-ocr", scan.string(), "--out", (dir / "copy.pdf").string(), "--lang", "en"});
            EXPECT_EQ(searchable.value("ocrPages", 0), 3) << searchable.dump();
            EXPECT_EQ(searchable.value("unreadPages", Json::array()), Json::array({3})) << searchable.dump();
        }

        auto copy = t.call("pdf_operation", {{"op", "ocr"}, {"inputs", {scan.string()}}, {"arg", "en"}}, std::chrono::minutes(5));
        ASSERT_TRUE(copy) << copy.error().message;
        auto layer = run_program({"pdftotext", "-raw", (*copy)["files"][0].get<std::string>(), "-"}).out;
        for (const char* amount : amounts) EXPECT_TRUE(holds(layer, amount)) << amount << " in:\n" << layer;
        EXPECT_TRUE(named(copy->dump())) << copy->dump();

        auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
        ASSERT_TRUE(converted) << converted.error().message;
        std::string markdown = (*converted)["markdown"];
        for (const char* amount : amounts) EXPECT_TRUE(holds(markdown, amount)) << amount << " in:\n" << markdown;
        EXPECT_TRUE(named(markdown)) << markdown;

        auto extracted = t.call("extract_data", {{"inputs", {scan.string()}}, {"mode", "table"}, {"outDir", dir.path().string()}},
                                std::chrono::minutes(5));
        ASSERT_TRUE(extracted) << extracted.error().message;
        auto table = std::regex_replace(read_text((*extracted)["file"].get<std::string>()), std::regex("[^0-9\n]"), "");
        for (const char* digits : {"995", "1562", "745", "380"}) EXPECT_NE(table.find(digits), std::string::npos) << digits << " in:\n" << table;
        EXPECT_TRUE(named(extracted->dump())) << extracted->dump();
        fs::remove((*extracted)["file"].get<std::string>());
    }
}

namespace {

// Prose made of plain words, every sentence different, so that a sentence is found whole or not.
std::string sentence(int n) {
    // No "rn", which a page drawn at 144 pixels an inch reads as "m".
    static const std::vector<std::string> nouns{"river", "stone",   "market",  "candle",  "harbour", "garden", "window",  "copper",
                                                "meadow", "village", "teacher", "letter",  "evening", "station", "kitchen", "bridge"};
    static const std::vector<std::string> verbs{"carries", "follows", "watches", "gathers", "opens",
                                                "keeps",   "finds",   "answers", "remembers", "crosses"};
    static const std::vector<std::string> adjectives{"quiet", "narrow", "golden", "early",  "distant",
                                                     "patient", "simple", "heavy", "bright", "gentle"};
    auto pick = [](const std::vector<std::string>& from, int k) { return from[static_cast<size_t>(k) % from.size()]; };
    std::string s = "The " + pick(adjectives, n * 3 + 1) + " " + pick(nouns, n * 5 + 2) + " " + pick(verbs, n * 7) + " the " +
                    pick(nouns, n * 11 + 5) + " of the " + pick(adjectives, n * 13 + 3) + " " + pick(nouns, n * 3 + 7);
    if (n % 2 == 1) s += " and " + pick(verbs, n * 3 + 4) + " the " + pick(nouns, n * 7 + 1);
    return s + ".";
}

// A block of prose set by ImageMagick: its sentences wrapped to `width` pixels from (x, y).
struct ProseBlock {
    int x, y, width, points;
    std::string font;
    std::vector<std::string> sentences;
};

void set_prose(std::vector<std::string>& argv, const ProseBlock& block) {
    std::string all;
    for (const auto& s : block.sentences) all += (all.empty() ? "" : " ") + s;
    // DejaVu's letters and spaces average a little over half their point size across.
    const size_t most = static_cast<size_t>(block.width / (0.56 * block.points));
    std::vector<std::string> lines{""};
    std::istringstream words(all);
    for (std::string word; words >> word;) {
        if (!lines.back().empty() && lines.back().size() + 1 + word.size() > most) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
    }
    argv.insert(argv.end(), {"-fill", "black", "-font", block.font, "-pointsize", std::to_string(block.points)});
    for (size_t i = 0; i < lines.size(); ++i)
        argv.insert(argv.end(), {"-annotate", "+" + std::to_string(block.x) + "+" + std::to_string(block.y + block.points * 3 / 2 * static_cast<int>(i)),
                                 lines[i]});
}

std::vector<std::string> sentences(int first, int count) {
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i) out.push_back(sentence(i));
    return out;
}

std::string one_spaced(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// Where each of `runs` stands in the text, in their order; npos for one that is not there whole
// after the one before.
std::vector<size_t> places_in_order(const std::string& text, const std::vector<std::string>& runs) {
    std::string flat = one_spaced(text);
    std::vector<size_t> places;
    size_t from = 0;
    for (const auto& run : runs) {
        size_t at = flat.find(run, from);
        places.push_back(at);
        if (at != std::string::npos) from = at + run.size();
    }
    return places;
}

// The pieces of a line of `pdftotext -layout` between gaps of three spaces or more, one-spaced.
std::vector<std::string> split_at_wide_gaps(const std::string& line) {
    std::vector<std::string> pieces;
    static const std::regex wide(" {3,}");
    std::sregex_token_iterator it(line.begin(), line.end(), wide, -1), end;
    for (; it != end; ++it) {
        std::string piece = one_spaced(it->str());
        while (!piece.empty() && piece.front() == ' ') piece.erase(piece.begin());
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        if (!piece.empty()) pieces.push_back(piece);
    }
    return pieces;
}

// Whether some line of the text holds `left` and, after it on that line, `right`.
bool on_one_line(const std::string& text, const std::string& left, const std::string& right) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = one_spaced(line);
        size_t at = line.find(left);
        if (at != std::string::npos && line.find(right, at + left.size()) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// A page set in columns is read column after column, each one's sentences whole and in order, as
// the recognition library's own command reads it; what stands on one row across a gap that is
// no gutter between prose (a price far right of its item, a table's cells) stays on that row. On
// every path: `ocr` plain and with word boxes, `ocr_image`, the searchable copy read back by
// pdftotext in each of its ways, and `convert_document` of the scan.
TEST(RecognitionPaths, ColumnsStayColumnsAndRowsStayRows) {
    TempHome home;
    TestApp t;
    TempDir dir;
    struct Page {
        std::string name;
        std::vector<std::string> canvas;      // ImageMagick's arguments up to the text
        std::vector<ProseBlock> prose;        // each block's sentences, whole and in order
        std::vector<std::pair<std::string, std::string>> rows;  // left, and right of it on its row
    };
    const std::vector<std::string> a4_top{"-size", "2550x1500", "xc:white"};
    std::vector<Page> pages{
        {"two columns", a4_top,
         {{150, 150, 1075, 36, "DejaVu-Serif", sentences(0, 9)}, {1325, 150, 1075, 36, "DejaVu-Serif", sentences(9, 9)}}, {}},
        {"three columns", a4_top,
         {{150, 150, 680, 36, "DejaVu-Serif", sentences(20, 6)},
          {935, 150, 680, 36, "DejaVu-Serif", sentences(26, 6)},
          {1720, 150, 680, 36, "DejaVu-Serif", sentences(32, 6)}},
         {}},
        {"sidebar",
         {"-size", "2550x1500", "xc:white", "-fill", "rgb(235,235,235)", "-draw", "rectangle 1780,100 2420,1300"},
         {{150, 150, 1450, 36, "DejaVu-Serif", sentences(40, 12)}, {1810, 170, 580, 32, "DejaVu-Sans", sentences(52, 6)}},
         {}},
        {"receipt", {}, {}, {{"Zahnpasta", "2,29"}, {"Shampoo Kamille", "9,95"}, {"Handseife", "4,88"}, {"SUMME EUR", "15,62"}}},
        {"wrapped cells", {"-size", "2000x900", "xc:white"}, {},
         {{"Copper kettle", "48.50"}, {"Garden bench", "129.00"}, {"Brass lantern", "36.75"}}},
    };
    for (auto& page : pages) {
        auto picture = dir / (page.name + ".png");
        // At 300 pixels an inch, as a scanner writes them: the PDF of a scan is a page's size.
        const std::vector<std::string> scanned{"-density", "300", "-units", "PixelsPerInch", picture.string()};
        if (page.name == "receipt") {
            make(receipt(picture, 1700));
            std::vector<std::string> argv{"convert", picture.string()};
            argv.insert(argv.end(), scanned.begin(), scanned.end());
            make(argv);
            continue;
        }
        std::vector<std::string> argv{"convert"};
        argv.insert(argv.end(), page.canvas.begin(), page.canvas.end());
        for (const auto& block : page.prose) set_prose(argv, block);
        if (page.name == "wrapped cells") {
            // Item, a description wrapped onto a second line, and a price flush right.
            const std::vector<std::array<std::string, 4>> cells{
                {"Copper kettle", "Hand hammered with a brass", "handle and a fitted lid", "48.50"},
                {"Garden bench", "Oak slats on a cast iron", "frame for three people", "129.00"},
                {"Brass lantern", "Glass panes and a hook for", "hanging by the door", "36.75"}};
            argv.insert(argv.end(), {"-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "34"});
            int y = 120;
            for (const auto& [item, first, second, price] : cells) {
                argv.insert(argv.end(), {"-annotate", "+80+" + std::to_string(y), item, "-annotate", "+620+" + std::to_string(y), first,
                                         "-annotate", "+620+" + std::to_string(y + 50), second, "-annotate",
                                         "+1700+" + std::to_string(y), price});
                y += 220;
            }
        }
        argv.insert(argv.end(), scanned.begin(), scanned.end());
        make(argv);
    }

    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        auto picture = dir / (page.name + ".png");
        // The library's own command keeps the sentences whole: the pictures are fair.
        auto reference = run_program({"env", "OMP_THREAD_LIMIT=1", "tesseract", picture.string(), "-"}, std::chrono::minutes(5));
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        for (const auto& block : page.prose)
            for (size_t at : places_in_order(reference.out, block.sentences)) ASSERT_NE(at, std::string::npos) << reference.out;

        auto plain = helper_answer({"ocr", picture.string(), "--lang", "en"});
        auto boxes = helper_answer({"ocr", picture.string(), "--words", "--lang", "en"});
        auto by_app = t.call("ocr_image", {{"path", picture.string()}, {"lang", "en"}}, std::chrono::minutes(5));
        ASSERT_TRUE(by_app) << by_app.error().message;
        auto scan = dir / (page.name + ".pdf"), copy = dir / (page.name + " searchable.pdf");
        make({kTrellick.string(), "images-to-pdf", "--inputs", picture.string(), "--out", scan.string()});
        auto searchable = helper_answer({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
        ASSERT_FALSE(searchable.contains("error")) << searchable.dump();
        auto converted = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(5));
        ASSERT_TRUE(converted) << converted.error().message;
        std::string words;
        for (const auto& w : boxes["words"]) words += w.value("t", "") + " ";
        const std::vector<std::pair<std::string, std::string>> texts{
            {"ocr", plain.value("text", "")},
            {"ocr --words", words},
            {"ocr_image", (*by_app)["text"].get<std::string>()},
            {"pdftotext", run_program({"pdftotext", copy.string(), "-"}).out},
            {"pdftotext -raw", run_program({"pdftotext", "-raw", copy.string(), "-"}).out},
            {"convert_document", (*converted)["markdown"].get<std::string>()},
        };
        // Every word the command reads is read.
        std::set<std::string> read_words;
        {
            std::istringstream in(plain.value("text", ""));
            for (std::string w; in >> w;) read_words.insert(w);
            std::istringstream ref(reference.out);
            for (std::string w; ref >> w;) EXPECT_TRUE(read_words.contains(w)) << w << " read by the command, not by ocr";
        }
        for (const auto& [way, text] : texts) {
            SCOPED_TRACE(way);
            for (const auto& block : page.prose) {
                auto places = places_in_order(text, block.sentences);
                for (size_t i = 0; i < places.size(); ++i)
                    EXPECT_NE(places[i], std::string::npos) << "not whole, or out of order: " << block.sentences[i] << "\n" << text;
            }
            if (way == "ocr --words" || way == "pdftotext") continue;  // no lines, or pdftotext's own
            for (const auto& [left, right] : page.rows) EXPECT_TRUE(on_one_line(text, left, right)) << left << " … " << right << "\n" << text;
        }
        // Word boxes: the right cell's word on the row of its left one.
        for (const auto& [left, right] : page.rows) {
            const Json* l = nullptr;
            const Json* r = nullptr;
            for (const auto& w : boxes["words"]) {
                if (!l && w.value("t", "") == left.substr(0, left.find(' '))) l = &w;
                if (!r && w.value("t", "") == right) r = &w;
            }
            ASSERT_TRUE(l && r) << left << " … " << right << "\n" << words;
            double lt = (*l)["y"], lb = lt + (*l)["h"].get<double>(), rt = (*r)["y"], rb = rt + (*r)["h"].get<double>();
            EXPECT_GT(std::min(lb, rb) - std::max(lt, rt), 0) << left << " … " << right;
        }
        // Laid out as on the page, no piece of a row runs from one column into the next.
        if (page.prose.size() > 1) {
            auto layout = run_program({"pdftotext", "-layout", copy.string(), "-"}).out;
            std::vector<std::string> columns;
            for (const auto& block : page.prose) {
                std::string all;
                for (const auto& s : block.sentences) all += (all.empty() ? "" : " ") + s;
                columns.push_back(all);
            }
            std::istringstream lines(layout);
            for (std::string line; std::getline(lines, line);)
                for (const auto& piece : split_at_wide_gaps(line))
                    EXPECT_TRUE(std::ranges::any_of(columns, [&](const std::string& c) { return c.find(piece) != std::string::npos; }))
                        << "\"" << piece << "\" runs across columns:\n" << layout;
        }
    }
}
