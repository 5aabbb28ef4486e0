// The DOCX writer: the body part byte for byte, the package as python3-docx reads it, and saving
// through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "documents/docx.hpp"
#include "office_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

constexpr std::string_view kHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
// Page size and margins are in twentieths of a point: 11906 by 16838 is A4, and 1134 is 2 cm.
constexpr std::string_view kTail =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134"/></w:sectPr></w:body></w:document>)";

// Checks the fixed wrapping and cuts it off, so that results can be compared by their paragraphs.
// EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
std::string body_of(const std::string& xml) {
    EXPECT_TRUE(xml.starts_with(kHead) && xml.ends_with(kTail)) << xml;
    return xml.substr(kHead.size(), xml.size() - kHead.size() - kTail.size());
}

// The text runs of the body, each as size:text (with a ! before bold ones).
std::vector<std::string> runs_of(const std::string& xml) {
    std::vector<std::string> out;
    std::string body = body_of(xml);
    // Finds a run by its opening with properties; ++at steps past the start just found, so the
    // next search cannot hit it again.
    for (size_t at = 0; (at = body.find("<w:r><w:rPr>", at)) != std::string::npos; ++at) {
        size_t end = body.find("</w:r>", at);
        std::string run = body.substr(at, end - at);
        // The size is the first w:val in a run, since the bold mark before it has no value. 7 is
        // the length of the attribute's name, equals sign and quote; 26 further down is that of
        // the opening text tag.
        std::string size = run.substr(run.find("w:val=\"") + 7);
        size = size.substr(0, size.find('"'));
        std::string text;
        // An empty line has a self-closing text element, so text stays empty and the run is listed
        // as "22:".
        if (auto open = run.find("<w:t xml:space=\"preserve\">"); open != std::string::npos)
            text = run.substr(open + 26, run.find("</w:t>") - open - 26);
        else
            EXPECT_NE(run.find("<w:t xml:space=\"preserve\"/>"), std::string::npos) << run;
        out.push_back((run.find("<w:b/>") != std::string::npos ? "!" : "") + size + ":" + text);
    }
    return out;
}

}  // namespace

TEST(DocxWriter, BodyBytes) {
    // Sizes are in half points: 36 is an 18 point title, 22 the 11 point body.
    EXPECT_EQ(docx_document_xml("# Title\nBody"),
              std::string(kHead) +
                  R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="36"/></w:rPr><w:t xml:space="preserve">Title</w:t></w:r></w:p>)"
                  R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr><w:sz w:val="22"/></w:rPr><w:t xml:space="preserve">Body</w:t></w:r></w:p>)" +
                  std::string(kTail));
    EXPECT_EQ(docx_document_xml(""), std::string(kHead) + std::string(kTail));

    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> runs;
    };
    // In the bullet row the dashes are taken off first, as many as follow each other, then the
    // stars: "- - item" gives "item" and "* * x" gives "x", but "* - item" keeps the dash its star
    // uncovered. In the blank line row the carriage return goes with its line feed, and spaces at
    // the end of a line are dropped, the wide one included.
    const Case cases[] = {
        {"three heading sizes, four hashes are text", "### c\n## b\n# a\n#### d", {"!26:c", "!30:b", "!36:a", "22:#### d"}},
        {"bullets go, in their order", "- item\n- - item\n* - item\n* * x", {"22:item", "22:item", "22:- item", "22:x"}},
        {"no space after the hash, or spaces before it", "#tag\n  # x", {"22:#tag", "22:  # x"}},
        {"escaping", "AT&T <b> \"q\" 'a'", {"22:AT&amp;T &lt;b&gt; \"q\" 'a'"}},
        {"blank lines stay, a last line feed adds none", "a\r\n\nb \u3000\n", {"22:a", "22:", "22:b"}},
        {"a lone carriage return stays in its line", "a\rb", {"22:a\rb"}},
        {"characters XML forbids are dropped", "page\fbreak\x01\x1f\ttab \xef\xbf\xbe!", {"22:pagebreak\ttab !"}},
        {"invalid UTF-8 is replaced", "bad \xff byte", {"22:bad \xef\xbf\xbd byte"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runs_of(docx_document_xml(c.text)), c.runs);
    }
}

TEST(DocxWriter, SavedFileReadsBack) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto out = dir / "Letter.docx";
    // The file exists and is made readable by its owner alone: saving replaces the content and
    // must keep the mode 0600.
    write_text(out, "the user's old file");
    ::chmod(out.c_str(), 0600);
    auto saved = t.call("save_docx", {{"path", out.string()}, {"markdown", "# Heading\n\nBody & more\f\n## Part\n- item\n"}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, nullptr);
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto check = dir / "check.txt";
    // The 8 beside each name is zipfile's number for deflate. runs[0] needs a run in each
    // paragraph, the blank one included, and the size in points is doubled back to half points.
    run_python(R"py(
import sys, zipfile, docx
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = [(i.filename, i.compress_type) for i in z.infolist()]
d = docx.Document(sys.argv[1])
lines = [repr([(i, t) for i, t in names])]
for p in d.paragraphs:
    r = p.runs[0]
    lines.append("%s|%d|%s" % (p.text, int(r.font.size.pt * 2), bool(r.bold)))
s = d.sections[0]
lines.append("%d %d %d" % (s.page_width.twips, s.page_height.twips, s.left_margin.twips))
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
)py",
               {out.string(), check.string()});
    EXPECT_EQ(read_text(check),
              "[('[Content_Types].xml', 8), ('_rels/.rels', 8), ('word/document.xml', 8)]\n"
              "Heading|36|True\n|22|False\nBody & more|22|False\nPart|30|True\nitem|22|False\n"
              "11906 16838 1134\n");

    auto missing = t.call("save_docx", {{"path", (dir / "no/such/folder/x.docx").string()}, {"markdown", "x"}});
    ASSERT_FALSE(missing);
    // The failed save must not create the folders on the way.
    EXPECT_FALSE(fs::exists(dir / "no"));
}
