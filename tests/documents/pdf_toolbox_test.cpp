// The PDF toolbox through the real dispatcher and the real trellick; free output names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include "base/files.hpp"
#include "base/instrumented.hpp"
#include "base/output_file.hpp"
#include "base/text.hpp"
#include "documents/input_watch.hpp"
#include "documents/output_paths.hpp"
#include "documents/pdf_toolbox.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Pages of 612 by 792 points, each with its own word, such as "Page7marker". The ending matters: a
// search for "Page1marker" does not match page 10, as "Page1" alone would.
std::vector<FixturePage> numbered_pages(int n) {
    std::vector<FixturePage> pages;
    for (int i = 1; i <= n; ++i) pages.push_back(FixturePage{612, 792, {{"Page" + std::to_string(i) + "marker", 72, 72, 14}}});
    return pages;
}

// Builds the arguments of one pdf_operation call. An arg or outDir that was not given is left out
// of the object, so a test can tell a missing argument from an empty one, as the sign and unlock
// refusals do.
Json op(const std::string& name, const std::vector<fs::path>& inputs, std::optional<std::string> arg = std::nullopt,
        std::optional<fs::path> out_dir = std::nullopt) {
    Json args{{"op", name}, {"inputs", Json::array()}};
    for (const auto& i : inputs) args["inputs"].push_back(i.string());
    if (arg) args["arg"] = *arg;
    if (out_dir) args["outDir"] = out_dir->string();
    return args;
}

// Lists one folder without descending, hidden names included, so comparing the whole set also
// catches scratch files left behind under unexpected names.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(PdfToolbox, PageSets) {
    struct Case {
        std::string text;
        std::vector<std::uint32_t> pages;
    };
    // The result is sorted and free of duplicates, and a range may run backwards: " 4 - 2 ,,"
    // gives 2, 3, 4. A range end too large for 32 bits, a page 0 or a word yields no pages, and
    // the empty list is what callers see when nothing was usable.
    const Case cases[] = {
        {"2, 5-7", {2, 5, 6, 7}}, {"7-5", {5, 6, 7}}, {"0, -3, x", {}}, {"+3,3,1", {1, 3}},
        {" 4 - 2 ,,", {2, 3, 4}}, {"1-99999999999", {}}, {"", {}}, {"5-x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_page_set(c.text), c.pages) << c.text;
}

TEST(PdfToolbox, NewOutputsTakeTheNextFreeNameWhenWhole) {
    TempDir dir;
    write_text(dir / "report.pdf", "x");
    fs::create_symlink(dir / "nowhere", dir / "report 2.pdf");  // a dangling link takes its name too
    {
        // Both outputs are opened for the same wanted name while report.pdf exists and "report
        // 2.pdf" is a link, so the first free name is "report 3.pdf". Opening must not reserve it,
        // or the second output would end up as "report 4.pdf".
        auto first = files::Output::open(new_output_path(dir / "report.pdf", std::nullopt, "pdf"), files::OutputMode::numbered);
        auto second = files::Output::open(new_output_path(dir / "report.pdf", std::nullopt, "pdf"), files::OutputMode::numbered);
        ASSERT_TRUE(first && second);
        ASSERT_TRUE(second->write("second"));
        ASSERT_TRUE(first->write("never named"));
        // Nothing has a name until it is whole, and the first to be whole takes the first free name.
        EXPECT_FALSE(fs::exists(dir / "report 3.pdf"));
        // Only the second output is committed. The first goes out of scope uncommitted at the end
        // of this block, and the checks after it rely on that.
        auto named = second->commit();
        ASSERT_TRUE(named) << named.error().message;
        EXPECT_EQ(*named, dir / "report 3.pdf");
    }
    // The output never finished leaves nothing behind.
    EXPECT_EQ(read_text(dir / "report 3.pdf"), "second");
    EXPECT_FALSE(fs::exists(dir / "report 4.pdf"));
    // Writing through the dangling link would have created its target. This shows that the link
    // was stepped over and not followed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The three entries are report.pdf, the link and "report 3.pdf". Counting them catches a
    // temporary file whatever its name is.
    EXPECT_EQ(entries, 3u);

    auto stem = files::write_output(new_output_path(dir / "a.b.pdf", "a.b searchable", dir / "out", "pdf"), files::OutputMode::numbered, "x");
    ASSERT_FALSE(stem);  // the folder does not exist: the sentence names it, not a file never made
    EXPECT_EQ(stem.error().message, "cannot write into " + (dir / "out").string() + ": No such file or directory");
}

// Separate processes share no memory or lock, so two runs can be kept apart only through the file
// system itself. A check for a free name followed by a later create would let them pick the same
// one.
TEST(PdfToolbox, MergesFromSeparateProcessesNeverShareAName) {
    TempHome home;
    TempDir dir;
    write_text_pdf(dir / "a.pdf", numbered_pages(30));
    write_text_pdf(dir / "b.pdf", numbered_pages(20));
    const auto args = dump(op("merge", {dir / "a.pdf", dir / "b.pdf"}));
    constexpr int kRuns = 3;
    // Sized before the threads start, so each thread writes to its own element and the vector does
    // not move under them. The results are read after all threads have been joined.
    std::vector<ProcessOutput> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] { runs[i] = run_program({(build_dir() / "harlum-call").string(), "pdf_operation", args}); });
    for (auto& t : threads) t.join();
    std::set<std::string> names;
    for (const auto& run : runs) {
        // The answer is the last line, after the merge's progress events.
        std::string_view out = text::trim(run.out);
        // Takes what follows the last newline, or the whole text when there is none. The trim
        // above has to come first, since a final newline would make the last line empty.
        auto answer = parse_json(out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1));
        ASSERT_TRUE(answer && answer->contains("ok")) << run.out << run.err;
        auto file = (*answer)["ok"]["files"][0].get<std::string>();
        names.insert(file);
        // 30 and 20 pages make 50. A smaller number would mean that a run published a file before
        // it was whole, or that two runs wrote to the same one.
        EXPECT_EQ(page_count(file), 50) << file;
    }
    // A shared name would collapse in the set and leave fewer than three. The numbers start at 2
    // because a.pdf is an input, and they must have no gap.
    EXPECT_EQ(names, (std::set<std::string>{(dir / "a 2.pdf").string(), (dir / "a 3.pdf").string(), (dir / "a 4.pdf").string()}));
}

