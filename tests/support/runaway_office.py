"""Office files whose markdown would be many times what a note holds, each a few hundred kilobytes
or less: runs.docx (one paragraph of 100,000 runs), table.docx (9,000 x 10 cells), cells.xlsx (one
short shared string in a million cells), wide.xlsx (one row of 3,000 cells naming a 1 MiB shared
string), slides.pptx (4,000 slides of one text). Usage: runaway_office.py FOLDER."""
import sys, zipfile, os
d = sys.argv[1]
def package(name, parts):
    with zipfile.ZipFile(os.path.join(d, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, chunks in parts:
            with z.open(part, "w") as f:
                for c in chunks:
                    f.write(c)
W = b'<w:document xmlns:w="w"><w:body>'
run = b"<w:r><w:t>" + b"many runs in one paragraph " * 40 + b"</w:t></w:r>"
package("runs.docx", [("word/document.xml", [W, b"<w:p>", run * 100000, b"</w:p></w:body></w:document>"])])
cell = b"<w:tc><w:p><w:r><w:t>" + b"cell text " * 100 + b"</w:t></w:r></w:p></w:tc>"
package("table.docx", [("word/document.xml", [W, b"<w:tbl>"] + [b"<w:tr>" + cell * 10 + b"</w:tr>"] * 9000 + [b"</w:tbl></w:body></w:document>"])])
def book(name, string, rows, cells):
    sst = b"<sst><si><t>" + string + b"</t></si></sst>"
    row = b"<row>" + b'<c t="s"><v>0</v></c>' * cells + b"</row>"
    package(name, [("xl/sharedStrings.xml", [sst]), ("xl/worksheets/sheet1.xml", [b"<worksheet><sheetData>"] + [row] * rows + [b"</sheetData></worksheet>"])])
book("cells.xlsx", b"a short shared string of about a hundred bytes, written in a million cells of one sheet......", 1000, 1000)
book("wide.xlsx", b"x" * (1 << 20), 1, 3000)
slide = b"<p:sld><a:p><a:r><a:t>" + b"one text on every slide " * 800 + b"</a:t></a:r></a:p></p:sld>"
package("slides.pptx", [("ppt/slides/slide%d.xml" % i, [slide]) for i in range(1, 4001)])
