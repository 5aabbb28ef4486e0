// File conversion, previews, text recognition and cut-outs through the real dispatcher, the real
// trellick and real files.
#include <gtest/gtest.h>

#include <regex>

#include "app/vault.hpp"
#include "base/temp_files.hpp"
#include "office_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// A fatal gtest assertion returns from the function it stands in, so a failure here ends this
// helper and not the test, which goes on with its input file missing; later failures may just
// follow from the first.
void run_ok(const std::vector<std::string>& argv) {
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << argv[0] << ": " << run.err;
}

// Json::array() is spelled out so that an empty input list is sent as [] and not as null, which is
// what the row without inputs sends. outDir is left out; the vault test adds it to the result.
Json convert(const std::vector<fs::path>& inputs, const std::string& target) {
    Json args{{"inputs", Json::array()}, {"target", target}};
    for (const auto& i : inputs) args["inputs"].push_back(i.string());
    return args;
}

}  // namespace

TEST(Convert, EveryRowOfTheTable) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto scan = dir / "Scan, March.png";
    auto second = dir / "b.png";
    run_ok({"convert", "-size", "300x200", "gradient:red-blue", scan.string()});
    run_ok({"convert", "-size", "200x300", "xc:green", second.string()});
    auto photo = dir / "photo.raw.jpg";
    // Large, noisy and of high quality, so that the file passes 1 MB: the note pattern of the web
    // row wants MB before the arrow and KB after it.
    run_ok({"convert", "-size", "2400x1600", "plasma:", "-quality", "98", photo.string()});
    auto pdf = dir / "letter.pdf";
    write_text_pdf(pdf, {FixturePage{612, 792, {{"one"}}}, FixturePage{612, 792, {{"two"}}}});
    auto speech = dir / "speech.mp3";
    run_ok({"flite", "-t", "hello world this is a test of the converter", "-o", (dir / "speech.wav").string()});
    run_ok({"ffmpeg", "-v", "error", "-y", "-i", (dir / "speech.wav").string(), speech.string()});
    write_text(dir / "notes.txt", "A short note.\nSecond line.\n");
    write_text(dir / "page.html", "<html><body><p>Opening hours</p></body></html>");
    // Everything inside <noscript>, as on pages drawn by scripts.
    write_text(dir / "app.html", "<html><head><title>App</title></head><body><noscript><p>Enable scripts to read "
                                 "the menu</p></noscript><div id=\"root\"></div><script>draw()</script></body></html>");
    write_text(dir / "plain", "no extension");
    write_text(dir / "song.flac", "not really");
    write_text(dir / "fake.png", "not a picture");

    // The note is compared in two ways. For an expected failure it must equal the error text
    // letter for letter; otherwise it is a regular expression that has to match the whole note, so
    // a literal dot is escaped there and not in an error text.
    struct Case {
        std::vector<fs::path> inputs;
        std::string target;
        std::vector<fs::path> files;  // expected outputs; empty for a failure
        std::string note;             // a pattern of the note, or the error text
    };
    // The rows run in order in one folder and build on each other, so moving or removing one
    // changes the names others expect. b.png gives b.jpg first and "b 2.jpg" the second time;
    // letter.docx, written by one row, is the input of a later pdf row, whose output is "letter
    // 2.pdf" because letter.pdf is the fixture; the second scan PDF becomes "Scan, March 2.pdf".
    const Case cases[] = {
        {{scan, second}, "pdf", {dir / "Scan, March.pdf"}, R"(2 images into one PDF)"},
        {{photo}, "web", {dir / "photo.raw web.jpg"}, R"(1 image, \d+\.\d MB → \d+ KB, [1-9]\d*% smaller)"},
        {{pdf}, "small", {}, "only images can be shrunk"},
        {{second}, "JPG", {dir / "b.jpg"}, R"(1 image converted)"},
        {{second}, "jpg", {dir / "b 2.jpg"}, R"(1 image converted)"},
        {{pdf}, "png", {dir / "letter-001.png", dir / "letter-002.png"}, R"(2 pages rendered)"},
        {{dir / "speech.wav"}, "m4a", {dir / "speech.m4a"}, R"(\d+ KB written)"},
        {{speech}, "md", {dir / "speech.md"}, R"(\d+ words transcribed)"},
        {{pdf}, "md", {dir / "letter.md"}, R"(2 pages read)"},
        {{pdf}, "TXT", {dir / "letter.txt"}, R"(2 pages read)"},
        {{scan}, "md", {dir / "Scan, March.md"}, R"(1 page read)"},
        {{dir / "page.html"}, "md", {dir / "page.md"}, R"(1 page read)"},
        {{dir / "app.html"}, "md", {}, "No text was found in this web page."},
        {{dir / "app.html"}, "docx", {}, "No text was found in this web page."},
        {{pdf}, "docx", {dir / "letter.docx"}, "text and headings kept; images are not carried over"},
        {{dir / "notes.txt"}, "docx", {dir / "notes.docx"}, "text and headings kept; images are not carried over"},
        {{dir / "notes.txt"}, "pdf", {dir / "notes.pdf"}, R"(1 page)"},
        {{dir / "letter.docx"}, "pdf", {dir / "letter 2.pdf"}, R"(1 page)"},
        {{dir / "song.flac"}, "pdf", {}, "'flac' files are not supported yet"},
        {{dir / "song.flac"}, "docx", {}, "'flac' files are not supported yet"},
        {{dir / "plain"}, "md", {}, " files cannot be turned into md on this computer yet"},
        {{}, "pdf", {}, "nothing to convert"},
        {{dir / "gone.png"}, "pdf", {}, (dir / "gone.png").string() + " does not exist"},
        // Unreadable pictures: left out of a PDF with a word, named when converted alone.
        {{scan, dir / "fake.png", second}, "pdf", {dir / "Scan, March 2.pdf"},
         R"(2 images into one PDF; skipped fake\.png: it could not be read as a picture)"},
        {{dir / "fake.png"}, "jpg", {}, "could not convert fake.png: that file could not be read as an image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + (c.inputs.empty() ? "" : c.inputs[0].filename().string()));
        auto r = t.call("convert_files", convert(c.inputs, c.target), std::chrono::seconds(120));
        if (c.files.empty()) {
            ASSERT_FALSE(r) << r->dump();
            EXPECT_EQ(r.error().message, c.note);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        std::vector<std::string> files = (*r)["files"];
        ASSERT_EQ(files.size(), c.files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i], c.files[i].string());
            EXPECT_GT(fs::file_size(files[i]), 0u);
        }
        // The answer gives the target in lower case whatever the caller wrote: "JPG" comes back as
        // "jpg" and "TXT" as "txt".
        EXPECT_EQ((*r)["target"], [&] {
            std::string lower = c.target;
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
            return lower;
        }());
        // The whole note has to match, so an added tail fails. In the web row [1-9] refuses a note
        // of "0% smaller".
        EXPECT_TRUE(std::regex_match((*r)["note"].get<std::string>(), std::regex(c.note))) << (*r)["note"];
    }
    EXPECT_EQ(page_count(dir / "Scan, March.pdf"), 2);
    // rfind with position 0 can match at the start alone, so this is a prefix test: the heading is
    // fixed while the recognised words are left open.
    EXPECT_EQ(read_text(dir / "speech.md").rfind("# Transcript \u00b7 speech\n\n", 0), 0u);
    // The scanned letter's words were recognised on the way to markdown, to DOCX and back to PDF.
    EXPECT_EQ(read_text(dir / "letter.md"), "# letter\n\none\n\n<!-- page 1 -->\n\ntwo\n\n<!-- page 2 -->\n");
    EXPECT_EQ(read_text(dir / "letter.txt"), read_text(dir / "letter.md"));
    EXPECT_FALSE(fs::exists(dir / "app.md")) << "no empty file passes for a converted page";
    auto opened = t.call("convert_document", {{"path", (dir / "app.html").string()}});
    ASSERT_FALSE(opened) << opened->dump();
    EXPECT_TRUE(opened.error().is(ErrorKind::not_found));
    // The word stood on page 2 of letter.pdf and is looked for on page 1 here: by way of DOCX the
    // two pages flow into the single page that the row's note reports.
    EXPECT_NE(page_text(dir / "letter 2.pdf", 1).find("two"), std::string::npos);
    EXPECT_EQ(run_program({"identify", "-format", "%w", (dir / "photo.raw web.jpg").string()}).out, "1600");

    EXPECT_EQ(*t.call("convert_targets", {{"ext", "JPG"}}),
              Json::array({"small", "web", "pdf", "png", "jpeg", "tiff", "heic", "md"}));
}