// The steps run in order in one folder and depend on what earlier ones left: the merges number
// their outputs after those already there, and the later counts of entries include them.
TEST(PdfToolbox, OperationsThroughTheDispatcher) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto ten = dir / "ten.pdf";
    write_text_pdf(ten, numbered_pages(10));
    auto comma = dir / "Scan, March.pdf";
    write_text_pdf(comma, numbered_pages(2));

    // The same file may appear twice and counts each time: 10 + 2 + 10 pages make 22 from 3 files.
    // The output is named after the first input. The comma in the second name must not split it
    // into two inputs.
    auto merged = t.call("pdf_operation", op("merge", {ten, comma, ten}));
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(*merged, Json({{"files", {(dir / "ten 2.pdf").string()}}, {"target", "pdf"}, {"note", "22 pages from 3 files"}}));
    EXPECT_EQ(page_count(dir / "ten 2.pdf"), 22);
    // A locked input is left out, said and not counted.
    lock_pdf(comma, dir / "Scan.pdf", "user", "owner");
    auto partly = t.call("pdf_operation", op("merge", {ten, dir / "Scan.pdf", comma}));
    ASSERT_TRUE(partly) << partly.error().message;
    EXPECT_EQ((*partly)["note"], "12 pages from 2 files; skipped Scan.pdf: it is password-protected");
    // One page from each of two files, one file gone: counts agree with their nouns, and a merge
    // left with one file is no merge.
    write_text_pdf(dir / "one.pdf", numbered_pages(1));
    auto pair = t.call("pdf_operation", op("merge", {dir / "one.pdf", dir / "one.pdf"}));
    ASSERT_TRUE(pair) << pair.error().message;
    EXPECT_EQ((*pair)["note"], "2 pages from 2 files");
    // With the missing file left out only one input remains. The two merges above took "ten 2.pdf"
    // and "ten 3.pdf", so "ten 4.pdf" is the name this one would have left behind.
    auto alone = t.call("pdf_operation", op("merge", {ten, dir / "gone5.pdf"}));
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().message,
              "fewer than two of those PDFs can be merged (" + (dir / "gone5.pdf").string() + ": it does not exist)");
    EXPECT_TRUE(alone.error().is(ErrorKind::not_found));
    EXPECT_FALSE(fs::exists(dir / "ten 4.pdf"));

    // Without page numbers a split writes one file for each page, and it makes the folder "parts",
    // which does not exist yet.
    auto each = t.call("pdf_operation", op("split", {comma}, std::nullopt, dir / "parts"));
    ASSERT_TRUE(each) << each.error().message;
    EXPECT_EQ((*each)["files"].size(), 2u);
    EXPECT_EQ((*each)["note"], "2 files");
    // With page numbers the chosen pages go together into one file: 1-3 and 7 make 4 pages.
    auto ranged = t.call("pdf_operation", op("split", {ten}, "1-3,7"));
    ASSERT_TRUE(ranged) << ranged.error().message;
    EXPECT_EQ((*ranged)["files"], Json({(dir / "ten-pages.pdf").string()}));
    EXPECT_EQ(page_count(dir / "ten-pages.pdf"), 4);

    auto keep = t.call("pdf_operation", op("pages", {ten}, "keep:3,1"));
    ASSERT_TRUE(keep) << keep.error().message;
    EXPECT_EQ((*keep)["note"], "2 of 10 pages kept");
    fs::path kept = (*keep)["files"][0].get<std::string>();
    // The pages keep the order in which they were asked for, so page 3 comes first. parse_page_set
    // sorts its result and would put page 1 there.
    EXPECT_NE(page_text(kept, 1).find("Page3marker"), std::string::npos);
    auto turn = t.call("pdf_operation", op("pages", {ten}, "rotate: 90"));
    ASSERT_TRUE(turn) << turn.error().message;
    EXPECT_EQ((*turn)["note"], "10 pages turned");
    // pdfinfo reads the written file independently of the toolbox. The spaces are those of its
    // aligned output and belong to the match.
    EXPECT_NE(run_program({"pdfinfo", (*turn)["files"][0].get<std::string>()}).out.find("Page rot:        90"), std::string::npos);
    // Without a "keep:", "remove:" or "rotate:" prefix the pages listed are removed: 2, 5, 6 and 7
    // go and 6 of 10 stay.
    auto removed = t.call("pdf_operation", op("pages", {ten}, "2, 5-7"));
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ((*removed)["note"], "4 removed, 6 pages left");

    // Nothing removed: no file is left and the message says why.
    auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    // The message quotes the page list without its prefix. The number of entries taken just before
    // this call is compared here and once more after the refusals.
    auto none = t.call("pdf_operation", op("pages", {ten}, "remove:12"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "that document has 10 pages, so '12' matched none of them");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);

    // Requests refused before any helper runs, in the order they are checked.
    struct Refusal {
        Json args;
        std::string error;
    };
    // The first two "bogus" rows fix the order: a missing input is reported before an unknown
    // operation. A new password made of spaces is refused like an empty one. For a signature, an
    // image that does not exist gives the same sentence as none at all.
    const Refusal refusals[] = {
        {op("merge", {}), "nothing to work on"},
        {op("bogus", {dir / "gone.pdf"}), (dir / "gone.pdf").string() + " does not exist"},
        {op("bogus", {ten}), "unknown PDF operation bogus"},
        {op("merge", {ten}), "choose at least two PDFs to merge"},
        {op("pages", {ten}, "rotate:45"), "rotation must be a quarter turn: 90, 180 or 270"},
        {op("pages", {ten}, "rotate:ninety"), "'ninety' is not a rotation; use 90, 180 or 270"},
        {op("pages", {ten}, "0,-3,x"), "no page numbers in '0,-3,x'. Write them like 2, 5-7"},
        {op("protect", {ten}, "   "), "choose a password first: locking a PDF with an empty password would leave it unprotected"},
        {op("unlock", {ten}, ""), "type the password the PDF has now"},
        {op("sign", {ten}), "choose a signature image first"},
        {op("sign", {ten}, (dir / "none.png").string() + "|top-left"), "choose a signature image first"},
    };
    for (const auto& r : refusals) {
        auto answer = t.call("pdf_operation", r.args);
        ASSERT_FALSE(answer) << dump(r.args);
        EXPECT_EQ(answer.error().message, r.error);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);
}

