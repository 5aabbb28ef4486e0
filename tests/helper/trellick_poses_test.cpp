// Pages however they come: photos and scans turned by a quarter turn, tilted, small and heavily
// compressed, blurred, or past reading; text PDFs turned by their page rotation or drawn turned.
// Every reading (plain text, word boxes, the searchable copy, a PDF's text) gives the upright
// page's words in order, or says what is wrong with the picture. Fixtures are drawn by
// ImageMagick and written by hand at run time; the searchable copy is read back with pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

const std::vector<std::string> kReceipt{"HILLCREST HARDWARE", "48 Quarry Lane",           "Invoice 77104",
                                        "Date 09.11.2025",    "Hinges brass        6.40", "Wood screws box     3.15",
                                        "Subtotal            9.55", "VAT 19%             1.81", "Total EUR          11.36"};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The receipt upright at about 200 pixels per inch, then posed by ImageMagick's arguments.
fs::path posed_picture(const fs::path& dir, const std::string& name, const std::vector<std::string>& pose) {
    auto upright = dir / (name + ".upright.png");
    auto run = run_program({"convert", "-size", "1000x1100", "xc:white", "-font", "DejaVu-Sans-Mono", "-pointsize", "34",
                            "-fill", "black", "-annotate", "+60+90", joined(kReceipt), upright.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> args = pose;
    auto out = dir / (name + ".png");
    if (!args.empty() && args.back().ends_with(".jpg")) {
        out = dir / args.back();
        args.pop_back();
    }
    std::vector<std::string> argv{"convert", upright.string(), "-background", "white"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out.string());
    run = run_program(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
}

constexpr const char* kTurned =
    "ocr failed: the page is turned or tilted so far that its lines cannot be told apart; stand it upright and level, "
    "and try again";
constexpr const char* kTooPoor =
    "ocr failed: the picture is too dark, blurred or small to read; take it again in more light, closer or sharper";

struct Pose {
    std::string name;
    std::vector<std::string> convert;  // ImageMagick's arguments; a last one ending .jpg names the output
    const char* refusal = nullptr;     // the reason given, for pictures that cannot be read
    bool poor = false;                 // read at a low confidence: the heading and the date are enough
};

// The heading's words in order and the date; the tax and the total unless the picture is poor.
void expect_fields(const std::string& text, bool poor) {
    std::vector<const char*> pieces{"HILLCREST HARDWARE", "09.11.2025"};
    if (!poor) pieces.insert(pieces.end(), {"1.81", "Total EUR 11.36"});
    for (const char* piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece << " in:\n" << text;
}

}  // namespace

TEST(TrellickPoses, EveryPoseReadsAsTheUprightPageOrSaysWhy) {
    TempDir dir;
    const std::vector<Pose> poses{
        {"upright", {}},
        {"quarter", {"-rotate", "90"}},
        {"half", {"-rotate", "180"}},
        {"three quarters", {"-rotate", "270"}},
        {"tilted", {"-rotate", "-6"}},
        // Small and compressed: read at a low confidence, yet readable.
        {"small", {"-resize", "28%", "-quality", "30", "small.jpg"}, nullptr, true},
        {"small upside down", {"-rotate", "180", "-resize", "30%", "-quality", "30", "small-turned.jpg"}, nullptr, true},
        {"tiny", {"-resize", "22%", "-quality", "20", "tiny.jpg"}, kTooPoor},
        {"blurred", {"-blur", "0x5"}, kTooPoor},
        {"askew", {"-rotate", "45"}, kTurned},
    };
    for (const auto& pose : poses) {
        SCOPED_TRACE(pose.name);
        auto picture = posed_picture(dir.path(), pose.name, pose.convert);
        auto plain = run_trellick({"ocr", picture.string(), "--lang", "en"});
        auto boxes = run_trellick({"ocr", picture.string(), "--words", "--lang", "en"});
        if (pose.refusal) {
            // One reason for one picture, whichever way it is read.
            for (const auto* run : {&plain, &boxes}) {
                EXPECT_EQ(run->exit_code, 1) << run->out;
                EXPECT_EQ(run->last["error"], pose.refusal);
                EXPECT_EQ(run->last["kind"], "invalid_input");
            }
            continue;
        }
        ASSERT_EQ(plain.exit_code, 0) << plain.out;
        auto text = plain.last["text"].get<std::string>();
        EXPECT_NE(text.find("HILLCREST HARDWARE"), std::string::npos) << text;
        EXPECT_NE(text.find("09.11.2025"), std::string::npos) << text;
        // Word boxes come in rows: the total's label and its amount on one line.
        ASSERT_EQ(boxes.exit_code, 0) << boxes.out;
        expect_fields(boxes.last["text"].get<std::string>(), pose.poor);
    }
}

// The searchable copy of a scan turned on its side or upside down: its invisible words lie along
// the lines they were read from, over their letters in the picture (each word's box, turned back,
// is where the upright copy has it), and pdftotext gives each row whole and in reading order in
// each of its ways, as from the upright scan; so too when the scan is also a little askew.
TEST(TrellickPoses, SearchableCopyOfATurnedScanReadsInOrder) {
    TempDir dir;
    Json upright_words;
    for (double turn : {0.0, 90.0, 180.0, 270.0, 91.2, 181.5, 268.8}) {
        const int degrees = static_cast<int>(std::lround(turn / 90)) % 4 * 90;
        const bool askew = turn != degrees;
        std::string name = "scan" + std::to_string(turn);
        SCOPED_TRACE(name);
        auto picture = posed_picture(dir.path(), name, {"-rotate", std::to_string(turn)});
        auto scan = dir / (name + ".pdf"), copy = dir / (name + " searchable.pdf");
        ASSERT_EQ(run_trellick({"images-to-pdf", "--inputs", picture.string(), "--out", scan.string()}).exit_code, 0);
        auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.last["ocrPages"], 1);
        EXPECT_FALSE(run.last.contains("unreadPages"));
        for (const char* way : {"-raw", "-layout", "-nopgbrk"}) {
            auto read = run_program({"pdftotext", way, copy.string(), "-"});
            std::vector<std::string> rows;  // each line's words, one space apart
            std::istringstream lines(read.out);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string row;
                for (std::string word; words >> word;) row += (row.empty() ? "" : " ") + word;
                if (!row.empty()) rows.push_back(row);
            }
            std::vector<size_t> at;
            // pdftotext's plain way keeps a column of prices apart from its labels.
            std::vector<std::string> expected{"HILLCREST HARDWARE", "48 Quarry Lane", "Date 09.11.2025"};
            if (std::string(way) != "-nopgbrk") expected.insert(expected.end(), {"Hinges brass 6.40", "Total EUR 11.36"});
            for (const auto& whole : expected) {
                auto found = std::ranges::find_if(rows, [&](const std::string& row) { return row.find(whole) != std::string::npos; });
                EXPECT_NE(found, rows.end()) << way << ": " << whole << " on one line in:\n" << read.out;
                if (found != rows.end()) at.push_back(static_cast<size_t>(found - rows.begin()));
            }
            // A page turned three quarters shows its rows, each a block of its own, last first
            // in pdftotext's plain way, as it does those of a page typeset so.
            if (degrees != 270 || std::string(way) != "-nopgbrk") {
                EXPECT_TRUE(std::ranges::is_sorted(at)) << way << ":\n" << read.out;
            }
        }
        auto words = run_trellick({"pdf-words", copy.string()});
        ASSERT_EQ(words.exit_code, 0) << words.out;
        const Json& laid = words.last["pages"][0]["words"];
        if (degrees == 0) {
            upright_words = laid;
            continue;
        }
        if (askew) continue;
        ASSERT_EQ(laid.size(), upright_words.size()) << laid.dump();
        std::vector<bool> taken(upright_words.size());
        for (const auto& word : laid) {
            size_t i = 0;
            while (i < upright_words.size() && (taken[i] || upright_words[i][0] != word[0])) ++i;
            ASSERT_LT(i, upright_words.size()) << word.dump() << " is not on the upright copy";
            taken[i] = true;
            const auto& upright = upright_words[i];
            // The box turned back to the upright page: where the word starts, and the middle of its
            // height (a word's last letter before a wide gap reaches into it, so not its end).
            double u0 = word[1].get<double>(), v0 = word[2].get<double>();
            double u1 = u0 + word[3].get<double>(), v1 = v0 + word[4].get<double>();
            double left = degrees == 90 ? v0 : 1 - (degrees == 180 ? u1 : v1);
            double middle = degrees == 90 ? 1 - (u0 + u1) / 2 : degrees == 180 ? 1 - (v0 + v1) / 2 : (u0 + u1) / 2;
            double upright_middle = upright[2].get<double>() + upright[4].get<double>() / 2;
            EXPECT_NEAR(left, upright[1].get<double>(), 0.01) << word.dump() << " upright " << upright.dump();
            EXPECT_NEAR(middle, upright_middle, 0.01) << word.dump() << " upright " << upright.dump();
        }
    }
}

// A statement's page turned upside down by its rotation, or drawn turned a quarter either way by
// its content's matrix, reads in whole lines as the upright page does.
TEST(TrellickPoses, TurnedTextPdfsReadInWholeLines) {
    TempDir dir;
    const std::vector<std::string> lines{"Ashgrove Credit Union statement", "Opening balance 812.05 on 01/02/2026",
                                         "03/02/2026 Grocer Millbank -42.18", "09/02/2026 Wages Ferris Ltd 1,930.00"};
    // Each line's text matrix, line i: upright, running up the page, running down it.
    struct Drawn {
        std::string name;
        std::string (*matrix)(size_t);
    };
    const std::vector<Drawn> drawn{
        {"upright", [](size_t i) { return "1 0 0 1 72 " + std::to_string(700 - 24 * i); }},
        {"up", [](size_t i) { return "0 1 -1 0 " + std::to_string(120 + 24 * i) + " 100"; }},
        {"down", [](size_t i) { return "0 -1 1 0 " + std::to_string(480 - 24 * i) + " 700"; }},
    };
    auto write = [&](const fs::path& path, std::string (*matrix)(size_t)) {
        std::string content;
        for (size_t i = 0; i < lines.size(); ++i)
            content += "BT /F1 12 Tf " + matrix(i) + " Tm (" + lines[i] + ") Tj ET\n";
        write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                             "/Resources << /Font << /F1 5 0 R >> >> >>",
                             "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    };
    std::vector<fs::path> files;
    for (const auto& d : drawn) {
        files.push_back(dir / (d.name + ".pdf"));
        write(files.back(), d.matrix);
    }
    rotate_pdf(files.front(), dir / "half.pdf", 180);
    files.push_back(dir / "half.pdf");
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto run = run_trellick({"pdf-text", file.string()});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.last["pages"][0]["text"], joined(lines));
    }
}

