// Pages of the manuals Debian installs under /usr/share/doc, drawn as a scanner would at 150 and
// 300 dpi, upright and turned, read through `trellick ocr` and the searchable copy of their scan
// against the recognition library's own command on the same page upright. A sample runs with the
// suites: a table of contents, code listings, prose, reference pages, a title page and tables on
// their side. RECOGNITION_PAGES=all gives the whole spread (the first page and every tenth of every
// manual), as `make bench` runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "documents/recognition_fixtures.hpp"
#include "documents/recognition_reference.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace harlum::test::recognition;

namespace {

struct PageRow {
    std::string name;
    fs::path pdf;  // as installed, compressed or not
    int page = 1;  // from 1
    int dpi = 300;
    int turn = 0;  // quarter turns clockwise
};

std::vector<fs::path> installed_manuals() {
    std::vector<std::pair<std::uintmax_t, fs::path>> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share/doc", fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto name = it->path().filename().string();
        if (it->is_regular_file(ec) && (name.ends_with(".pdf") || name.ends_with(".pdf.gz"))) found.emplace_back(it->file_size(ec), it->path());
    }
    // The largest first: the manuals rather than sample sheets.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    std::vector<fs::path> paths;
    for (auto& [size, path] : found) paths.push_back(path);
    return paths;
}

// The PDF itself, unpacked into `dir` when it is installed compressed.
fs::path readable_pdf(const fs::path& installed, const fs::path& dir) {
    if (installed.extension() != ".gz") return installed;
    auto out = dir / installed.stem();
    write_text(out, run_program({"gzip", "-dc", installed.string()}).out);
    return out;
}

int page_count(const fs::path& pdf) {
    auto info = run_program({"pdfinfo", pdf.string()}).out;
    auto at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

std::string label(const fs::path& installed) {
    std::string stem = installed.filename().string();
    stem = stem.substr(0, stem.find(".pdf"));
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return stem;
}

PageRow row(const fs::path& pdf, int page, int dpi, int turn) {
    return PageRow{label(pdf) + "_p" + std::to_string(page) + "_" + std::to_string(dpi) + "dpi_" + std::to_string(turn * 90), pdf, page, dpi, turn};
}

std::vector<PageRow> rows() {
    auto manuals = installed_manuals();
    std::vector<PageRow> rows;
    const char* all = std::getenv("RECOGNITION_PAGES");
    if (!all || std::string(all) != "all") {
        auto valgrind = std::find_if(manuals.begin(), manuals.end(), [](const auto& p) { return p.filename() == "valgrind_manual.pdf.gz"; });
        if (valgrind != manuals.end()) {
            rows.push_back(row(*valgrind, 10, 300, 0));  // a table of contents, dotted leaders to the page numbers
            // The same at 150 dpi: its section numbers, titles and page numbers are found as blocks
            // apart, and a hyphen within a title ("branch-prediction") has its letters' boxes apart.
            rows.push_back(row(*valgrind, 10, 150, 0));
            rows.push_back(row(*valgrind, 6, 150, 1));   // a program's output, set in a typewriter face
            rows.push_back(row(*valgrind, 5, 300, 2));   // prose with headings
            // A listing's names with a 1 among their letters (func1), which read alone reads as an l;
            // at 150 dpi, whose scan drawn finer than its own pixels reads it so too.
            rows.push_back(row(*valgrind, 210, 150, 3));
        }
        // A word whose box leaves out its first letter ("bzip2recover" boxed from its z).
        auto bzip2 = std::find_if(manuals.begin(), manuals.end(), [](const auto& p) { return p.filename() == "manual.pdf.gz" && p.parent_path().filename() == "bzip2"; });
        if (bzip2 != manuals.end()) rows.push_back(row(*bzip2, 10, 300, 2));
        auto cobol = std::find_if(manuals.begin(), manuals.end(), [](const auto& p) { return p.filename() == "gnucobol.pdf.gz"; });
        if (cobol != manuals.end()) {
            rows.push_back(row(*cobol, 30, 150, 3));
            // A table of labels and values ("Purpose:  turn off runtime warning messages"), on its side.
            rows.push_back(row(*cobol, 80, 150, 3));
            // A table on its side, read row by row, each word beside its column of "Yes" cells.
            rows.push_back(row(*cobol, 50, 300, 1));
            // A name read as one block a letter off ("1ibcob"), which the column finder reads right.
            rows.push_back(row(*cobol, 1, 150, 3));
        }
        // A library's reference, whose functions share sentences ("src and dst may be equal").
        auto nettle = std::find_if(manuals.begin(), manuals.end(), [](const auto& p) { return p.filename() == "nettle.pdf.gz"; });
        if (nettle != manuals.end()) rows.push_back(row(*nettle, 40, 300, 0));
        // A code listing on its side whose name's word box runs over the word after it
        // ("struct_cmsDICTentry_" over "struct"): the searchable copy keeps both whole.
        auto lcms = std::find_if(manuals.begin(), manuals.end(), [](const auto& p) { return p.filename() == "LittleCMS2.14 API.pdf.gz"; });
        if (lcms != manuals.end()) {
            rows.push_back(row(*lcms, 140, 300, 3));
            // A title page whose shaded lettering has soft edges for its letters, as a blurred
            // picture has: the command reads its link whole with its layout found.
            rows.push_back(row(*lcms, 1, 300, 0));
        }
        return rows;
    }
    // Every manual's first page and every tenth, drawn at each resolution and turn in turn.
    const std::pair<int, int> poses[] = {{300, 0}, {150, 0}, {300, 1}, {150, 2}, {300, 2}, {150, 3}, {300, 3}, {150, 1}};
    size_t pose = 0;
    TempDir dir;
    for (const auto& manual : manuals) {
        int pages = page_count(readable_pdf(manual, dir.path()));
        for (int page = 1; page <= pages; page = page == 1 ? 10 : page + 10) {
            auto [dpi, turn] = poses[pose++ % std::size(poses)];
            rows.push_back(row(manual, page, dpi, turn));
        }
    }
    return rows;
}

// A row is named by its name alone in the test's listing and its failures.
[[maybe_unused]] void PrintTo(const PageRow& row, std::ostream* out) { *out << row.name; }

class RecognitionRealPages : public ::testing::TestWithParam<PageRow> {};

}  // namespace

