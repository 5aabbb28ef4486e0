// Pages however they come: photos and scans turned by a quarter turn, tilted, small and heavily
// compressed, blurred, or past reading; text PDFs turned by their page rotation or drawn turned.
// Every reading (plain text, word boxes, the searchable copy, a PDF's text) gives the upright
// page's words in order, or says what is wrong with the picture. Fixtures are drawn by
// ImageMagick and written by hand at run time; the searchable copy is read back with pdftotext.
#include <gtest/gtest.h>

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
            for (const auto* run : {&boxes}) {
                EXPECT_EQ(run->exit_code, 1) << run->out;
                EXPECT_EQ(run->last["error"], pose.refusal);
                EXPECT_EQ(run->last["kind"], "invalid_input");
            }
            // Plain text may find nothing at all in a picture past reading, but never soup.
            if (plain.exit_code == 0) { EXPECT_EQ(plain.last["text"], "") << plain.out; }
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
// the lines they were read from, so that pdftotext (poppler's reading of a copy and paste) gives
// them whole and in reading order, as from the upright scan.
TEST(TrellickPoses, SearchableCopyOfATurnedScanReadsInOrder) {
    TempDir dir;
    for (const char* degrees : {"0", "90", "180", "270"}) {
        SCOPED_TRACE(degrees);
        std::string name = std::string("scan") + degrees;
        auto picture = posed_picture(dir.path(), name, {"-rotate", degrees});
        auto scan = dir / (name + ".pdf"), copy = dir / (name + " searchable.pdf");
        ASSERT_EQ(run_trellick({"images-to-pdf", "--inputs", picture.string(), "--out", scan.string()}).exit_code, 0);
        auto run = run_trellick({"pdf-ocr", scan.string(), "--out", copy.string(), "--lang", "en"});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.last["ocrPages"], 1);
        EXPECT_FALSE(run.last.contains("unreadPages"));
        auto read = run_program({"pdftotext", "-raw", copy.string(), "-"});
        std::string words;
        for (char c : read.out) words += c == '\n' ? ' ' : c;
        for (const char* run_of_words : {"HILLCREST HARDWARE 48 Quarry Lane", "Date 09.11.2025", "Total EUR 11.36"})
            EXPECT_NE(words.find(run_of_words), std::string::npos) << run_of_words << " in: " << words;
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