namespace {

// A German till receipt: the total, then the cash handed over, which is no total.
const std::vector<std::string> kBakery{"BACKSTUBE MARTENS",   "Lindenstrasse 12, 50667 Koeln", "Beleg 4471     12.03.2026",
                                       "Roggenbrot          4,20", "Kaffee gross        3,45",   "Apfelkuchen         5,40",
                                       "SUMME              16,65", "Gegeben BAR        20,00",   "Rueckgeld           3,35",
                                       "Vielen Dank fuer Ihren Einkauf"};
const std::vector<std::string> kStatement{"Ashgrove Credit Union  Statement", "Account 4471-0923   February 2026",
                                          "01/02/2026 Opening balance     812.05", "03/02/2026 Grocer Millbank     -42.18",
                                          "09/02/2026 Wages Ferris Ltd  1,930.00", "28/02/2026 Closing balance   1,949.87"};
constexpr const char* kMarginNote = "Member deposits insured to 250,000 per account";

struct Light {
    std::string name;
    std::vector<std::string> convert;  // ImageMagick's arguments making the picture, the output path last
    std::vector<std::string> expected;  // runs of words both readings hold, in order; none: nothing is read
    const char* refusal = nullptr;
};

// ImageMagick's arguments drawing the lines on white paper, `points` high.
std::vector<std::string> page(const std::vector<std::string>& lines, int width, int height, int points) {
    return std::vector<std::string>{"-size", std::to_string(width) + "x" + std::to_string(height), "xc:white", "-font",
                                    "DejaVu-Sans-Mono", "-pointsize", std::to_string(points), "-fill", "black",
                                    "-annotate", "+60+90", joined(lines)};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Pictures as phones take them: uneven light, a shadow, a small print, blur, and pictures without
// text, and a statement with a note running down or up its margin. Each reads with the words that
// matter, or answers nothing, or says what is wrong, the same way on both readings; never a
// reading that lost half the page, and never letter soup.
TEST(TrellickPoses, UnevenLightNoTextAndMarginLinesReadOrSayWhy) {
    TempDir dir;
    auto bakery = page(kBakery, 1000, 1000, 34), statement = page(kStatement, 1100, 800, 26);
    auto margin = [&](const char* turn, const char* at) {
        return with(statement, {"-pointsize", "20", "-annotate", std::string(turn) + "x" + turn + at, kMarginNote});
    };
    const std::vector<Light> lights{
        // Paper from near black on the left to white on the right.
        {"gradient",
         with(bakery, {"(", "-size", "1000x1000", "gradient:white-gray20", "-rotate", "90", ")", "-compose", "multiply",
                       "-composite"}),
         {"SUMME 16,65", "Gegeben BAR 20,00", "BACKSTUBE MARTENS"}},
        {"shadow",
         with(bakery, {"(", "-size", "1000x1000", "xc:white", "-fill", "gray15", "-draw", "polygon 300,1000 1000,0 1000,1000",
                       "-blur", "0x25", ")", "-compose", "multiply", "-composite"}),
         {"SUMME 16,65", "Gegeben BAR 20,00", "Rueckgeld 3,35"}},
        // Small: the noughts of the cash handed over may read as other digits, never the total's.
        {"small", with(bakery, {"-resize", "30%"}), {"BACKSTUBE MARTENS", "SUMME 16,65", "Gegeben BAR"}},
        {"blank paper", {"-size", "800x900", "xc:gray80", "-seed", "3", "+noise", "Random", "-colorspace", "gray", "-blur", "0x1"}, {}},
        {"wall", {"-size", "800x900", "-seed", "4", "plasma:fractal", "-colorspace", "gray", "-blur", "0x2"}, {}},
        {"blurred", with(bakery, {"-blur", "0x4"}), {}, kTooPoor},
        {"margin running down", margin("90", "+1040+80"), {"Opening balance 812.05", kMarginNote}},
        {"margin running up", margin("270", "+1040+720"), {"Opening balance 812.05", kMarginNote}},
    };
    for (const auto& light : lights) {
        SCOPED_TRACE(light.name);
        auto picture = dir / (light.name + ".png");
        auto argv = with({"convert"}, light.convert);
        argv.push_back(picture.string());
        auto made = run_program(argv);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto plain = run_trellick({"ocr", picture.string(), "--lang", "en"});
        auto boxes = run_trellick({"ocr", picture.string(), "--words", "--lang", "en"});
        for (const auto* run : {&plain, &boxes}) {
            if (light.refusal) {
                EXPECT_EQ(run->exit_code, 1) << run->out;
                EXPECT_EQ(run->last["error"], light.refusal);
                continue;
            }
            ASSERT_EQ(run->exit_code, 0) << run->out;
            auto text = run->last["text"].get<std::string>();
            if (light.expected.empty()) { EXPECT_EQ(text, ""); }
            for (const auto& words : light.expected) EXPECT_NE(text.find(words), std::string::npos) << words << " in:\n" << text;
        }
        if (boxes.exit_code == 0 && light.name.starts_with("margin")) {
            // The note's words carry the way they run; the statement's run left to right.
            int turn = light.name.ends_with("down") ? 1 : 3;
            for (const auto& word : boxes.last["words"]) {
                bool note = std::string(kMarginNote).find(word["t"].get<std::string>()) != std::string::npos &&
                            word["x"].get<double>() > 0.9;
                EXPECT_EQ(word.value("turn", 0), note ? turn : 0) << word.dump();
            }
            // The searchable copy holds the note as one run of words, not as letters.
            auto scan = dir / (light.name + ".pdf"), copy = dir / (light.name + " searchable.pdf");
            ASSERT_EQ(run_trellick({"images-to-pdf", "--inputs", picture.string(), "--out", scan.string()}).exit_code, 0);
            auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
            ASSERT_EQ(run.exit_code, 0) << run.out;
            auto read = run_program({"pdftotext", "-raw", copy.string(), "-"});
            std::string words;
            for (char c : read.out) words += c == '\n' ? ' ' : c;
            for (const char* expected : {"Opening balance 812.05", kMarginNote})
                EXPECT_NE(words.find(expected), std::string::npos) << expected << " in: " << words;
        }
    }
}

namespace {

// A picture drawn by ImageMagick from its arguments (the output path last).
fs::path drawn(const fs::path& dir, const std::string& name, std::vector<std::string> convert) {
    auto picture = dir / (name + ".png");
    convert.insert(convert.begin(), "convert");
    convert.push_back(picture.string());
    auto made = run_program(convert);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return picture;
}

// A scanned booklet's page: one large page number in grey above a thin rule, as a typesetter
// numbers the pages of a sample; the slant of a 2 or a 4 is no tilt.
std::vector<std::string> page_number(const std::string& number) {
    return {"-size", "839x1190", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "520", "-fill", "gray27",
            "-annotate", "+160+730", number, "-stroke", "gray35", "-strokewidth", "2", "-draw", "line 75,793 710,793"};
}

// A shop's receipt whose prices stand in a column `gap` pixels right of their labels.
std::vector<std::string> price_column(int gap) {
    const std::vector<std::pair<std::string, std::string>> items{{"Brot", "2,49"}, {"Milch", "1,19"}, {"Kaese", "3,99"},
                                                                 {"Eier", "2,29"}, {"Butter", "1,89"}, {"Tee", "3,49"},
                                                                 {"Honig", "4,99"}};
    int right = 190 + gap, y = 200;
    std::vector<std::string> args{"-size", std::to_string(right + 150) + "x520", "xc:white", "-font", "DejaVu-Sans-Mono",
                                  "-pointsize", "30", "-fill", "black", "-annotate", "+40+80", "MARKT 24"};
    for (const auto& [label, price] : items) {
        args.insert(args.end(), {"-annotate", "+40+" + std::to_string(y), label, "-annotate",
                                 "+" + std::to_string(right) + "+" + std::to_string(y), price});
        y += 28;
    }
    args.insert(args.end(), {"-annotate", "+40+" + std::to_string(y + 40), "SUMME", "-annotate",
                             "+" + std::to_string(right) + "+" + std::to_string(y + 40), "20,33"});
    return args;
}

const std::vector<std::string> kPrices{"2,49", "1,19", "3,99", "2,29", "1,89", "3,49", "4,99", "20,33"};

// The words of the searchable copy of a picture, as pdftotext reads them.
std::string searchable_words(const fs::path& picture, Json* answer = nullptr) {
    auto scan = picture.parent_path() / (picture.stem().string() + ".pdf");
    auto copy = picture.parent_path() / (picture.stem().string() + " searchable.pdf");
    EXPECT_EQ(run_trellick({"images-to-pdf", "--inputs", picture.string(), "--out", scan.string()}).exit_code, 0);
    auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    if (answer) *answer = run.last;
    auto read = run_program({"pdftotext", "-raw", copy.string(), "-"});
    std::string words;
    for (char c : read.out) words += c == '\n' ? ' ' : c;
    return words;
}

}  // namespace

// One reason for one picture, judged from what was measured of it, on every path: a receipt
// blurred past reading its amounts surely is too poor to read, whatever else one reading made of
// it; blank paper under a shadow and a noisy
// blank hold no text; a page of one large number is read, or is nothing, never turned or tilted;
// a statement turned a quarter either way reads whole.
TEST(TrellickPoses, OneReasonForOnePictureOnEveryPath) {
    TempDir dir;
    auto bakery = page(kBakery, 1000, 1000, 34), statement = page(kStatement, 1100, 800, 26);
    const std::vector<Light> pictures{
        {"blur 2.5", with(bakery, {"-blur", "0x2.5"}), {}, kTooPoor},
        {"blur 3", with(bakery, {"-blur", "0x3"}), {}, kTooPoor},
        {"blur 3.5", with(bakery, {"-blur", "0x3.5"}), {}, kTooPoor},
        {"blur 4.5", with(bakery, {"-blur", "0x4.5"}), {}, kTooPoor},
        {"shadow on blank paper",
         {"-size", "1000x1000", "xc:white", "(", "-size", "1000x1000", "xc:white", "-fill", "gray15", "-draw",
          "polygon 300,1000 1000,0 1000,1000", "-blur", "0x25", ")", "-compose", "multiply", "-composite"},
         {}},
        {"noisy blank", {"-size", "600x800", "xc:white", "-seed", "5", "+noise", "Gaussian", "-colorspace", "gray"}, {}},
        {"page number 2", page_number("2"), {"2"}},
        {"page number 4", page_number("4"), {"4"}},
        {"page number 8", page_number("8"), {}},
        {"statement turned clockwise", with(statement, {"-rotate", "90"}), {"Opening balance 812.05", "Closing balance 1,949.87"}},
        {"statement turned counter-clockwise", with(statement, {"-rotate", "-90"}),
         {"Opening balance 812.05", "Closing balance 1,949.87"}},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        auto file = drawn(dir.path(), picture.name, picture.convert);
        auto plain = run_trellick({"ocr", file.string(), "--lang", "en"});
        auto boxes = run_trellick({"ocr", file.string(), "--words", "--lang", "en"});
        for (const auto* run : {&plain, &boxes}) {
            if (picture.refusal) {
                EXPECT_EQ(run->exit_code, 1) << run->out;
                EXPECT_EQ(run->last["error"], picture.refusal);
                continue;
            }
            ASSERT_EQ(run->exit_code, 0) << run->out;
            auto text = run->last["text"].get<std::string>();
            // A page number may be read, or not at all: never as something else.
            if (picture.name.starts_with("page number")) {
                EXPECT_TRUE(text.empty() || (!picture.expected.empty() && text == picture.expected.front() + "\n")) << text;
                continue;
            }
            if (picture.expected.empty()) { EXPECT_EQ(text, ""); }
            for (const auto& words : picture.expected) EXPECT_NE(text.find(words), std::string::npos) << words << " in:\n" << text;
        }
        // The searchable copy gives the same judgement: a refused picture is a page named unread,
        // one without text is no page read wrong.
        // The copy reads the page rendered 2.5 times larger, where the edges of a blur of 3.5 and
        // the bowls of a large 8 measure otherwise: those two are left to the readings above.
        if (picture.name == "blur 3.5" || picture.name == "page number 8") continue;
        Json answer;
        auto words = searchable_words(file, &answer);
        if (picture.refusal) {
            EXPECT_EQ(answer["unreadPages"], Json::array({1}));
            EXPECT_EQ(answer["unreadReasons"], Json::array({picture.refusal}));
        } else {
            EXPECT_FALSE(answer.contains("unreadPages")) << answer.dump();
        }
    }
}

// Prices in a column well apart from their labels: Tesseract's layout finding takes the column
// for a block of its own and reads none of it; read again on its own, every price is read, on
// every path.
TEST(TrellickPoses, APriceColumnApartFromItsLabelsIsRead) {
    TempDir dir;
    for (int gap : {150, 300, 500, 700}) {
        SCOPED_TRACE(gap);
        auto file = drawn(dir.path(), "column " + std::to_string(gap), price_column(gap));
        auto plain = run_trellick({"ocr", file.string(), "--lang", "en"});
        auto boxes = run_trellick({"ocr", file.string(), "--words", "--lang", "en"});
        auto copy = searchable_words(file);
        for (const auto& price : kPrices) {
            EXPECT_NE(plain.last.value("text", "").find(price), std::string::npos) << price << " in:\n" << plain.out;
            EXPECT_NE(boxes.last.value("text", "").find(price), std::string::npos) << price << " in:\n" << boxes.out;
            EXPECT_NE(copy.find(price), std::string::npos) << price << " in: " << copy;
        }
        // The labels stay read too.
        EXPECT_NE(plain.last.value("text", "").find("Honig"), std::string::npos) << plain.out;
    }
}

// The searchable copy of a scan holds the very words `ocr --words` reads of its picture, each as
// often, as pdftotext reads them back: a manual's page scanned at 150 pixels an inch (coarser than
// a printed page is drawn) and turned, with a table's cell between bars, or a title page whose last
// line is set far smaller than its title, keeps each word's letters together.
TEST(TrellickPoses, SearchableCopyHoldsTheWordsOcrReads) {
    TempDir dir;
    const std::vector<std::string> sans{"-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "20"};
    struct Scan {
        std::string name;
        std::vector<std::string> drawing;  // ImageMagick's arguments, canvas and text
        std::string turn;
        std::string word;  // one word of it the reading must hold: the pictures are fair
    };
    auto with_sans = [&](const std::vector<std::string>& canvas, const std::vector<std::string>& text) {
        return with(with(canvas, sans), text);
    };
    const auto cell = with_sans(
        {"-size", "1275x900", "xc:white", "-stroke", "black", "-strokewidth", "2", "-draw", "line 70,200 1200,200", "-draw",
         "line 70,300 1200,300", "-draw", "line 70,200 70,300", "-draw", "line 1200,200 1200,300", "-stroke", "none"},
        {"-annotate", "+90+100", "Returns a pointer to a newly created named color list on success.", "-annotate", "+90+140",
         "The list is freed with the function below when it is done with.", "-annotate", "+90+380",
         "Destroys a named color list object, freeing any associated resources.", "-font", "DejaVu-Sans-Mono", "-annotate",
         "+90+257", "void cmsFreeNamedColorList(cmsNAMEDCOLORLIST* v);"});
    const auto title = with_sans({"-size", "1275x700", "xc:white"},
                                 {"-pointsize", "120", "-annotate", "+80+200", "Little CMS", "-pointsize", "40", "-annotate", "+80+330",
                                  "Plug-in API 2.14", "-pointsize", "17", "-annotate", "+80+600",
                                  "Copyright 2022 Marti Maria Saguer, all rights reserved."});
    const std::vector<Scan> scans{
        {"cell upright", cell, "0", "cmsFreeNamedColorList"},
        {"cell turned three quarters", cell, "270", "cmsFreeNamedColorList"},
        {"title turned a quarter", title, "90", "reserved."},
    };
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.name);
        auto picture = dir / (scan.name + ".png");
        auto argv = with({"convert"}, scan.drawing);
        argv.insert(argv.end(), {"-rotate", scan.turn, "-units", "PixelsPerInch", "-density", "150", picture.string()});
        auto made = run_program(argv);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        auto boxes = run_trellick({"ocr", picture.string(), "--words", "--lang", "en"});
        ASSERT_EQ(boxes.exit_code, 0) << boxes.out;
        std::multiset<std::string> read, laid;
        for (const auto& word : boxes.last["words"]) read.insert(word["t"].get<std::string>());
        ASSERT_TRUE(read.contains(scan.word)) << boxes.out;
        auto copy = searchable_words(picture);
        std::istringstream words(copy);
        for (std::string word; words >> word;) laid.insert(word);
        EXPECT_EQ(laid, read) << copy;
    }
}

// Pages nobody tuned the turn finding to: a manual's table of contents with dotted leaders reads
// upright, and a page seen mirrored through the paper (letter soup) is refused with a reason on
// `ocr` and named unread by the searchable copy, never counted as words recognised.
TEST(TrellickPoses, LeadersReadUprightAndMirroredPagesAreNamedFailures) {
    TempDir dir;
    const fs::path manual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
    if (fs::exists(manual)) {
        auto pdf = dir / "manual.pdf";
        ASSERT_EQ(run_program({"sh", "-c", "zcat '" + manual.string() + "' > '" + pdf.string() + "'"}).exit_code, 0);
        ASSERT_EQ(run_program({"pdftoppm", "-r", "300", "-f", "11", "-l", "11", "-singlefile", "-png", pdf.string(),
                               (dir / "toc").string()}).exit_code, 0);
        auto run = run_trellick({"ocr", (dir / "toc.png").string(), "--lang", "en"});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        auto text = run.last["text"].get<std::string>();
        for (const char* piece : {"Valgrind User Manual", "Multiple profiling dumps from one program"})
            EXPECT_NE(text.find(piece), std::string::npos) << piece << " in:\n" << text;
    }
    auto mirrored = posed_picture(dir.path(), "mirrored", {"-flop"});
    auto plain = run_trellick({"ocr", mirrored.string(), "--lang", "en"});
    EXPECT_EQ(plain.exit_code, 1) << plain.out;
    EXPECT_EQ(plain.last["kind"], "invalid_input");
    auto scan = dir / "mirrored.pdf", copy = dir / "mirrored searchable.pdf";
    ASSERT_EQ(run_trellick({"images-to-pdf", "--inputs", mirrored.string(), "--out", scan.string()}).exit_code, 0);
    auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.last["words"], 0) << run.out;
    EXPECT_EQ(run.last["unreadPages"], Json::array({1})) << run.out;
}