TEST_P(RecognitionRealPages, HoldsWhatTheCommandReads) {
    const PageRow& row = GetParam();
    TempHome home;
    TestApp t;
    TempDir dir;
    auto pdf = readable_pdf(row.pdf, dir.path());
    auto drawn = dir / "drawn";
    ASSERT_NO_FATAL_FAILURE(make({"pdftoppm", "-r", std::to_string(row.dpi), "-f", std::to_string(row.page), "-l", std::to_string(row.page), "-singlefile", "-png",
          pdf.string(), drawn.string()}));
    auto upright = dir / "upright.png", picture = dir / "page.png";
    // The dots per inch written into the picture give its scan the manual's paper size.
    const std::string drawn_png = drawn.string() + ".png", dots = std::to_string(row.dpi);
    ASSERT_NO_FATAL_FAILURE(make({"convert", drawn_png, "-units", "PixelsPerInch", "-density", dots, upright.string()}));
    ASSERT_NO_FATAL_FAILURE(
        make({"convert", drawn_png, "-units", "PixelsPerInch", "-density", dots, "-rotate", std::to_string(row.turn * 90), picture.string()}));
    auto truth = run_program({"pdftotext", "-f", std::to_string(row.page), "-l", std::to_string(row.page), pdf.string(), "-"}).out;
    auto layout = run_program({"pdftotext", "-layout", "-f", std::to_string(row.page), "-l", std::to_string(row.page), pdf.string(), "-"}).out;
    auto reference = command_reading(upright);
    auto readings = read_every_way(t, picture, dir.path(), {Path::ocr, Path::searchable_copy});
    expect_every_way(row.name, readings, reference, Page{truth, true, false, layout});
}

INSTANTIATE_TEST_SUITE_P(Manuals, RecognitionRealPages, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<PageRow>& info) { return info.param.name; });
