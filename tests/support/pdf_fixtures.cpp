/*
 * Makes PDFs in two ways: by drawing with cairo and Pango, or by joining object strings by hand.
 * The hand-written kind all end in `write_raw_pdf`, which numbers objects by their place in the
 * vector, so a reference such as "4 0 R" inside a string depends on the order in which the strings
 * are pushed. Turning, locking and reading back run qpdf or pdftotext as child processes through
 * `run_program`. A failed ASSERT leaves the helper it stands in but not the test that called it,
 * so a test goes on unless it checks for fatal failures.
 */
#include "support/pdf_fixtures.hpp"

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/support.hpp"

namespace harlum::test {

void draw_texts(cairo_t* cr, const FixturePage& page, double scale) {
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, 72);
    for (const auto& t : page.texts) {
        PangoLayout* layout = pango_layout_new(context);
        PangoFontDescription* font = pango_font_description_from_string("Helvetica");
        // An absolute size is in device units, not scaled by the context's resolution: 12 points
        // at a scale of 150/72 come out as 25 pixels.
        pango_font_description_set_absolute_size(font, t.size * scale * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, t.text.c_str(), -1);
        // Pango puts the top left corner of the layout at the current point, so `y` is the top of
        // the line here, not the baseline as in the hand-written files.
        cairo_move_to(cr, t.x * scale, t.y * scale);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    g_object_unref(context);
}

namespace {

void run_qpdf(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_program(argv);
    // qpdf exits with 3 when it succeeded with warnings; the output file is written then too.
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 3) << run.err;
}

}  // namespace

int page_count(const fs::path& pdf) {
    auto run = run_program({"qpdf", "--show-npages", pdf.string()});
    // `stoi` stops at the newline after the number. A file that qpdf reads with warnings (exit
    // code 3) also gives -1 here.
    return run.exit_code == 0 ? std::stoi(run.out) : -1;
}

std::string page_text(const fs::path& pdf, int page) {
    auto n = std::to_string(page);
    // First and last page are the same, and "-" sends the text to standard output. The exit code
    // is not looked at, so a failed run shows up as missing text.
    return run_program({"pdftotext", "-f", n, "-l", n, pdf.string(), "-"}).out;
}

void write_text_pdf(const fs::path& path, const std::vector<FixturePage>& pages, const std::string& title) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        // The size has to be set before anything is drawn on the page. It replaces the 612 × 792
        // given when the surface was created.
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        cairo_set_source_rgb(cr, 0, 0, 0);
        draw_texts(cr, page, 1);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing writes the end of the file, so the status is read after it to take in write errors
    // as well.
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

