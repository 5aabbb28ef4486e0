// Documents read as markdown through the real dispatcher and the real trellick: PDFs with and
// without a text layer, office files, web pages, plain text and pictures; the automation's
// convert action.
#include <gtest/gtest.h>

#include <regex>

#include "automations/runner.hpp"
#include "base/temp_files.hpp"
#include "documents/docs.hpp"
#include "office_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Names of the page pictures still lying in the scratch folder; tests expect an empty list once
// reading is done. With the error code given, a folder that cannot be opened yields an empty walk
// and not an exception, so it reads as nothing left.
std::vector<std::string> scratch_pages() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*scratch_dir(), ec))
        if (e.path().filename().string().starts_with("page-")) out.push_back(e.path().filename().string());
    return out;
}

// Black words on a white 900 by 200 canvas, or the bare canvas when words is empty. The words go
// between single quotes in a drawing command, so they must not hold a single quote themselves. A
// failed assertion returns from this helper alone; the test goes on without the picture.
void write_picture(const fs::path& path, const std::string& words) {
    std::vector<std::string> argv{"convert", "-size", "900x200", "xc:white"};
    if (!words.empty())
        for (std::string a : {"-font", "DejaVu-Sans", "-pointsize", "48", "-fill", "black", "-draw"}) argv.push_back(a);
    if (!words.empty()) argv.push_back("text 40,120 '" + words + "'");
    argv.push_back(path.string());
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace

TEST(OpenDocument, EveryKindAndItsFailures) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_text_pdf(dir / "q.pdf", {words_page(1), words_page(2)});
    // The third argument becomes the heading in place of the file name, with its spaces kept: "# "
    // and "  Annual  " give "#   Annual  ". The upper-case extension is read as pdf.
    write_text_pdf(dir / "Report.PDF", {words_page(3)}, "  Annual  ");
    write_text(dir / "page.html", "<html><head><title>T</title></head><body><h1>Soup</h1><p>bread &amp; salt</p></body></html>");
    write_text(dir / "raw.rtf", "{\\rtf1 Hello}");
    write_text(dir / "data.JSON", "{\"a\": 1}");
    // A Latin-1 é: the byte E9 opens a longer UTF-8 sequence that does not follow, so the text is
    // refused and not repaired.
    write_text(dir / "bad.txt", "caf\xe9");
    write_text(dir / "notes.odt", "x");
    write_text(dir / "archive.tar.gz", "x");
    write_text(dir / "README", "x");
    write_text(dir / "memo.docx", docx_of(paragraph("Hello", "Heading1") + paragraph("World")));
    // Slides 1 and 3 with no 2: the headings take the number from the part's name, while pages
    // counts the slides present, so 2. The slide without text keeps its heading.
    write_text(dir / "deck.pptx", zip_of({{"ppt/slides/slide1.xml", slide_of({"One"})}, {"ppt/slides/slide3.xml", slide_of({})}}));
    write_text(dir / "broken.docx", "not a zip");
    write_picture(dir / "sign.png", "Hello world");
    // A picture without words is an empty document, not an error: it gives its heading and an
    // empty body, with ocr_used true.
    write_picture(dir / "blank.jpg", "");

    // A failure's text is compared exactly; a success's pattern must match the whole markdown, so
    // brackets and stars in it are escaped. pages and ocr are checked for successes alone, and
    // pages is 1 for kinds that have no pages of their own, such as json.
    struct Case {
        std::string file;
        std::string kind;    // empty for a failure
        std::string markdown;  // a pattern, or the error text
        int pages = 1;
        bool ocr = false;
    };
    const std::string line = R"(Line \d+( [a-z]+){5})";
    // The first line and five more make six lines a page. The pattern takes any line numbers and
    // words, so it does not tell one page from another.
    const std::string page_text = line + "(\n" + line + "){5}";
    // A page comment follows each page of the two-page PDF and is left out for the one-page PDF,
    // as the rows q.pdf and Report.PDF show.
    const Case cases[] = {
        {"q.pdf", "pdf", "# q\n\n" + page_text + "\n\n<!-- page 1 -->\n\n" + page_text + "\n\n<!-- page 2 -->\n", 2},
        {"Report.PDF", "pdf", "#   Annual  \n\n" + page_text + "\n"},
        {"page.html", "html", "# Soup\n\nbread & salt\n"},
        {"raw.rtf", "rtf", R"(\{\\rtf1 Hello\})"},
        {"data.JSON", "json", R"(\{"a": 1\})"},
        {"memo.docx", "docx", "# memo\n\n# Hello\n\nWorld\n\n"},
        {"deck.pptx", "pptx", R"(# deck\n\n## Slide 1\n\n\*\*One\*\*\n\n\n## Slide 3\n\n\n)", 2},
        {"sign.png", "image", "# sign\n\nHello world\n", 1, true},
        {"blank.jpg", "image", "# blank\n\n\n", 1, true},
        {"bad.txt", "", "could not read " + (dir / "bad.txt").string() + ": it is not UTF-8 text"},
        {"notes.odt", "", "'odt' files are not supported yet"},
        {"archive.tar.gz", "", "'gz' files are not supported yet"},
        {"README", "", "'' files are not supported yet"},
        {"broken.docx", "", "cannot open the document: Not a zip archive"},
        {"gone.pdf", "", (dir / "gone.pdf").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = (dir / c.file).string();
        auto r = t.call("convert_document", {{"path", path}}, std::chrono::seconds(120));
        if (c.kind.empty()) {
            ASSERT_FALSE(r) << r->dump();
            EXPECT_EQ(r.error().message, c.markdown);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["kind"], c.kind);
        EXPECT_EQ((*r)["pages"], c.pages);
        EXPECT_EQ((*r)["ocr_used"], c.ocr);
        EXPECT_EQ((*r)["source"], path);
        std::string markdown = (*r)["markdown"];
        EXPECT_TRUE(std::regex_match(markdown, std::regex(c.markdown))) << markdown;
    }
}

TEST(OpenDocument, ScannedPdfRecognisedOnlyWhenAllowed) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto scan = dir / "scan.pdf";
    write_scan_pdf(scan, {FixturePage{612, 792, {{"Invoice 4711", 72, 100, 36}}}, FixturePage{612, 792, {{"Thank you", 72, 100, 36}}}});

    auto read = t.call("convert_document", {{"path", scan.string()}}, std::chrono::seconds(120));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ((*read)["ocr_used"], true);
    EXPECT_EQ((*read)["pages"], 2);
    std::string markdown = (*read)["markdown"];
    EXPECT_TRUE(std::regex_match(markdown, std::regex("# scan\n\nInvoice 4711\n\n<!-- page 1 -->\n\nThank you\n\n<!-- page 2 -->\n")))
        << markdown;
    EXPECT_EQ(scratch_pages(), std::vector<std::string>{});  // every page picture removed
    // Each page announced before it is recognised, for the view's "page n of N".
    std::vector<Json> progress;
    for (const auto& e : t.events())
        if (e.name == "document-progress") progress.push_back(e.payload);
    // Two pages give three events, since done counts finished pages: 0 before the first is
    // recognised, 1 before the second, 2 at the end.
    EXPECT_EQ(Json(progress), Json::array({{{"task", "convert"}, {"path", scan.string()}, {"done", 0}, {"total", 2}},
                                           {{"task", "convert"}, {"path", scan.string()}, {"done", 1}, {"total", 2}},
                                           {{"task", "convert"}, {"path", scan.string()}, {"done", 2}, {"total", 2}}}));

    // The notes index reads without recognition: the placeholder, still with its page marker.
    auto quick = open_document(t.app(), scan.string(), false);
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_FALSE(quick->ocr_used);
    // The scan has two pages, but without recognition the placeholder stands once for the whole
    // file, with the marker of page 1.
    EXPECT_EQ(quick->markdown, "# scan\n\n(scanned PDF: text will appear once you open it in Documents)\n\n<!-- page 1 -->\n");
}