// What is offered for a kind is what converts: kinds that nothing converts are offered nothing,
// where "md" was offered and then refused.
TEST(Convert, OnlyWhatConvertsIsOffered) {
    TempHome home;
    TestApp t;
    TempDir dir;
    for (const char* ext : {"srt", "vtt", "epub", "rtf", "odt", "zip", "exe", "xyz", ""}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(*t.call("convert_targets", {{"ext", ext}}), Json::array()) << ext;
        auto file = dir / (std::string("notes.") + ext);
        // Every file gets the same subtitle text, which would suit srt, and srt is refused like
        // the rest. With the empty extension the file is called "notes." and the message starts
        // with the space before "files".
        write_text(file, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        auto refused = t.call("convert_files", convert({file}, "md"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, std::string(ext) + " files cannot be turned into md on this computer yet");
    }
    // The document reader takes no HEIF picture: it is shrunk and converted, not read as text.
    EXPECT_EQ(*t.call("convert_targets", {{"ext", "heif"}}), Json::array({"small", "web", "pdf", "png", "jpeg", "tiff", "heic"}));
    EXPECT_EQ(*t.call("convert_targets", {{"ext", "Md"}}), Json::array({"pdf", "docx"}));
    EXPECT_EQ(*t.call("convert_targets", {{"ext", "pdf"}}), Json::array({"png", "jpeg", "tiff", "docx", "md", "txt"}));
    // No pdf or docx here, in step with the two refusals of song.flac in the table above.
    EXPECT_EQ(*t.call("convert_targets", {{"ext", "flac"}}), Json::array({"mp4", "mov", "m4a", "720", "1080", "md"}));
}

namespace {

// Draws one line with two spaces between the words; recognition gives them back as one, "Total
// 12.50". The tests below rely on this text and on the 900 by 200 size.
fs::path bill(const TempDir& dir) {
    auto picture = dir / "bill.png";
    run_ok({"convert", "-size", "900x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "48", "-fill", "black", "-draw",
            "text 40,120 'Total  12.50'", picture.string()});
    return picture;
}

}  // namespace

// Every target offered for a WebP picture is made, and the shrink automation that takes WebP
// files shrinks one; text recognition reads it too.
TEST(Convert, WhatIsOfferedForAWebpPictureWorks) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto webp = dir / "bill.webp";
    // bill.png stays beside the WebP, so the png target meets a taken name; the loop takes each
    // output's path from the answer and expects no fixed one.
    run_ok({"convert", bill(dir).string(), "-quality", "95", webp.string()});
    auto offered = t.call("convert_targets", {{"ext", "WEBP"}});
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, Json::array({"small", "web", "pdf", "png", "jpeg", "tiff", "heic", "md"}));
    for (const auto& target : *offered) {
        SCOPED_TRACE(target.get<std::string>());
        auto r = t.call("convert_files", convert({webp}, target), std::chrono::seconds(120));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_GT(fs::file_size((*r)["files"][0].get<std::string>()), 0u);
    }
    EXPECT_NE(read_text(dir / "bill.md").find("12.50"), std::string::npos) << read_text(dir / "bill.md");
    auto shrunk = t.call("automations_run", {{"path", webp.string()}, {"action", "shrink"}});
    ASSERT_TRUE(shrunk) << shrunk.error().message;
    // The 2 in the name comes from the loop above, whose small target has already taken "bill
    // small.jpg". This line therefore depends on the loop having run first.
    EXPECT_EQ(run_program({"identify", "-format", "%m", (dir / "bill small 2.jpg").string()}).out, "JPEG");
}

