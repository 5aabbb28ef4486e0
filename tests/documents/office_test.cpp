// The Word, PowerPoint and Excel readers on small hand-written packages (one rule each), on
// hostile packages (caps, document types, broken archives), and on files made by python3-docx
// and python3-openpyxl.
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "office_markdown.hpp"
#include "office_package.hpp"
#include "office_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// What a note may hold of a document's markdown, as the application asks.
constexpr std::size_t kBudget = std::size_t{32} << 20;
// The three wrappers pass the same 32 MiB budget. A case that needs another limit calls the reader
// itself, as the inflating part below does with SIZE_MAX.
Result<std::string> read_docx(std::string_view bytes) { return docx_to_markdown(bytes, kBudget); }
Result<CountedMarkdown> read_pptx(std::string_view bytes) { return pptx_to_markdown(bytes, kBudget); }
Result<CountedMarkdown> read_xlsx(std::string_view bytes) { return xlsx_to_markdown(bytes, kBudget); }

}  // namespace

// Each body is wrapped into a package by docx_of and the whole output is compared, so the blank
// line that ends a block is part of the rule.
TEST(OfficeReaders, WordParagraphRules) {
    // The lower left cell holds two paragraphs. A Markdown row has to stay on one line, so they
    // come out joined by a space, as "x y".
    const std::string table =
        "<w:tbl><w:tr><w:tc>" + paragraph("a") + "</w:tc><w:tc>" + paragraph("b") + "</w:tc></w:tr>" + "<w:tr><w:tc>" +
        paragraph("x") + paragraph("y") + "</w:tc><w:tc>" + paragraph("d") + "</w:tc></w:tr></w:tbl>";
    struct Case {
        const char* what;
        std::string body;
        std::string markdown;
    };
    // The 20-digit heading number is larger than a 64-bit integer can hold and must still clamp to
    // 6 instead of wrapping or failing. "heading 3", in lower case and with a space, counts as a
    // heading style, while "HeadingChar" has no number and stays plain text.
    const Case cases[] = {
        {"heading style, text trimmed", paragraph("  Results  ", "Heading2"), "## Results\n\n"},
        {"heading numbers clamp to 1..6", paragraph("a", "Heading0") + paragraph("b", "heading 3") + paragraph("c", "Heading12") +
             paragraph("d", "Heading99999999999999999999"),
         "# a\n\n### b\n\n###### c\n\n###### d\n\n"},
        {"a style that only begins with heading", paragraph("plain", "HeadingChar"), "plain\n\n"},
        {"numbered title and list item", paragraph("Plan", "Title", true) + paragraph("step", "", true), "# Plan\n\n- step\n\n"},
        {"empty paragraphs vanish", "<w:p/>" + paragraph("") + paragraph("   "), ""},
        {"breaks and tabs", "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r></w:p>", "a\nb\tc\n\n"},
        {"2 × 2 table, two paragraphs in a cell", table, "| a | b |\n| --- | --- |\n| x y | d |\n\n"},
        {"tracked changes keep only the inserted text",
         "<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:del><w:r><w:delText>old</w:delText></w:r></w:del></w:p>", "new\n\n"},
        {"field codes are not text",
         "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>"
         "<w:r><w:t>3</w:t></w:r></w:p>",
         "3\n\n"},
        {"entities and character references", paragraph("AT&amp;T &#x2192; &#65;"), "AT&T \u2192 A\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto md = read_docx(docx_of(c.body));
        ASSERT_TRUE(md) << md.error().message;
        EXPECT_EQ(*md, c.markdown);
    }
}

TEST(OfficeReaders, SlidesInNumberOrder) {
    // The slides are stored as 10, 2, 1. Sorted as text, slide10 would come before slide2, so the
    // expected order needs the numbers compared as numbers. The .rels part, slideX and the layout
    // sit close to the slide names and must not be taken for slides.
    auto bytes = zip_of({
        {"ppt/slides/slide10.xml", slide_of({"Ten", "last"})},
        {"ppt/slides/slide2.xml", slide_of({})},
        {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
        {"ppt/slides/slide1.xml", slide_of({"  Welcome ", "", "one", "two"})},
        {"ppt/slides/slideX.xml", "not a slide, never read"},
        {"ppt/slideLayouts/slideLayout1.xml", slide_of({"layout"})},
    });
    auto read = read_pptx(bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->count, 3u);
    // The heading carries the part's own number, so the third slide is "Slide 10". The first text
    // becomes the bold title, trimmed, the empty one is dropped and the rest are bullets. A slide
    // without text keeps its heading and still counts.
    EXPECT_EQ(read->text,
              "## Slide 1\n\n**Welcome**\n\n- one\n- two\n\n"
              "## Slide 2\n\n\n"
              "## Slide 10\n\n**Ten**\n\n- last\n\n");
}

TEST(OfficeReaders, SheetsWithSharedStringsAndFormulas) {
    // Cells with t="s" hold an index into this list, counted from 0. The second string is split
    // into two runs that must be joined, and the third has outer spaces that must survive.
    auto bytes = zip_of({
        {"xl/sharedStrings.xml", shared_strings_of({"<t>x</t>", "<r><t>rich </t></r><r><t>text</t></r>", "<t> pad </t>"})},
        {"xl/worksheets/sheet2.xml", sheet_of({"<c t=\"s\"><v>2</v></c><c t=\"s\"><v>99</v></c><c t=\"s\"><v>-1</v></c>"})},
        {"xl/worksheets/sheet1.xml",
         sheet_of({"<c t=\"s\"><v></v></c><c/>", "<c r=\"A2\" t=\"s\"><v>0</v></c><c><v>7</v></c>",
                   "<c t=\"s\"><v>1</v></c><c><f>SUM(A1:A2)</f><v>3</v></c>", "", "<c/><c><v> 5 </v></c>"})},
    });
    auto read = read_xlsx(bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->count, 2u);
    // The first row of sheet 1 has no text and vanishes, so "x" and 7 become the header. A formula
    // gives its stored value, 3. The bare <c/> in the last row takes no column, which leaves "| 5
    // |". In sheet 2 the indexes 99 and -1 point outside the three strings and give empty cells,
    // not an error.
    EXPECT_EQ(read->text,
              "## Sheet 1\n\n| x | 7 |\n| --- | --- |\n| rich text | 3 |\n| 5 |\n\n"
              "## Sheet 2\n\n|  pad  |  |  |\n| --- | --- | --- |\n\n");

    // A workbook without sheets is a success with no text and a count of 0, unlike a Word package
    // without its document part, which is refused below.
    auto empty = read_xlsx(zip_of({{"xl/workbook.xml", "<workbook/>"}}));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(empty->count, 0u);
}

TEST(OfficeReaders, PartNumbers) {
    struct Case {
        std::string digits;
        std::optional<std::uint64_t> number;
    };
    // The whole string must be decimal digits after an optional plus sign. 18446744073709551615 is
    // the largest 64-bit value; one more has to give nothing instead of wrapping to 0.
    const Case cases[] = {{"7", 7},
                          {"+12", 12},
                          {"007", 7},
                          {"18446744073709551615", UINT64_MAX},
                          {"18446744073709551616", std::nullopt},
                          {"", std::nullopt},
                          {"+", std::nullopt},
                          {"-1", std::nullopt},
                          {"1a", std::nullopt},
                          {" 1", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(office::part_number(c.digits), c.number) << '"' << c.digits << '"';
}

namespace {

// Drops the count so that slide and sheet results fit the one return type of Case::read. An error
// passes through unchanged.
Result<std::string> text_of(const Result<CountedMarkdown>& result) {
    if (!result) return std::unexpected(result.error());
    return result->text;
}

}  // namespace

TEST(OfficeReaders, RefusesBrokenAndHostilePackages) {
    TempDir dir;
    // 300 MB of spaces inside one text run: a few hundred kilobytes deflated.
    auto bomb = dir / "bomb.docx";
    // Written in 1 MiB chunks, so Python does not hold the 300 MiB text at once.
    run_python(R"py(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("word/document.xml", "w") as f:
        f.write(b"<w:document><w:body><w:p><w:r><w:t>")
        chunk = b" " * (1 << 20)
        for _ in range(300):
            f.write(chunk)
        f.write(b"</w:t></w:r></w:p></w:body></w:document>")
)py",
               {bomb.string()});
    // Each slide is a few bytes long, so it is their number that must be refused, not their size.
    Entries many;
    for (int i = 1; i <= 10001; ++i) many.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", "<p:sld/>"});
    // One shared string of a megabyte used by 200 cells: small to store, 200 MB to write out.
    std::string cells;
    for (int i = 0; i < 200; ++i) cells += "<c t=\"s\"><v>0</v></c>";
    // The input stays near 1 MiB, so a limit on what is read would not notice it. The output
    // passes the 32 MiB budget at about the 32nd of the 200 cells.
    auto repeated = zip_of({{"xl/sharedStrings.xml", shared_strings_of({"<t>" + std::string(1 << 20, 'x') + "</t>"})},
                            {"xl/worksheets/sheet1.xml", sheet_of({cells})}});

    struct Case {
        const char* what;
        std::function<Result<std::string>()> read;
        std::string error;  // the start of the message
    };
    // The inner lambda keeps its own copy of the bytes, because the argument is gone by the time
    // the loop calls it. The cases that capture by reference use locals that outlive the loop.
    auto docx = [](std::string bytes) { return [bytes] { return read_docx(bytes); }; };
    // XML itself defines just amp, lt, gt, quot and apos, so the HTML name nbsp is undefined here.
    // The entity case must stop at the document type, before &a; is expanded.
    const Case cases[] = {
        {"not a ZIP archive", docx("hello, this is text"), "cannot open the document: Not a zip archive"},
        // An encrypted package travels inside an OLE compound file.
        {"a workbook with a password",
         [] { return text_of(read_xlsx(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'))); },
         "that document is password-protected or in the old Office format; save it without a password as .docx, .xlsx or "
         ".pptx first"},
        {"no document part", docx(zip_of({{"word/styles.xml", "<w:styles/>"}})), "the document has no word/document.xml"},
        {"malformed XML", docx(zip_of({{"word/document.xml", "<w:document><w:body></w:document>"}})),
         "word/document.xml is not well-formed XML: mismatched tag at line 1"},
        {"an entity of its own",
         docx(zip_of({{"word/document.xml", "<!DOCTYPE d [<!ENTITY a \"aaaaaaaa\">]><w:document>&a;</w:document>"}})),
         "word/document.xml declares a document type"},
        {"an undefined entity", docx(zip_of({{"word/document.xml", "<w:document>&nbsp;</w:document>"}})),
         "word/document.xml is not well-formed XML: undefined entity"},
        // Past any budget, so that the part's own cap is what stops it.
        {"a part that inflates past the cap", [&] { return docx_to_markdown(*files::read_file(bomb), SIZE_MAX); },
         std::string(office::kTooLarge)},
        {"too many slides", [&] { return text_of(read_pptx(zip_of(many))); }, std::string(office::kTooLarge)},
        {"output past the budget", [&] { return text_of(read_xlsx(repeated)); },
         "that document would give more than 32 MiB of markdown, too much to read"},
        {"a broken sheet discards the others",
         [] {
             // Sheet 1 is sound and sheet 3 is cut off. The result must be the error alone,
             // without the text of sheet 1.
             return text_of(read_xlsx(
                 zip_of({{"xl/worksheets/sheet1.xml", sheet_of({"<c><v>1</v></c>"})}, {"xl/worksheets/sheet3.xml", "<worksheet>"}})));
         },
         "xl/worksheets/sheet3.xml is not well-formed XML"},
        {"broken shared strings", [] { return text_of(read_xlsx(zip_of({{"xl/sharedStrings.xml", "<sst><si></sst>"}}))); },
         "xl/sharedStrings.xml is not well-formed XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.read();
        // Some of these inputs would give hundreds of megabytes if they were wrongly accepted, so
        // a failure prints the first 200 bytes only.
        ASSERT_FALSE(r) << r->substr(0, 200);
        // Compares the start of the message, as the XML parser's own details may follow it.
        EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << r.error().message;
    }
}

TEST(OfficeReaders, FilesMadeByOfficeLibraries) {
    TempDir dir;
    auto report = dir / "report.docx", book = dir / "book.xlsx";
    // A level 0 heading gets the Title style, which reads as "#". The sentence is split into three
    // runs to check that they join without gaps and that bold leaves no mark. The blank paragraph
    // and the row of None values must disappear.
    run_python(R"py(
import sys, docx, openpyxl
d = docx.Document()
d.add_heading("Quarterly report", 0)
d.add_heading("Results", 2)
p = d.add_paragraph("Sales grew by ")
p.add_run("12 %").bold = True
p.add_run(" in May.")
d.add_paragraph("")
t = d.add_table(rows=2, cols=2)
for (r, c), v in {(0, 0): "Region", (0, 1): "Sales", (1, 0): "North", (1, 1): "4 & 5"}.items():
    t.cell(r, c).text = v
d.add_paragraph("After the table")
d.save(sys.argv[1])
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["name", "qty", "price"])
ws.append(["apple", 3, 0.5])
ws.append(["pear", 4, 1.25])
ws.append([None, None, None])
ws.append(["total", "=SUM(B2:B3)", True])
wb.create_sheet("Empty")
wb.save(sys.argv[2])
)py",
               {report.string(), book.string()});
    auto md = read_docx(*files::read_file(report));
    ASSERT_TRUE(md) << md.error().message;
    EXPECT_EQ(*md,
              "# Quarterly report\n\n## Results\n\nSales grew by 12 % in May.\n\n"
              "| Region | Sales |\n| --- | --- |\n| North | 4 & 5 |\n\nAfter the table\n\n");

    auto sheets = read_xlsx(*files::read_file(book));
    ASSERT_TRUE(sheets) << sheets.error().message;
    // The sheet named "Empty" counts too and is headed by its number, not its name. True is stored
    // as 1 in the file and reads that way.
    EXPECT_EQ(sheets->count, 2u);
    // The formula's cell has no cached value (nothing has calculated the workbook), so it is empty.
    EXPECT_EQ(sheets->text,
              "## Sheet 1\n\n| name | qty | price |\n| --- | --- | --- |\n| apple | 3 | 0.5 |\n| pear | 4 | 1.25 |\n"
              "| total |  | 1 |\n\n## Sheet 2\n\n\n");
}