TEST(OpenDocument, ConvertActionWritesMarkdownBeside) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto memo = dir / "memo.docx";
    write_text(memo, docx_of(paragraph("Hello")));
    // The name the action would choose is already taken, so the result has to go to "memo 2.md"
    // and leave these words alone.
    write_text(dir / "memo.md", "the user's own notes");
    auto out = run_automation_action(t.app(), memo, "convert");
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, (dir / "memo 2.md").string());
    EXPECT_EQ(read_text(*out), "# memo\n\nHello\n\n");
    EXPECT_EQ(read_text(dir / "memo.md"), "the user's own notes");
}

// A scan whose second page is too blurred to read and whose third holds one large page number:
// the blurred page is that page's loss, named with its reason, and the others are kept, when the
// scan is read as markdown, for data and as a searchable copy alike. The page number is no page
// "turned or tilted".
TEST(OpenDocument, APageThatCannotBeReadIsNamedAndTheOthersKept) {
    TempHome home;
    TestApp t;
    TempDir dir;
    // args is taken by value because the program's name is put in front and the output path at the
    // end. The fatal assertion leaves this lambda alone, which must return nothing for it to
    // compile.
    auto draw = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), "convert");
        args.push_back((dir / name).string());
        auto run = run_program(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    };
    const std::string table = "Hinges brass      6.40\nWood screws box   3.15\nDoor handle      12.80\nTotal EUR        22.35";
    // A page twice the 612 by 792 of the fixture pages. ImageMagick applies its operations in the
    // order given, so the additions come after the text is drawn; a blur placed before it would
    // soften empty paper and leave the letters sharp.
    auto text = [&](const std::string& lines, std::vector<std::string> more) {
        std::vector<std::string> args{"-size", "1224x1584", "xc:white", "-font", "DejaVu-Sans-Mono", "-pointsize", "40",
                                      "-fill", "black", "-annotate", "+100+200", lines};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    draw("p1.png", text(table, {}));
    draw("p2.png", text(table, {"-blur", "0x6"}));
    draw("p3.png", {"-size", "1224x1584", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "700", "-fill", "gray27",
                    "-annotate", "+240+1000", "2", "-stroke", "gray35", "-strokewidth", "3", "-draw", "line 110,1060 1030,1060"});
    auto scan = dir / "scan.pdf";
    auto join = run_program({(build_dir() / "trellick").string(), "images-to-pdf", "--inputs",
                             (dir / "p1.png").string() + "," + (dir / "p2.png").string() + "," + (dir / "p3.png").string(),
                             "--out", scan.string()});
    ASSERT_EQ(join.exit_code, 0) << join.out;
    // Looked for in three answers: the markdown, the note of the extraction and the note of the
    // copy. In the first it goes into a regular expression as it is, so it must stay free of
    // special characters.
    const std::string unread = "page 2 could not be read: the picture is too dark, blurred or small to read";

    auto read = t.call("convert_document", {{"path", scan.string()}}, std::chrono::minutes(2));
    ASSERT_TRUE(read) << read.error().message;
    std::string markdown = (*read)["markdown"];
    // The lost page holds its reason in brackets in place of its text and keeps its marker, so
    // page 3 keeps its number. The 2? accepts page 3 both with its digit recognised and without.
    EXPECT_TRUE(std::regex_match(markdown, std::regex("# scan\n\nHinges brass 6\\.40\nWood screws box 3\\.15\nDoor handle 12\\.80\n"
                                                      "Total EUR 22\\.35\n\n<!-- page 1 -->\n\n\\(" + unread +
                                                      "\\)\n\n<!-- page 2 -->\n\n2?\n\n<!-- page 3 -->\n")))
        << markdown;
    EXPECT_EQ(scratch_pages(), std::vector<std::string>{});

    auto data = t.call("extract_data", {{"inputs", {scan.string()}}, {"mode", "table"}}, std::chrono::minutes(2));
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_NE((*data)["note"].get<std::string>().find("; " + unread), std::string::npos) << data->dump();
    EXPECT_NE(read_text((*data)["file"].get<std::string>()).find("22.35"), std::string::npos);

    auto copy = t.call("pdf_operation", {{"op", "ocr"}, {"inputs", {scan.string()}}, {"arg", "en"}}, std::chrono::minutes(2));
    ASSERT_TRUE(copy) << copy.error().message;
    std::string note = (*copy)["note"];
    EXPECT_TRUE(note.ends_with("; " + unread)) << note;
    // Three pages less the blurred one; the page with a single digit counts as read.
    EXPECT_TRUE(note.find("on 2 of 3 pages") != std::string::npos) << note;

    // Every page unread: the reason is the answer, not a document of notes.
    auto blurred = dir / "blurred.pdf";
    ASSERT_EQ(run_program({(build_dir() / "trellick").string(), "images-to-pdf", "--inputs", (dir / "p2.png").string(), "--out",
                           blurred.string()})
                  .exit_code,
              0);
    auto none = t.call("convert_document", {{"path", blurred.string()}}, std::chrono::minutes(2));
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(ErrorKind::invalid_input));
    // With no page read the reason itself is the error, without the page number that the notes
    // above carry.
    EXPECT_TRUE(none.error().message.starts_with("ocr failed: the picture is too dark, blurred or small")) << none.error().message;
    // Nor is a searchable copy without a word in it passed off as one.
    auto no_copy = t.call("pdf_operation", {{"op", "ocr"}, {"inputs", {blurred.string()}}, {"arg", "en"}}, std::chrono::minutes(2));
    ASSERT_FALSE(no_copy);
    EXPECT_TRUE(no_copy.error().is(ErrorKind::invalid_input));
    EXPECT_EQ(no_copy.error().message,
              "no page of blurred.pdf could be read (page 1 could not be read: the picture is too dark, blurred or small to read)");
    // The refusal must leave no file behind, so the whole folder is searched for a name with these
    // words.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("blurred searchable"), std::string::npos) << entry.path();
}