TEST(Vision, Previews) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto picture = bill(dir);
    write_text(dir / "notes.txt", "hello");

    // At most 40 files are described; a picture gets a preview no larger than itself, text none.
    Json paths = Json::array({picture.string(), (dir / "notes.txt").string(), (dir / "gone.pdf").string()});
    while (paths.size() < 45) paths.push_back(picture.string());
    // Two helper runs for each of the 40: minutes on a busy machine.
    auto items = t.call("file_preview", {{"paths", paths}}, std::chrono::seconds(540));
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 40u);
    EXPECT_EQ((*items)[0]["kind"], "image");
    EXPECT_EQ((*items)[0]["width"], 900);
    std::string thumb = (*items)[0]["thumb"];
    // The preview is 320 wide and the height follows the picture's shape: 200 × 320 / 900 = 71.1,
    // so 71.
    EXPECT_EQ(run_program({"identify", "-format", "%w %h", thumb}).out, "320 71");
    EXPECT_EQ((*items)[1]["kind"], "document");
    EXPECT_FALSE((*items)[1].contains("thumb"));
    // The whole entry is compared, so a missing file has no kind and no thumb, and it does not
    // fail the call for the others.
    EXPECT_EQ((*items)[2], Json({{"path", (dir / "gone.pdf").string()},
                                 {"name", "gone.pdf"},
                                 {"error", "there is no file at " + (dir / "gone.pdf").string()}}));
    EXPECT_EQ(*t.call("file_preview", {{"paths", Json::array()}}), Json::array());
    // Each preview drawn is a file in the scratch folder; the text and the missing file left none.
    size_t thumbs = 0;
    for (const auto& entry : fs::directory_iterator(*scratch_dir()))
        if (entry.path().filename().string().starts_with("thumb")) {
            ++thumbs;
            EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
        }
    // 45 paths are sent and 40 described; less the text and the missing file that leaves 38
    // pictures. The same picture repeated gets a file of its own each time. The count needs a
    // scratch folder without thumb files at the start.
    EXPECT_EQ(thumbs, 38u);
}