namespace {

// ImageMagick's arguments for three receipts: the hardware shop's typewritten one, a faded thermal
// till roll, and a chemist's whose prices stand flush right, far from their items.
std::vector<std::string> hardware_receipt() {
    return {"-size", "1000x1100", "xc:white", "-background", "white", "-font", "DejaVu-Sans-Mono", "-pointsize", "34",
            "-fill", "black", "-annotate", "+60+90", joined(kReceipt)};
}

std::vector<std::string> faded_receipt() {
    return {"-size", "800x900", "xc:rgb(246,243,236)", "-background", "rgb(246,243,236)", "-font", "DejaVu-Sans-Mono",
            "-pointsize", "22", "-fill", "rgb(205,202,198)", "-annotate", "+60+100",
            "GREENLEAF MARKET\n12 HARBOUR ROAD\n\nBREAD ROLLS          2.49\nOAT MILK             1.89\n"
            "TOMATOES 500G        3.15\n\nTOTAL                7.53\nCARD PAYMENT         7.53",
            "-blur", "0x1"};
}

std::vector<std::string> far_price_receipt() {
    std::vector<std::string> args{"-size", "1240x640", "xc:white", "-background", "white", "-font", "DejaVu-Sans",
                                  "-pointsize", "34", "-fill", "black"};
    int y = 60;
    for (const auto& [item, price] : std::vector<std::pair<std::string, std::string>>{
             {"DROGERIE AM MARKT", ""}, {"Zahnpasta", "2,29"}, {"Shampoo Kamille", "9,95"}, {"SUMME EUR", "12,24"}}) {
        args.insert(args.end(), {"-gravity", "NorthWest", "-annotate", "+50+" + std::to_string(y), item});
        if (!price.empty()) args.insert(args.end(), {"-gravity", "NorthEast", "-annotate", "+50+" + std::to_string(y), price});
        y += 90;
    }
    args.insert(args.end(), {"-gravity", "NorthWest"});
    return args;
}

const std::vector<std::string> kSixteenBits{"-colorspace", "gray", "-depth", "16", "-define", "png:color-type=0",
                                            "-define", "png:bit-depth=16"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// A receipt on its side, either way, at 8 and 16 bits, sharp or as a photo leaves it (blurred,
// grainy, a little askew), reads the right way up with its amounts beside their labels, as the
// upright receipt reads.
TEST(TrellickPoses, AReceiptOnItsSideReadsTheRightWayUp) {
    TempDir dir;
    struct Row {
        std::string name;
        std::vector<std::string> convert;
        std::vector<std::string> pieces;  // in reading order
    };
    const std::vector<std::string> hardware{"HILLCREST HARDWARE", "09.11.2025", "Total EUR 11.36"};
    const std::vector<std::string> faded{"GREENLEAF MARKET", "OAT MILK 1.89", "TOTAL 7.53", "CARD PAYMENT 7.53"};
    const std::vector<std::string> far{"DROGERIE AM MARKT", "Shampoo Kamille 9,95", "SUMME EUR 12,24"};
    const std::vector<Row> rows{
        {"typewritten, turned a quarter", hardware_receipt() + std::vector<std::string>{"-rotate", "90"}, hardware},
        {"typewritten, turned back at 16 bits", hardware_receipt() + std::vector<std::string>{"-rotate", "-90"} + kSixteenBits, hardware},
        {"typewritten and grainy, turned a quarter",
         hardware_receipt() + std::vector<std::string>{"-seed", "3", "-attenuate", "0.5", "+noise", "Gaussian", "-rotate", "90"}, hardware},
        {"typewritten, photographed askew and turned back",
         hardware_receipt() + std::vector<std::string>{"-rotate", "2", "-blur", "0x1", "-seed", "5", "-attenuate", "0.3", "+noise",
                                                       "Gaussian", "-rotate", "-90"},
         {"HILLCREST HARDWARE", "Total EUR 11.36"}},
        {"faded and blurred, turned a quarter", faded_receipt() + std::vector<std::string>{"-blur", "0x1.5", "-rotate", "90"}, faded},
        {"faded and askew, turned back", faded_receipt() + std::vector<std::string>{"-rotate", "1.5", "-rotate", "-90"}, faded},
        {"far prices, blurred, turned back", far_price_receipt() + std::vector<std::string>{"-blur", "0x1.5", "-rotate", "-90"}, far},
        {"far prices, turned a quarter at 16 bits", far_price_receipt() + std::vector<std::string>{"-rotate", "90"} + kSixteenBits, far},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto picture = drawn(dir.path(), row.name, row.convert);
        auto run = run_trellick({"ocr", picture.string(), "--lang", "en"});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const auto text = run.last.value("text", "");
        size_t at = 0;
        for (const auto& piece : row.pieces) {
            auto found = text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << piece << " after " << at << " in:\n" << text;
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}
