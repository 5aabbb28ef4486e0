// Small files that declare or pile up far more work than they hold: each is answered within a
// minute with its result or with one sentence, never held for minutes or gigabytes, and every
// failure exits non-zero.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/instrumented.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(TrellickHostileInputs, EachIsAnsweredInTimeWithItsResultOrOneSentence) {
    TempDir dir;
    // One letter under two million combining accents (4 MB): the shaper looked back over the
    // whole run for each accent, two minutes of typesetting.
    write_text(dir / "accents.txt", "a" + [] {
        std::string accents;
        for (int i = 0; i < 2'000'000; ++i) accents += "\u0301";
        return accents;
    }());
    // 30,000 words drawn over one another on one line: the word layout compared each with the
    // others, past its ten seconds.
    write_overlapping_words_pdf(dir / "overlap.pdf", 30'000);
    // 60,000 words drawn back and forth along one line: the word layout filed each into its line
    // from the line's start, refused after ten seconds where the text took half a second.
    write_back_and_forth_words_pdf(dir / "back-and-forth.pdf", 60'000);
    // 30,000 one-letter words half a point high, each a twentieth of a point after the one
    // before, running on past the page's edge; and as many a line each, a thirtieth of a point
    // apart, down the page and past its foot. The word layout compared each with the others near
    // it, seconds where the text took a tenth of one.
    write_stepped_words_pdf(dir / "run-on.pdf", 30'000, 0.5, 0.05, 0);
    write_stepped_words_pdf(dir / "down.pdf", 30'000, 0.5, 0, -0.03);
    // A picture written in place that declares 30,000 × 30,000 pixels in a file of 500 bytes.
    write_inline_picture_pdf(dir / "inline.pdf", 30'000, 30'000);
    // Twenty frames of 8,000 × 8,000 pixels in an animated PNG of a few megabytes.
    auto frames = run_program({"/usr/bin/python3", (fs::path(HARLUM_SOURCE_DIR) / "tests/support/big_frames.py").string(),
                               (dir / "frames.png").string(), "8000", "20"});
    ASSERT_EQ(frames.exit_code, 0) << frames.err;

    struct Case {
        std::vector<std::string> args;
        std::string error;  // the sentence, or empty for a whole result
        const char* member; // what a whole result holds
        double seconds = 60;  // of processor time
    };
    const Case cases[] = {
        {{"text-to-pdf", "--file", (dir / "accents.txt").string(), "--out", (dir / "accents.pdf").string()}, "", "pages"},
        {{"pdf-words", (dir / "overlap.pdf").string()}, "", "pages"},
        {{"pdf-text", (dir / "overlap.pdf").string()}, "", "pages"},
        {{"pdf-words", (dir / "back-and-forth.pdf").string()}, "", "pages", 5},
        {{"pdf-text", (dir / "back-and-forth.pdf").string()}, "", "pages", 5},
        {{"pdf-words", (dir / "run-on.pdf").string()}, "", "pages", 2},
        {{"pdf-text", (dir / "run-on.pdf").string()}, "", "pages", 2},
        {{"pdf-words", (dir / "down.pdf").string()}, "", "pages", 2},
        {{"pdf-text", (dir / "down.pdf").string()}, "", "pages", 2},
        {{"file-info", (dir / "overlap.pdf").string()}, "", "hasText", 5},
        {{"pdf-ocr", (dir / "overlap.pdf").string(), "--out", (dir / "overlap-searchable.pdf").string()}, "", "out", 5},
        {{"pdf-text", (dir / "inline.pdf").string()}, "", "pages"},
        {{"pdf-render", (dir / "inline.pdf").string(), "--out", (dir / "inline.png").string()},
         "page 1 holds a picture of 900 million pixels, more than a picture may have (250 million)", nullptr},
        {{"pdf-to-images", (dir / "inline.pdf").string(), "--out-dir", (dir / "pages").string()},
         "page 1 holds a picture of 900 million pixels, more than a picture may have (250 million)", nullptr},
        {{"convert-media", (dir / "frames.png").string(), "--out", (dir / "frames.mp4").string()},
         "that video's pictures are 8000 × 8000 pixels, larger than a video may have (8K, about 36 million pixels)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        WorkClock work;
        auto run = run_trellick(c.args);
        EXPECT_LT(work.elapsed().count(), c.seconds * kInstrumentedSlowdown);
        ASSERT_TRUE(run.last.is_object()) << run.out.substr(0, 300) << run.err;
        if (c.error.empty()) {
            EXPECT_FALSE(run.last.contains("error")) << run.out.substr(0, 300);
            EXPECT_TRUE(run.last.contains(c.member)) << run.out.substr(0, 300);
            EXPECT_EQ(run.exit_code, 0);
        } else {
            EXPECT_EQ(run.last.value("error", ""), c.error);
            EXPECT_EQ(run.last.value("kind", ""), "too_large");
            EXPECT_EQ(run.exit_code, 1);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "frames.mp4"));
    // The searchable copy cannot draw that page either: it names it instead of passing it by.
    auto searchable = run_trellick({"pdf-ocr", (dir / "inline.pdf").string(), "--out", (dir / "searchable.pdf").string()});
    ASSERT_TRUE(searchable.last.contains("unreadPages")) << searchable.out.substr(0, 300);
    EXPECT_EQ(searchable.last["unreadPages"], Json::array({1}));
    EXPECT_EQ(searchable.last["unreadReasons"][0],
              "page 1 holds a picture of 900 million pixels, more than a picture may have (250 million)");
    // The overlapping words are still read, as words of the line.
    auto words = run_trellick({"pdf-words", (dir / "overlap.pdf").string()});
    ASSERT_TRUE(words.last.contains("pages")) << words.out.substr(0, 300);
    EXPECT_GT(words.last["pages"][0]["words"].size(), 0u);
    // Those drawn back and forth are every one read, in the order they are drawn.
    auto drawn = run_trellick({"pdf-words", (dir / "back-and-forth.pdf").string()});
    ASSERT_TRUE(drawn.last.contains("pages")) << drawn.out.substr(0, 300);
    const auto& line = drawn.last["pages"][0]["words"];
    ASSERT_EQ(line.size(), 60'000u);
    EXPECT_EQ(line[0][0], "word");
    EXPECT_LT(line[0][1].get<double>(), 0.1);
    EXPECT_GT(line[1][1].get<double>(), 0.45);
    EXPECT_LT(line[2][1].get<double>(), 0.1);
    // Those running on and down are read up to the page's edge and foot, each as a word.
    for (const auto& [name, on_page] : {std::pair{"run-on.pdf", 12'000u}, std::pair{"down.pdf", 25'000u}}) {
        SCOPED_TRACE(name);
        auto crowded = run_trellick({"pdf-words", (dir / name).string()});
        ASSERT_TRUE(crowded.last.contains("pages")) << crowded.out.substr(0, 300);
        const auto& read = crowded.last["pages"][0]["words"];
        EXPECT_GT(read.size(), on_page);
        EXPECT_LT(read.size(), 30'000u);
        EXPECT_TRUE(std::ranges::all_of(read, [](const Json& w) { return w[0] == "w"; }));
    }
}

TEST(TrellickHostileInputs, EveryFailureExitsNonZero) {
    TempDir dir;
    auto empty = (dir / "empty.pdf").string();
    write_raw_pdf(empty, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    auto sig = (dir / "sig.png").string();
    write_signature_png(sig, 40, 10);
    auto fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"pdf-split", empty, "--out-dir", dir.path().string()},
        {"pdf-pages", empty, "--out", (dir / "p.pdf").string(), "--keep", "1"},
        {"pdf-compress", empty, "--out", (dir / "c.pdf").string()},
        {"pdf-sign", empty, "--signature", sig, "--out", (dir / "s.pdf").string()},
        {"file-info", fifo},
        {"convert-media", empty, "--out", (dir / "m.mp4").string()},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        auto run = run_trellick(args);
        EXPECT_TRUE(run.last.contains("error")) << run.out;
        EXPECT_EQ(run.exit_code, 1) << run.out;
    }
    auto described = run_trellick({"file-info", empty});
    EXPECT_FALSE(described.last.contains("error")) << described.out;
    EXPECT_EQ(described.exit_code, 0);
}