TEST(Vision, TextAndCutouts) {
    TempHome home;
    TestApp t;
    TempDir dir;
    auto picture = bill(dir);
    // A null stands for leaving lang out of the call, not for sending null; absent, empty and "en"
    // must read the same.
    for (const Json& lang : {Json("en"), Json(""), Json(nullptr)}) {
        Json args{{"path", picture.string()}};
        if (!lang.is_null()) args["lang"] = lang;
        auto read = t.call("ocr_image", args, std::chrono::seconds(180));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ((*read)["text"], "Total 12.50\n");
    }
    // One unknown language refuses the whole list although "en" is known, and the error names just
    // the unknown one.
    auto wrong = t.call("ocr_image", {{"path", picture.string()}, {"lang", "en,xx"}}, std::chrono::seconds(180));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "ocr failed: no text recognition data for 'xx' on this computer");

    auto cut = t.call("remove_background", {{"path", picture.string()}}, std::chrono::seconds(180));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "subject cut-outs are not available on this system");
    EXPECT_TRUE(cut.error().is(ErrorKind::unavailable));
}

// A small Word file whose text comes to more than a note may hold: converted to markdown or text
// into a folder of the vault, it is refused before anything is written (the reader's budget is
// smaller than the note bound, so the reader says so first).
TEST(Convert, TextIntoTheVaultHoldsTheNoteBound) {
    TempHome home;
    TestApp t;
    auto root = *ensure_vault();
    TempDir dir;
    auto big = dir / "big.docx";
    // One long run of a single letter packs very small, so the text passes the note bound while
    // the file stays under 1 MiB. The check below makes sure of that, so that the refusal comes
    // from the text and not from the size of the file.
    write_text(big, docx_of(paragraph(std::string(kMaxNoteBytes + 1024, 'a'))));
    ASSERT_LT(fs::file_size(big), 1u << 20);
    for (const std::string target : {"md", "txt"}) {
        SCOPED_TRACE(target);
        auto args = convert({big}, target);
        args["outDir"] = (root / "Inbox").string();
        auto r = t.call("convert_files", args, std::chrono::seconds(300));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::too_large)) << r.error().message;
        EXPECT_EQ(r.error().message, "that document would give more than 32 MiB of markdown, too much to read");
    }
    // After both refusals nothing may be left, not even a part of a file. is_empty throws for a
    // missing folder, so Inbox has to exist.
    EXPECT_TRUE(fs::is_empty(root / "Inbox"));
}
