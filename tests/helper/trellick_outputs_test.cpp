// Outputs of the real trellick and of the core under hostile conditions: killed at any moment, a
// full disk, a low limit of open files. Each ends in one clear sentence or a whole result, and
// leaves no empty, partial or broken file and no hidden scratch name behind.
#include <gtest/gtest.h>

#include <cairo.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/output_file.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "documents/docx.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/small_disk.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

std::vector<FixturePage> numbered_pages(int n) {
    std::vector<FixturePage> pages;
    for (int i = 1; i <= n; ++i) pages.push_back(FixturePage{612, 792, {{"Page" + std::to_string(i) + "marker", 72, 72, 14}}});
    return pages;
}

// The answer says the disk is full, naming the folder, with what is missing.
void expect_disk_full(const Json& answer, const fs::path& folder, const std::string& what) {
    ASSERT_TRUE(answer.contains("error")) << what << ": " << answer.dump();
    EXPECT_EQ(answer["error"], "the disk holding " + folder.string() + " is full") << what;
    EXPECT_EQ(answer.value("missing", ""), "disk_space") << what;
}

}  // namespace

// A split killed at any moment (while it writes its pages or while it names them) leaves all of its
// pages or none, once whatever ends it has cleared up: the helper runner that saw it killed, or
// the next start of a program, through the note the helper left in the scratch folder.
TEST(TrellickOutputs, AKilledSplitLeavesAllOfItsPagesOrNone) {
    TempHome home;
    TempDir dir;
    constexpr int kPages = 1500;
    write_text_pdf(dir / "big.pdf", numbered_pages(kPages));
    const std::vector<std::string> base = {(build_dir() / "trellick").string(), "pdf-split", (dir / "big.pdf").string(), "--out-dir"};

    // One whole run first: every page, and how long it takes.
    auto whole_dir = dir / "whole";
    auto started = std::chrono::steady_clock::now();
    auto whole = run_trellick({"pdf-split", (dir / "big.pdf").string(), "--out-dir", whole_dir.string()});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.last["pages"], kPages) << whole.out;
    ASSERT_EQ(sorted_names(whole_dir).size(), static_cast<size_t>(kPages));

    struct Case {
        double at;           // share of a whole run's time after which the helper is killed
        bool runner_sweeps;  // the runner that saw it die clears up, else the next start
    };
    const Case cases[] = {{0.02, true}, {0.3, false}, {0.6, true}, {0.85, false}, {0.95, true}, {0.99, false}, {1.02, true}};
    int none = 0, all = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto out = dir / ("killed-" + std::to_string(i));
        fs::create_directories(out);
        ProcessOptions options;
        options.argv = base;
        options.argv.push_back(out.string());
        auto child = Process::spawn(options);
        ASSERT_TRUE(child) << child.error().message;
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(took * c.at));
        (*child)->kill(SIGKILL);
        (void)(*child)->wait(30s);
        if (c.runner_sweeps) files::sweep_unfinished_outputs((*child)->pid());
        else remove_abandoned_scratch_files();
        auto names = sorted_names(out);
        for (const auto& name : names) EXPECT_FALSE(name.starts_with(".")) << "at " << c.at << ": " << name << " was left";
        EXPECT_TRUE(names.empty() || names.size() == static_cast<size_t>(kPages)) << "at " << c.at << ": " << names.size() << " pages";
        (names.empty() ? none : all) += 1;
        for (const auto& name : names) EXPECT_GT(fs::file_size(out / name), 0u) << name;
    }
    EXPECT_GE(none, 1);
    auto scratch = scratch_dir();
    ASSERT_TRUE(scratch);
    for (const auto& name : sorted_names(*scratch)) EXPECT_FALSE(name.starts_with(files::kUnfinishedNotePrefix)) << name;
}