TEST(PdfToolbox, CompressLockSignAndSearch) {
    TempHome home;
    TestApp t;
    TempDir dir;
    write_photo_pdf(dir / "photo.pdf");
    // The level is given in capitals and must still be accepted.
    auto small = t.call("pdf_operation", op("compress", {dir / "photo.pdf"}, "SHARP"));
    ASSERT_TRUE(small) << small.error().message;
    // The sizes depend on how the picture compresses, so only the fixed parts of the sentence are
    // compared.
    EXPECT_NE((*small)["note"].get<std::string>().find("% smaller ("), std::string::npos) << (*small)["note"];
    EXPECT_NE((*small)["note"].get<std::string>().find(" MB \u2192 "), std::string::npos);

    auto doc = dir / "doc.pdf";
    write_text_pdf(doc, numbered_pages(3));
    auto locked = t.call("pdf_operation", op("protect", {doc}, " pass word "));
    ASSERT_TRUE(locked) << locked.error().message;
    EXPECT_EQ((*locked)["note"], "password set");
    fs::path locked_path = (*locked)["files"][0].get<std::string>();
    // qpdf exits with 0 here when the file needs a password to open and with 2 when it is not
    // encrypted at all, which is what the unlocked copy must give below.
    EXPECT_EQ(run_program({"qpdf", "--requires-password", locked_path.string()}).exit_code, 0);
    // The spaces around the password belong to it. If either operation trimmed them, this shorter
    // one would open the file.
    auto wrong = t.call("pdf_operation", op("unlock", {locked_path}, "pass word"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "the current password is wrong");
    auto open = t.call("pdf_operation", op("unlock", {locked_path}, " pass word "));
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_EQ((*open)["note"], "password removed");
    EXPECT_EQ(run_program({"qpdf", "--requires-password", (*open)["files"][0].get<std::string>()}).exit_code, 2);

    // A signature whose path holds "|": the last three fields are corner, width and page.
    auto sig = dir / "my|sig.png";
    write_signature_png(sig, 300, 100);
    // The path itself contains the separator, so the fields have to be counted from the right: an
    // empty page, an empty width, then "top-left", and what remains is the path. With no page
    // given, the signature goes on the last one, page 3.
    auto signed_pdf = t.call("pdf_operation", op("sign", {doc}, sig.string() + "|top-left||"));
    ASSERT_TRUE(signed_pdf) << signed_pdf.error().message;
    EXPECT_EQ((*signed_pdf)["note"], "signed on page 3");
    fs::path signed_path = (*signed_pdf)["files"][0].get<std::string>();
    // Missing text is how the test recognises the signed page: page 2 still has its word and page
    // 3 does not.
    EXPECT_NE(page_text(signed_path, 2).find("Page2marker"), std::string::npos);
    EXPECT_EQ(page_text(signed_path, 3).find("Page3marker"), std::string::npos);
    // The page's choice counts from 1: exactly the chosen page loses its text.
    for (auto [choice, signed_page] : {std::pair{"1", 1}, {"2", 2}, {"3", 3}, {"-1", 3}, {"9", 3}}) {
        // The document has three pages, so -1 and 9 lie outside it, and both fall to the last
        // page.
        auto done = t.call("pdf_operation", op("sign", {doc}, sig.string() + "|bottom-right|0.28|" + choice));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ((*done)["note"], "signed on page " + std::to_string(signed_page)) << choice;
        fs::path out = (*done)["files"][0].get<std::string>();
        // The left side is true when a page has lost its word, and it has to agree with the page
        // being the signed one. A signature on the wrong page or on an additional one therefore
        // fails.
        for (int p = 1; p <= 3; ++p)
            EXPECT_EQ(page_text(out, p).find("Page" + std::to_string(p) + "marker") == std::string::npos, p == signed_page)
                << "choice " << choice << ", page " << p;
    }

    // The page shows its words as a picture, so text found in it afterwards must come from
    // recognition. The dot in "scan.v1" checks that only the last extension is cut from the
    // output's name.
    write_scan_pdf(dir / "scan.v1.pdf", {FixturePage{612, 792, {{"Lantern harbour copper", 72, 100, 24}}}});
    auto searchable = t.call("pdf_operation", op("ocr", {dir / "scan.v1.pdf"}, "en"));
    ASSERT_TRUE(searchable) << searchable.error().message;
    EXPECT_EQ(*searchable, Json({{"files", {(dir / "scan.v1 searchable.pdf").string()}},
                                 {"target", "pdf"},
                                 {"note", "3 words recognised on 1 of 1 page"}}));
    EXPECT_NE(page_text(dir / "scan.v1 searchable.pdf", 1).find("Lantern harbour copper"), std::string::npos);
    auto unknown = t.call("pdf_operation", op("ocr", {dir / "scan.v1.pdf"}, "klingon"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no text recognition data for 'klingon' on this computer");
    // "searchable" is accepted as well as "ocr". A document that already has text on every page is
    // a success with a note, not an error.
    auto again = t.call("pdf_operation", op("searchable", {doc}));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ((*again)["note"], "3 pages already had text; nothing to recognise");
}

TEST(PdfToolbox, PasswordsNeverReachTheCommandLine) {
    // A stand-in trellick beside a copy of harlum-call records what it was given.
    TempHome home;
    TempDir lone;
    fs::copy_file(build_dir() / "harlum-call", lone / "harlum-call");
    // The script writes its arguments one to a line into "args", copies its standard input into
    // "stdin" and prints an answer that reads as success. cat runs until end of file, so
    // harlum-call has to close the pipe or the run would hang.
    write_text(lone / "trellick",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/stdin\"\n"
               "echo '{\"out\":\"x\",\"protected\":true}'\n");
    ::chmod((lone / "trellick").c_str(), 0755);
    // A bare header is enough, since the script does not open the document.
    write_text(lone / "doc.pdf", "%PDF-1.4");
    auto run = run_program({(lone / "harlum-call").string(), "pdf_operation",
                            dump(op("protect", {lone / "doc.pdf"}, "hunter2-secret"))});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("password set"), std::string::npos) << run.out;
    // The arguments must hold the switch that announces the password but not the password itself,
    // which the last check finds on standard input, with nothing added before or after it.
    EXPECT_EQ(read_text(lone / "args").find("hunter2-secret"), std::string::npos);
    EXPECT_NE(read_text(lone / "args").find("--passwords-stdin"), std::string::npos);
    EXPECT_EQ(read_text(lone / "stdin"), R"({"password":"hunter2-secret"})");
}

// A pipe among the inputs: refused at once, or left out of a merge and named; no output name
// stays claimed by a run that wrote nothing.
TEST(PdfToolbox, PipesAreRefusedOrLeftOut) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto fifo = dir / "pipe.pdf";
    // Nothing writes to this pipe. Opening it for reading would block until a writer came, so a
    // command must look at the kind of file first; the 20 second limit on the calls is there for
    // one that hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto ten = dir / "ten.pdf";
    write_text_pdf(ten, numbered_pages(10));
    struct Call {
        std::string command;
        Json args;
    };
    // Different commands and operations have to give the same sentence and the same error kind for
    // the same input.
    const Call refused[] = {
        {"pdf_operation", op("split", {fifo})},
        {"pdf_operation", op("compress", {fifo})},
        {"pdf_operation", op("pages", {fifo}, "1")},
        {"pdf_operation", op("protect", {fifo}, "pw")},
        {"convert_document", Json{{"path", fifo.string()}}},
        {"convert_files", Json{{"inputs", {fifo.string()}}, {"target", "md"}}},
        {"convert_files", Json{{"inputs", {fifo.string()}}, {"target", "png"}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(dump(c.args));
        auto answer = t.call(c.command, c.args, std::chrono::seconds(20));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, fifo.string() + " is not a regular file");
        EXPECT_TRUE(answer.error().is(ErrorKind::not_regular));
    }
    // The two copies of ten.pdf are enough for a merge: 20 pages from 2 files. The name still
    // comes from the first input, although that one was skipped, which is why "pipe 2.pdf" is in
    // the final listing.
    auto merged = t.call("pdf_operation", op("merge", {fifo, ten, ten}), std::chrono::seconds(20));
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ((*merged)["note"], "20 pages from 2 files; skipped pipe.pdf: it is not a regular file");
    // Both inputs are left out here, so nothing can be merged and no further name may appear.
    auto none = t.call("pdf_operation", op("merge", {fifo, fifo}), std::chrono::seconds(20));
    ASSERT_FALSE(none);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pipe.pdf", "ten.pdf", "pipe 2.pdf"}));
}

TEST(PdfToolbox, ADamagedPageTreeReadsTheSameEverywhere) {
    // One /Pages node listing the same page 2,000 times: split wrote a file per entry, compress
    // and the readers found no page at all. A chain of nodes 100,000 deep crashed the helper in most
    // tools ("trellick produced no output: ") and was locked and read by others. Every tool now
    // refuses both with one sentence.
    TempHome home;
    TestApp t;
    TempDir dir;
    std::string kids;
    // Object 3 is the one page of the file. The /Count below also says 2,000, so the count agrees
    // with the list and the repetition is the only damage.
    for (int i = 0; i < 2000; ++i) kids += "3 0 R ";
    std::string stream = "BT /F1 20 Tf 72 700 Td (Hello page) Tj ET";
    auto listed = dir / "listed.pdf";
    write_raw_pdf(listed, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [" + kids + "] /Count 2000 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                           "/Contents 5 0 R >>",
                           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                           "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"});
    auto deep = dir / "deep.pdf";
    write_nested_pages_pdf(deep, 100000);
    auto good = dir / "good.pdf";
    write_text_pdf(good, numbered_pages(2));
    auto sig = dir / "sig.png";
    write_signature_png(sig, 200, 50);
    auto inputs = [](const std::vector<fs::path>& paths) {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p.string());
        return list;
    };
    // Two wordings of one cause: "why" follows "that PDF's page list is damaged: " when an
    // operation refuses, and "left_out" stands after the file's name when a merge skips it.
    struct Damaged {
        fs::path file;
        std::string why, left_out;  // the refusal's ending; why a merge leaves it out
    };
    std::vector<Damaged> damaged{{listed, "it names the same page more than once", "its page list names the same page more than once"},
                                 {deep, "it nests too deep", "its page list nests too deep"}};
    // The name serves twice: it tells write_odd_page_tree which damage to build, and it becomes
    // the name of the file.
    for (const auto& [name, why, left_out] :
         {std::tuple{"count-lies", "its page count is wrong", "its page count is wrong"},
          std::tuple{"page-with-kids", "it lists things that are not pages", "its page list lists things that are not pages"},
          std::tuple{"inline-chain", "it lists things that are not pages", "its page list lists things that are not pages"},
          std::tuple{"not-pages", "it lists things that are not pages", "its page list lists things that are not pages"}}) {
        write_odd_page_tree(dir / (std::string(name) + ".pdf"), name);
        damaged.push_back({dir / (std::string(name) + ".pdf"), why, left_out});
    }
    for (const auto& [bad, why, left_out] : damaged) {
        SCOPED_TRACE(bad.filename().string());
        const std::string sentence = "that PDF's page list is damaged: " + why;
        // Tools that change pages, draw them and read their text must agree on one sentence, so a
        // command with its own idea of the page tree shows up here.
        const std::pair<std::string, Json> calls[] = {
            {"pdf_operation", op("split", {bad})},
            {"pdf_operation", op("pages", {bad}, "rotate:90")},
            {"pdf_operation", op("pages", {bad}, "2-5")},
            {"pdf_operation", op("merge", {bad, bad})},
            {"pdf_operation", op("compress", {bad})},
            {"pdf_operation", op("ocr", {bad})},
            {"pdf_operation", op("protect", {bad}, "secret")},
            {"pdf_operation", op("sign", {bad}, sig.string())},
            {"convert_document", Json{{"path", bad.string()}}},
            {"extract_data", Json{{"inputs", inputs({bad})}, {"mode", "table"}}},
            {"convert_files", Json{{"inputs", inputs({bad})}, {"target", "png"}}},
            {"convert_files", Json{{"inputs", inputs({bad})}, {"target", "md"}}},
        };
        for (const auto& [command, args] : calls) {
            WorkClock work;
            auto answer = t.call(command, args);
            ASSERT_FALSE(answer) << command << " " << dump(args) << ": " << dump(*answer);
            // Merge leaves out what it cannot read; with fewer than two left it says which and why.
            bool merge = args.value("op", "") == "merge";
            // The merge is given the same damaged file twice, so its path and reason appear twice,
            // joined by a semicolon. For the other calls the sentence stands alone.
            EXPECT_EQ(answer.error().message, merge ? "fewer than two of those PDFs can be merged (" + bad.string() + ": " +
                                                          left_out + "; " + bad.string() + ": " + left_out + ")"
                                                    : sentence)
                << command << " " << dump(args);
            EXPECT_TRUE(answer.error().is(ErrorKind::invalid_input)) << command << " " << dump(args);
            // A refusal has to be quick as well as correct: following 100,000 nested nodes or
            // repeating work for each listed page would show here. The limit grows with
            // kInstrumentedSlowdown.
            EXPECT_LT(work.elapsed(), std::chrono::seconds(10) * kInstrumentedSlowdown) << command << " " << dump(args);
        }
        // The preview is of a PDF with no page count to show.
        auto preview = t.call("file_preview", Json{{"paths", {bad.string()}}});
        ASSERT_TRUE(preview) << preview.error().message;
        // The preview is the one command here that does not refuse the file. It succeeds and
        // leaves out "pages", so no wrong number is shown.
        EXPECT_FALSE((*preview)[0].contains("pages")) << dump(*preview);
        auto merged = t.call("pdf_operation", op("merge", {good, bad, good}));
        ASSERT_TRUE(merged) << merged.error().message;
        EXPECT_EQ((*merged)["note"], "4 pages from 2 files; skipped " + bad.filename().string() + ": " + left_out);
        // The merged copy is removed in each round, so the final listing must hold just the eight
        // files the test made itself.
        fs::remove((*merged)["files"][0].get<std::string>());
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"listed.pdf", "deep.pdf", "good.pdf", "sig.png", "count-lies.pdf",
                                                           "page-with-kids.pdf", "inline-chain.pdf", "not-pages.pdf"}));
}

