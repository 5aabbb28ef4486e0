// Pipes given as inputs: every subcommand that reads a file refuses one at once instead of
// waiting for a writer that never comes, and lists of inputs leave it out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

// Runs the helper on a named pipe in three ways: as the one input of each subcommand, where it
// must fail quickly with a fixed message and kind; beside two links that point at each other; and
// within a list, where the run must succeed and report the pipe as skipped. The readable PDF and
// pictures made along the way serve as the good inputs.
TEST(TrellickInputs, APipeIsRefusedAtOnce) {
    TempDir dir;
    auto fifo = (dir / "pipe.pdf").string();
    // Opening a pipe to read blocks until something opens it to write, and nothing in this test
    // does, so a subcommand that simply opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pdf = (dir / "one.pdf").string();
    FixturePage page;
    page.texts.push_back(PlacedText{"Hello"});
    write_text_pdf(pdf, {page});
    auto png = (dir / "sig.png").string();
    write_signature_png(png, 20, 10);
    auto out = [&](const char* name) { return (dir / name).string(); };
    // The first string of each run is the subcommand, which also labels its failures. The other
    // arguments are filled in so that the pipe is what gets refused: pdf-sign has a real PDF and
    // takes the pipe as its signature, while text-to-pdf and tts get it through --file.
    const std::vector<std::vector<std::string>> runs = {
        {"pdf-text", fifo},
        {"pdf-words", fifo},
        {"pdf-render", fifo, "--out", out("r.png")},
        {"pdf-compress", fifo, "--out", out("c.pdf")},
        {"pdf-split", fifo, "--out-dir", dir.path().string()},
        {"pdf-pages", fifo, "--out", out("p.pdf"), "--remove", "1"},
        {"pdf-protect", fifo, "--out", out("l.pdf"), "--password", "pw"},
        {"pdf-ocr", fifo, "--out", out("o.pdf")},
        {"pdf-to-images", fifo, "--out-dir", dir.path().string()},
        {"convert-image", fifo, "--out", out("i.jpg")},
        {"ocr", fifo},
        {"text-to-pdf", "--file", fifo, "--out", out("t.pdf")},
        {"pdf-sign", pdf, "--signature", fifo, "--out", out("s.pdf")},
        {"tts", "--file", fifo, "--out", out("s.wav")},
        {"stt", fifo},
        {"extract-audio", fifo, "--out", out("a.m4a")},
        {"convert-media", fifo, "--out", out("m.mp4")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        auto start = std::chrono::steady_clock::now();
        auto run = run_trellick(args);
        // The message alone would not show a refusal that came only after a long wait, so the time
        // is checked as well.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.last.value("error", ""), fifo + " is not a regular file");
        EXPECT_EQ(run.last.value("kind", ""), "not_regular");
    }

    // Links in a circle are named as such.
    auto loop = (dir / "loop.wav").string();
    // Link targets are relative to the folder of the link, so loop.wav and loop2.wav lead to each
    // other and never to a file. The first link can be made before its target exists.
    std::filesystem::create_symlink("loop2.wav", loop);
    std::filesystem::create_symlink("loop.wav", dir / "loop2.wav");
    for (const char* subcommand : {"stt", "extract-audio"}) {
        auto run = run_trellick({subcommand, loop, "--out", out("l.m4a")});
        EXPECT_EQ(run.last.value("error", ""), loop + " is a link loop") << subcommand;
        EXPECT_EQ(run.last.value("kind", ""), "not_regular") << subcommand;
    }

    // Lists of inputs go on without it and say why it was left out.
    auto pic = (dir / "pic.png").string();
    write_signature_png(pic, 30, 20);
    struct Listed {
        std::string subcommand, good;
    };
    // (A merge needs two readable PDFs besides the pipe.)
    for (const auto& [subcommand, good] : {Listed{"pdf-merge", pdf + "," + pdf}, Listed{"images-to-pdf", pic}}) {
        SCOPED_TRACE(subcommand);
        auto merged = out("merged.pdf");
        // The pipe stands first in the list, so the run has to get past it to reach the good
        // inputs.
        auto run = run_trellick({subcommand, "--inputs", fifo + "," + good, "--out", merged});
        // Stops here unless the answer is an object, since the checks below read members from it.
        ASSERT_TRUE(run.last.is_object()) << run.out << run.err;
        // The merge is given the same one-page PDF twice and must count both, which makes 2 pages;
        // the single picture makes 1.
        EXPECT_EQ(run.last.value("pages", 0), subcommand == "pdf-merge" ? 2 : 1) << run.out;
        ASSERT_TRUE(run.last.contains("skipped")) << run.out;
        EXPECT_EQ(run.last["skipped"][0].value("path", ""), fifo);
        EXPECT_EQ(run.last["skipped"][0].value("reason", ""), "it is not a regular file");
    }
}