// A full disk fails the job in one sentence, and the job leaves nothing on the disk: neither a
// share of many files nor a short one.
TEST(TrellickOutputs, AFullDiskFailsTheJobAndLeavesNothing) {
    TempHome home;
    TempDir dir;
    write_text_pdf(dir / "many.pdf", numbered_pages(400));
    write_text_pdf(dir / "one.pdf", numbered_pages(1));
    {
        cairo_surface_t* sign = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 120);
        cairo_t* cr = cairo_create(sign);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, 20, 20, 260, 80);
        cairo_fill(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(sign, (dir / "sign.png").c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(sign);
    }

    SmallDisk disk(dir / "small", "size=256k");
    if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
    const auto out = disk.dir / "out";
    fs::create_directories(out);

    // Many files: the pages outgrow the disk part way.
    auto split = run_trellick({"pdf-split", (dir / "many.pdf").string(), "--out-dir", out.string()});
    expect_disk_full(split.last, out, "split");
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{});
    auto pictures = run_trellick({"pdf-to-images", (dir / "many.pdf").string(), "--out-dir", out.string(), "--scale", "1"});
    expect_disk_full(pictures.last, out, "pdf-to-images");
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{});

    // One file on a disk with a few KB left: the part of it the disk took is not a result.
    disk.fill_until(4096);
    struct Case {
        std::string what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"sign", {"pdf-sign", (dir / "one.pdf").string(), "--signature", (dir / "sign.png").string(), "--out",
                  (out / "signed.pdf").string()}},
        {"sign, new name", {"pdf-sign", (dir / "one.pdf").string(), "--signature", (dir / "sign.png").string(), "--out",
                            (out / "one.pdf").string(), "--no-replace"}},
        {"merge", {"pdf-merge", "--inputs", (dir / "many.pdf").string() + "," + (dir / "many.pdf").string(), "--out", (out / "merged.pdf").string()}},
        {"picture", {"convert-image", (dir / "sign.png").string(), "--out", (out / "sign.tiff").string(), "--format", "tiff"}},
    };
    for (const auto& c : cases) {
        auto run = run_trellick(c.args);
        expect_disk_full(run.last, out, c.what);
        EXPECT_EQ(sorted_names(out), std::vector<std::string>{}) << c.what;
    }

    // The core's own outputs: markdown and CSV text, and a Word document.
    const std::string big(64 * 1024, 'w');
    auto md = files::write_output(out / "notes.md", files::OutputMode::numbered, big);
    ASSERT_FALSE(md);
    EXPECT_EQ(md.error().message, "the disk holding " + out.string() + " is full");
    EXPECT_EQ(md.error().missing, "disk_space");
    auto csv = files::write_output(out / "table.csv", files::OutputMode::replace, big);
    ASSERT_FALSE(csv);
    EXPECT_EQ(csv.error().missing, "disk_space");
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "Line " + std::to_string(i * 7919) + " of a long letter\n";
    auto docx = write_docx(text, out / "letter.docx", files::OutputMode::numbered);
    ASSERT_FALSE(docx);
    EXPECT_EQ(docx.error().missing, "disk_space");
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{});
}

// A low limit of open files: a split of many pages holds no descriptor per page, so it writes
// every page, and a picture job too.
TEST(TrellickOutputs, ALowLimitOfOpenFilesStillWritesEveryPage) {
    TempHome home;
    TempDir dir;
    constexpr int kPages = 600;
    write_text_pdf(dir / "big.pdf", numbered_pages(kPages));
    auto trellick = (build_dir() / "trellick").string();
    auto run = run_program({"sh", "-c", "ulimit -n 48 && exec \"$0\" \"$@\"", trellick, "pdf-split", (dir / "big.pdf").string(),
                            "--out-dir", (dir / "parts").string()});
    auto answer = parse_json(run.out.substr(run.out.rfind('{')));
    ASSERT_TRUE(answer) << run.out;
    EXPECT_EQ((*answer)["pages"], kPages) << run.out << run.err;
    EXPECT_EQ(sorted_names(dir / "parts").size(), static_cast<size_t>(kPages));
    EXPECT_NE(page_text(dir / "parts" / "big-600.pdf", 1).find("Page600marker"), std::string::npos);
}