TEST(PdfToolbox, AnInputThatChangesUnderTheRunIsNotASuccess) {
    TempHome home;
    TestApp t;
    TempDir dir;
    // Emptied while its pages are drawn: the pictures made so far go, and the failure says why.
    auto doc = dir / "long.pdf";
    // Forty pages give the thread below time to act before the last one is drawn.
    write_text_pdf(doc, numbered_pages(40));
    auto out = dir / "pictures";
    fs::create_directories(out);
    std::atomic<bool> emptied = false;
    // Polls the output folder from a second thread, because the call below blocks this one. It
    // waits for two pictures so that there is something to clean up when the input is emptied.
    std::jthread truncate([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::error_code ec;
            auto made = std::distance(fs::directory_iterator(out, ec), fs::directory_iterator());
            if (made >= 2) {
                fs::resize_file(doc, 0);
                emptied = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto answer = t.call("convert_files", Json{{"inputs", {doc.string()}}, {"target", "png"}, {"outDir", out.string()}});
    // If the conversion ended before two pictures were seen, the thread would still be polling,
    // and joining it without this request would not return.
    truncate.request_stop();
    truncate.join();
    // Tells a run that was too fast for the thread from a real failure. Without it, a conversion
    // that finished undisturbed would be reported as a missing error.
    ASSERT_TRUE(emptied) << "the pages were drawn before the file could be emptied";
    ASSERT_FALSE(answer) << dump(*answer);
    EXPECT_EQ(answer.error().message,
              doc.string() + " changed while it was being read, so nothing was made from it; try again once it is complete");
    EXPECT_TRUE(fs::is_empty(out));

    // The rule itself, for every kind of change: a file replaced by one of the same size, cut
    // short, grown or removed; one left alone passes and keeps what was made.
    auto input = dir / "in.pdf";
    auto made = dir / "made.png";
    struct Change {
        std::string name;
        std::function<void()> apply;
        std::optional<ErrorKind> kind;  // none: unchanged
    };
    // Reading the input must not count as a change. The lengths go from 10 bytes to 4 or to 20,
    // and a file that is gone has its own error kind.
    const Change changes[] = {
        {"untouched", [] {}, std::nullopt},
        {"read only", [&] { (void)read_text(input); }, std::nullopt},
        {"replaced", [&] {
             // The replacement has the same size and the same bytes, so neither can give it away.
             // The rename puts a different file under the old name, and that is what must be
             // noticed.
             write_text(dir / "other", "0123456789");
             fs::rename(dir / "other", input);
         }, ErrorKind::failed},
        {"cut short", [&] { fs::resize_file(input, 4); }, ErrorKind::failed},
        {"grown", [&] { fs::resize_file(input, 20); }, ErrorKind::failed},
        {"removed", [&] { fs::remove(input); }, ErrorKind::not_found},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Both files are written afresh each round, since the round before may have replaced or
        // removed them. This has to happen before the watch is made, or it would itself count as a
        // change.
        write_text(input, "0123456789");
        write_text(made, "picture");
        // The watch must exist before the change is applied, because it compares against the state
        // it saw first. A path that was missing then and is missing still is not a change, so
        // never-there.pdf must not fail the untouched case.
        InputWatch watch(std::vector<fs::path>{dir / "never-there.pdf", input});
        change.apply();
        auto result = watch.unchanged({made.string()});
        EXPECT_EQ(result.has_value(), !change.kind);
        if (change.kind) {
            // error() may be called only on a result that failed, hence the condition around this
            // line.
            EXPECT_EQ(result.error().kind, *change.kind);
        }
        // On a change the watch deletes the outputs it was given; without one they stay.
        EXPECT_EQ(fs::exists(made), !change.kind);
    }
}

TEST(PdfToolbox, AJobStoppedHalfWayLeavesNothing) {
    // harlum-call told to stop while a long page edit runs: the helper goes at once, and neither
    // the claimed name nor the helper's scratch file beside it stays.
    TempHome home;
    TempDir dir;
    auto doc = dir / "long.pdf";
    // The empty second entry holds the place of the page tree node, which can be written only once
    // the numbers of its pages are known.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < 4000; ++i) {
        // Objects are numbered from 1 in the order of the vector, so the next one to be added is
        // size() + 1: the first page is object 3 and the last is 4002. The reference has to be
        // formed before the push_back.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 4000 >>";
    write_raw_pdf(doc, objects);
    ProcessOptions options;
    options.argv = {(build_dir() / "harlum-call").string(), "pdf_operation", dump(op("pages", {doc}, "rotate:90"))};
    auto call = Process::spawn(options);
    ASSERT_TRUE(call) << call.error().message;
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the first progress event, so that the signal arrives while the edit is running and
    // not before the helper has started. The output is collected in one string because a word may
    // be split between two events. If the program ends first, the test fails instead of passing
    // for the wrong reason.
    while (out.find("document-progress") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto event = (*call)->next_event(std::chrono::milliseconds(200));
        if (!event) continue;
        if (event->kind == ProcessEvent::Kind::Stdout) out += event->data;
        ASSERT_NE(event->kind, ProcessEvent::Kind::Terminated) << out;
    }
    ASSERT_NE(out.find("document-progress"), std::string::npos) << out;
    (*call)->kill(SIGTERM);
    EXPECT_TRUE((*call)->wait(std::chrono::seconds(10))) << "harlum-call did not stop";
    // pgrep exits with 1 when no process matches. The document's path in the pattern limits the
    // search to the helper of this run.
    EXPECT_EQ(run_program({"pgrep", "-f", "trellick-pdf pdf-pages " + doc.string()}).exit_code, 1) << "the helper is still running";
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"long.pdf"}));
}