void write_scan_pdf(const fs::path& path, const std::vector<FixturePage>& pages) {
    // Pixels per point. A page of 612 × 792 points becomes a picture of 1275 × 1650 pixels;
    // fractions of a pixel are cut off.
    constexpr double kScale = 150.0 / 72;
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (const auto& page : pages) {
        int w = static_cast<int>(page.width * kScale), h = static_cast<int>(page.height * kScale);
        cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* pc = cairo_create(picture);
        // A new RGB24 picture starts out black, so without this white ground the black text could
        // not be seen.
        cairo_set_source_rgb(pc, 1, 1, 1);
        cairo_paint(pc);
        cairo_set_source_rgb(pc, 0, 0, 0);
        draw_texts(pc, page, kScale);
        cairo_destroy(pc);
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        // Saved and restored around the picture, or the scale would multiply from page to page.
        cairo_save(cr);
        // Brings pixels back to points, so 1275 pixels cover 612 points and the words land where
        // `write_text_pdf` puts them.
        cairo_scale(cr, 1 / kScale, 1 / kScale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(picture);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

void write_photo_pdf(const fs::path& path) {
    int w = 1200, h = 1600;
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(picture));
    // cairo gives the stride in bytes and may pad rows. Divided by the four bytes of a pixel it
    // counts array elements, which is what the index below needs.
    int stride = cairo_image_surface_get_stride(picture) / 4;
    // A fixed seed gives the same picture on every run, as the standard lays down the sequence of
    // this generator.
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Five random bits, 0 to 31, shared by the three colours; they keep lossless
            // compression from shrinking the smooth gradients to almost nothing. The gradients
            // stop at 199, 199 and 99, so the sums stay at 230 or less and the masks cut nothing
            // off.
            uint32_t noise = random() & 0x1f;
            uint32_t r = (x * 200 / w + noise) & 0xff, g = (y * 200 / h + noise) & 0xff, b = ((x + y) * 100 / (w + h) + noise) & 0xff;
            data[y * stride + x] = (r << 16) | (g << 8) | b;
        }
    // Tells cairo that the pixels were changed behind its back, so that it uses no older copy of
    // them.
    cairo_surface_mark_dirty(picture);
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    // Stretches the picture over the whole page: 0.51 points per pixel across and 0.495 down, so
    // it is squeezed slightly in height.
    cairo_scale(cr, 612.0 / w, 792.0 / h);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(picture);
}

// Builds the whole file in memory, because the cross-reference table needs the byte position of
// each object. The object strings go in as they are, and nothing checks their references or
// lengths, which lets callers write odd files on purpose.
void write_raw_pdf(const fs::path& path, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is added, so it points at the object's number. The first is 9,
        // the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // Entry 0 is the head of the list of free objects which the format asks for, hence one entry
    // more than there are objects.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes, the space before the newline included, since readers
        // find entry n by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    // `startxref` holds the byte position of the word "xref", where readers begin. `/Root` is
    // fixed to object 1, so `objects[0]` has to be the catalogue.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    write_text(path, out);
}

void write_nested_pages_pdf(const fs::path& path, int levels) {
    // Object 2 is the root node, 2 + i the node at level i, then the page, its font and contents.
    const std::string stream = "BT /F1 20 Tf 72 700 Td (Hello page) Tj ET";
    // With 3 levels the nodes are objects 2, 3 and 4, the page 5, its font 6 and its contents 7.
    // `levels` must be at least 1: the page names object `page - 1` as its parent, which at 0
    // would be the catalogue.
    const int page = 2 + levels;
    auto ref = [](int object) { return std::to_string(object) + " 0 R"; };
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    objects.reserve(static_cast<size_t>(levels) + 4);
    // Node i is object 2 + i, so its parent is 1 + i and its kid 3 + i. For the last node that kid
    // is 2 + `levels`, the page. The root, i = 0, has no parent.
    for (int i = 0; i < levels; ++i)
        objects.push_back("<< /Type /Pages" + (i > 0 ? " /Parent " + ref(1 + i) : std::string()) + " /Kids [" +
                          ref(3 + i) + "] /Count 1 >>");
    objects.push_back("<< /Type /Page /Parent " + ref(page - 1) + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      ref(page + 1) + " >> >> /Contents " + ref(page + 2) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // `/Length` counts the stream's own bytes; the line break before "endstream" is not part of
    // them.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    write_raw_pdf(path, objects);
}

void write_nested_forms_pdf(const fs::path& path, int levels, int pages, int draws) {
    // Objects: 1 catalogue, 2 root, 3 font, 4 contents, 4 + i the form of level i, then the pages.
    auto ref = [](int object) { return std::to_string(object) + " 0 R"; };
    // Draws the named form n times: "/X1" and 2 give "/X1 Do" on two lines.
    auto times = [](const std::string& name, int n) {
        std::string body;
        for (int i = 0; i < n; ++i) body += name + " Do\n";
        return body;
    };
    auto stream_of = [](const std::string& dict, const std::string& body) {
        return "<< " + dict + " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    };
    // The root stays empty for now, as its list of kids needs the page numbers, and those depend
    // on how many forms come first. The slot has to be held so that the font is object 3 and the
    // contents object 4.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", stream_of("", times("/X1", draws))};
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
    // Form `level` is object 4 + `level`, so the next one is 5 + `level`. With 2 levels the forms
    // are objects 5 and 6 and the pages start at 7. `levels` must be at least 1, since the pages
    // refer to object 5 as the first form.
    for (int level = 1; level <= levels; ++level) {
        if (level == levels) {
            objects.push_back(stream_of(form + " /Resources << /Font << /F1 3 0 R >> >>",
                                        "BT /F1 20 Tf 72 700 Td (Hello from the innermost form) Tj ET"));
            break;
        }
        std::string next = "/X" + std::to_string(level + 1);
        // The factor of ten per level comes from here, while the outermost count is `draws`: 5
        // levels and 10 draws make 10 × 10^4 = 100,000 lines on a page.
        objects.push_back(stream_of(form + " /Resources << /XObject << " + next + " " + ref(5 + level) + " >> >>", times(next, 10)));
    }
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // The number the page gets from the push below: size + 1, because objects count from 1. It
        // has to be read before the push.
        kids += ref(static_cast<int>(objects.size()) + 1) + " ";
        // The pages share one contents stream and the same forms, so a further page adds just its
        // own dictionary to the file.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 " + ref(5) +
                          " >> >> /Contents 4 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    write_raw_pdf(path, objects);
}

namespace {
// A document of one page drawing `contents`, with Helvetica as /F1.
void write_one_page_pdf(const fs::path& path, const std::string& contents) {
    // The order fixes the references: 3 is the page, 4 its contents, 5 the font. `contents` may
    // hold zero bytes, as its length comes from the string's size.
    write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                         "/Contents 4 0 R >>",
                         "<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "\nendstream",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}
}  // namespace

void write_inline_picture_pdf(const fs::path& path, int width, int height) {
    // A picture fills the unit square, which the matrix stretches to 30,000 points a side. At one
    // byte per grey pixel, 100 × 100 would need 10,000 bytes, but 16 follow whatever the declared
    // size.
    write_one_page_pdf(path, "q 30000 0 0 30000 0 0 cm BI /W " + std::to_string(width) + " /H " + std::to_string(height) +
                                 " /CS /G /BPC 8 ID " + std::string(16, '\0') + " EI Q");
}

void write_empty_pages_pdf(const fs::path& path, int pages) {
    // The second entry holds the root's place until the kids are known; the pages begin at object
    // 3.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    objects.reserve(static_cast<size_t>(pages) + 2);
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    write_raw_pdf(path, objects);
}

void write_overlapping_words_pdf(const fs::path& path, int words) {
    std::string contents;
    char line[96];
    for (int i = 0; i < words; ++i) {
        // Each word has its own BT, which resets the text position, so Td counts from the page's
        // origin here. Word 1234 gives 234 within its run and so x = 123.4; word 2000 starts again
        // at 100.0.
        std::snprintf(line, sizeof line, "BT /F1 12 Tf %d.%d 700 Td (w%d) Tj ET\n", 100 + (i % 1000) / 10, (i % 1000) % 10, i);
        contents += line;
    }
    write_one_page_pdf(path, contents);
}

void write_back_and_forth_words_pdf(const fs::path& path, int words) {
    std::string contents = "BT /F1 12 Tf 10 700 Td\n";
    // Inside one BT each Td counts from the start of the previous word, not from its end. The
    // starts are 10, 310, 10.005, 310.005 and so on.
    for (int i = 0; i < words; ++i) contents += i % 2 == 0 ? "(word) Tj 300 0 Td\n" : "(word) Tj -299.995 0 Td\n";
    write_one_page_pdf(path, contents + "ET");
}

void write_stepped_words_pdf(const fs::path& path, int words, double size, double dx, double dy) {
    char step[64];
    // The step is the same text for all words, so it is formatted once; Td adds up from word to
    // word. `%g` keeps six significant digits of `dx` and `dy`.
    std::snprintf(step, sizeof step, "%g %g Td ", dx, dy);
    std::snprintf(step + std::strlen(step), sizeof step - std::strlen(step), "%s", "(w) Tj\n");
    char start[64];
    // The first word is part of the start, so the loop below begins at 1, and `words` of 0 still
    // draws one.
    std::snprintf(start, sizeof start, "BT /F1 %g Tf 1 780 Td (w) Tj\n", size);
    std::string contents = start;
    contents.reserve(contents.size() + static_cast<size_t>(words) * std::strlen(step) + 4);
    for (int i = 1; i < words; ++i) contents += step;
    write_one_page_pdf(path, contents + "ET");
}

namespace {
// Leaves out `/MediaBox` so that a reader has to inherit the box from a node above, which is where
// the odd trees lead readers apart. Relies on the font being object 3 and the contents object 4.
// An empty `parent` leaves out `/Parent`.
std::string odd_page(const std::string& parent) {
    return "<< /Type /Page" + (parent.empty() ? std::string() : " /Parent " + parent) +
           " /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>";
}
}  // namespace

// Objects: 1 catalogue, 2 root, 3 font, 4 contents, then what each tree needs.
void write_odd_page_tree(const fs::path& path, const std::string& name) {
    // Enough text on each page that readers take it for a text layer and recognise nothing.
    const std::string stream = "BT /F1 20 Tf 72 700 Td (Hello page, a line of text on every page) Tj ET";
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                     "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"};
    auto ref = [](size_t object) { return std::to_string(object) + " 0 R"; };
    // Fills the slot kept for object 2. The count is passed as text so that it can be wrong or
    // written as a real number.
    auto root = [&](const std::string& kids, const std::string& count) {
        objects[1] = "<< /Type /Pages /MediaBox [0 0 612 792] /Kids [" + kids + "] /Count " + count + " >>";
    };
    if (name == "parent-chain") {
        // 2,000 pages whose /Parent leads into a chain of 200,000 nodes outside the tree, the last
        // of them with a box of its own (15 MB).
        const size_t chain = 200000, first = 5;
        // Entry i is object 5 + i and names the next as its parent; the last is object 200,004.
        for (size_t i = 0; i < chain; ++i)
            objects.push_back("<< /Type /Pages " + (i + 1 < chain ? "/Parent " + ref(first + i + 1) : "/MediaBox [0 0 300 300]") +
                              " /Kids [] /Count 0 >>");
        std::string kids;
        for (int i = 0; i < 2000; ++i) {
            kids += ref(objects.size() + 1) + " ";
            // The root lists these pages, but they name object 5 as their parent. A reader that
            // inherits downwards from the root finds 612 × 792, one that climbs `/Parent` ends at
            // 300 × 300.
            objects.push_back(odd_page(ref(first)));
        }
        root(kids, "2000");
    } else if (name == "count-lies") {
        std::string kids;
        for (int i = 0; i < 3000; ++i) {
            kids += ref(objects.size() + 1) + " ";
            objects.push_back(odd_page("2 0 R"));
        }
        root(kids, "1");
    } else if (name == "page-with-kids") {
        // The root has object 5 as its one kid; the count of 3 takes in that page and the two it
        // lists.
        root("5 0 R", "3");
        objects.push_back("<< /Type /Page /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2 /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents 4 0 R >>");
        objects.push_back(odd_page("5 0 R"));
        objects.push_back(odd_page("5 0 R"));
    } else if (name == "inline-chain") {
        std::string node = odd_page("");
        // Built from the inside out, each round wrapping the node so far. Nodes written in place
        // have no object number, so neither they nor the page can be named by a `/Parent`.
        for (int i = 0; i < 400; ++i) node = "<< /Type /Pages /Kids [" + node + "] /Count 1 >>";
        root(node, "1");
    } else if (name == "real-count") {
        // Three pages counted as a real number.
        root("5 0 R 6 0 R 7 0 R", "3.0");
        for (int i = 0; i < 3; ++i) objects.push_back(odd_page("2 0 R"));
    } else if (name == "not-pages") {
        // A number, an annotation, a font and a missing object among two pages.
        root("5 0 R 6 0 R 7 0 R 3 0 R 8 0 R 42 0 R", "6");
        // The pushes below are objects 5 to 8, in the order of the root's list; 3 is the shared
        // font, and 42 lies past the last object.
        objects.push_back(odd_page("2 0 R"));
        objects.push_back("17");
        objects.push_back("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>");
        objects.push_back(odd_page("2 0 R"));
    }
    // The root is filled inside the branches, so `name` has to be one of those tested above.
    write_raw_pdf(path, objects);
}

void write_boxed_pdf(const fs::path& path, RawBox media, std::optional<RawBox> crop, const std::string& word, double x,
                     double y) {
    // Writes the corners in the order given, without sorting them, so a test can pass a box that
    // is turned round or off the origin.
    auto box = [](RawBox b) {
        std::ostringstream s;
        s << "[" << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1 << "]";
        return s.str();
    };
    std::ostringstream content;
    // The word goes between the parentheses unescaped, so it must hold no backslash or unpaired
    // parenthesis.
    content << "BT /F1 20 Tf " << x << " " << y << " Td (" << word << ") Tj ET\n";
    std::string stream = content.str();
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + box(media) + (crop ? " /CropBox " + box(*crop) : std::string()) +
            " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
    };
    write_raw_pdf(path, objects);
}

// The text matrix 0 1 -1 0 turns the writing direction upwards, so columns follow one another up
// the page and rows from left to right. Row 1, column 2 stands at (140, 340). Cells are not
// escaped, and rows may differ in length.
void write_sideways_table(const fs::path& path, const std::vector<std::vector<std::string>>& rows) {
    std::string stream;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            stream += "BT /F1 14 Tf 0 1 -1 0 " + std::to_string(100 + 40 * r) + " " + std::to_string(100 + 120 * c) + " Tm (" +
                      rows[r][c] + ") Tj ET\n";
    write_raw_pdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                         "/Contents 5 0 R >>",
                         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                         "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream"});
}