TEST(PdfToolbox, PagesInheritFromTheTreeTheyAreListedIn) {
    // 2,000 pages whose /Parent leads into a chain of 200,000 nodes outside the tree: each page's
    // box was looked for along that chain, minutes for every tool (the preview gave up after its
    // minute, a conversion sat at its first page), and found a box poppler does not draw in.
    TempHome home;
    TestApp t;
    TempDir dir;
    auto chain = dir / "chain.pdf";
    write_odd_page_tree(chain, "parent-chain");
    auto sig = dir / "sig.png";
    write_signature_png(sig, 200, 50);
    // The answers are checked by position below, so the order of these calls must not change
    // without the indexes.
    const std::pair<std::string, Json> calls[] = {
        {"file_preview", Json{{"paths", {chain.string()}}}},
        {"convert_document", Json{{"path", chain.string()}}},
        {"pdf_operation", op("pages", {chain}, "keep:2-4")},
        {"pdf_operation", op("split", {chain}, "1,2000", dir / "parts")},
        {"pdf_operation", op("sign", {chain}, sig.string())},
        {"pdf_operation", op("protect", {chain}, "secret")},
    };
    std::vector<Json> answers;
    for (const auto& [command, args] : calls) {
        WorkClock work;
        // The call may take four minutes, well above the limit on work checked below, so a slow
        // tool is reported with its time and not just cut off.
        auto answer = t.call(command, args, std::chrono::seconds(240));
        ASSERT_TRUE(answer) << command << " " << dump(args) << ": " << answer.error().message;
        // Seconds of work each; minutes before.
        EXPECT_LT(work.elapsed(), std::chrono::seconds(60) * kInstrumentedSlowdown) << command << " " << dump(args);
        answers.push_back(*answer);
    }
    // A count of 2,000 and a width of 612 show that the pages and their box come from the tree
    // that lists them, not from the chain.
    EXPECT_EQ(answers[0][0]["pages"], 2000) << dump(answers[0]);
    EXPECT_EQ(answers[0][0]["width"], 612) << dump(answers[0]);
    EXPECT_EQ(answers[1]["pages"], 2000) << dump(answers[1]).substr(0, 400);
    EXPECT_EQ(answers[2]["note"], "3 of 2,000 pages kept");
    EXPECT_EQ(answers[3]["note"], "1 file");  // pages 1 and 2,000 together
    EXPECT_EQ(answers[4]["note"], "signed on page 2000");
    EXPECT_EQ(answers[5]["note"], "password set");
    // What is written names the real parents: qpdf reads the copy without the chain.
    auto kept = answers[2]["files"][0].get<std::string>();
    EXPECT_EQ(page_count(kept), 3);
    // Three pages need very little room. Had the copy taken the 200,000 chained nodes along, it
    // would be far larger than this limit.
    EXPECT_LT(fs::file_size(kept), 100'000u);
}