void write_signature_png(const fs::path& path, int width, int height) {
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // At 200 × 100 pixels the bar starts at (10, 20) and measures 180 × 60, leaving a white margin
    // all round.
    cairo_rectangle(cr, width * 0.05, height * 0.2, width * 0.9, height * 0.6);
    cairo_fill(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(picture, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(picture);
}

void rotate_pdf(const fs::path& in, const fs::path& out, int degrees) {
    // The plus sign adds the turn to the rotation a page already has instead of replacing it;
    // without a page range it applies to all pages.
    run_qpdf({in.string(), out.string(), "--rotate=+" + std::to_string(degrees)});
}

void lock_pdf(const fs::path& in, const fs::path& out, const std::string& user, const std::string& owner) {
    // 256 is the key length in bits, and "--" ends the encryption options, so the file names have
    // to come after it.
    run_qpdf({"--encrypt", user, owner, "256", "--", in.string(), out.string()});
}

void write_damaged_pdf(const fs::path& in, const fs::path& out) {
    // Keeps the first third, rounded down: 1,000 bytes of 3,000.
    std::string bytes = read_text(in);
    write_text(out, bytes.substr(0, bytes.size() / 3));
}

FixturePage words_page(int page_number, int lines) {
    static const char* kWords[] = {"river", "stone", "market", "lantern", "harbour", "garden", "window", "copper"};
    FixturePage page;
    for (int i = 0; i < lines; ++i) {
        std::string line = "Line " + std::to_string(page_number * 100 + i);
        for (int j = 0; j < 5; ++j) line += std::string(" ") + kWords[(page_number + i + j) % 8];
        // Lines are 40 points apart from 72 down, so 18 fit on a page 792 points high; the next
        // would start at its lower edge.
        page.texts.push_back({line, 72, 72.0 + i * 40, 16});
    }
    return page;
}

}  // namespace harlum::test
