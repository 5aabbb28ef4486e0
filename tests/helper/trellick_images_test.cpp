// The picture subcommands of the real trellick: conversion, images and PDF pages, file
// information and previews, text recognition. Fixtures are made by ImageMagick, ffmpeg, qpdf,
// Pango (through the PDF fixtures) and trellick itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "base/instrumented.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

void run_ok(const std::vector<std::string>& argv) {
    auto run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << argv[0] << ": " << run.err;
}

// "<width> <height>" of a picture file as ImageMagick decodes it.
std::string identify_size(const fs::path& file) {
    return run_program({"identify", "-format", "%w %h", (file.string() + "[0]")}).out;
}

// A colour of one pixel of a picture file, "0" for black and "255" for white (grey level).
int grey_at(const fs::path& file, int x, int y) {
    auto out = run_program({"convert", file.string() + "[0]", "-colorspace", "gray", "-format",
                            "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)]", "info:"})
                   .out;
    return out.empty() ? -1 : std::stoi(out);
}

// A 60 × 40 JPEG, left half black, tagged "turn 90° clockwise to show" (EXIF orientation 6).
void write_tagged_jpeg(const fs::path& path) {
    auto plain = path.string() + ".plain.jpg";
    run_ok({"convert", "-size", "60x40", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 29,39", plain});
    std::ifstream in(plain, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                                  0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), 2);
    out.write(reinterpret_cast<const char*>(exif), sizeof exif);
    out.write(bytes.data() + 2, static_cast<std::streamsize>(bytes.size() - 2));
}

}  // namespace

TEST(TrellickImages, ConvertImageWritesEveryFormatUprightAndSafely) {
    TempDir dir;
    auto png = dir / "in.png";
    run_ok({"convert", "-size", "300x200", "gradient:red-blue", png.string()});
    // Format names are read without regard to case; each output decodes at the input's size.
    for (const char* format : {"png", "JPEG", "jpg", "tif", "tiff", "heic", "gif", "bmp"}) {
        SCOPED_TRACE(format);
        auto out = dir / (std::string("out.") + format);
        auto run = run_trellick({"convert-image", png.string(), "--out", out.string(), "--format", format});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.last["width"], 300);
        EXPECT_EQ(run.last["height"], 200);
        if (std::string(format) != "heic") { EXPECT_EQ(identify_size(out), "300 200"); }
        // Each output reads back through the helper's own loaders (HEIC and BMP included).
        auto info = run_trellick({"file-info", out.string()});
        EXPECT_EQ(info.last["width"], 300);
    }
    EXPECT_EQ(run_trellick({"convert-image", png.string(), "--out", (dir / "x.webp").string(), "--format", "webp"}).last["error"],
              "unsupported image format webp");

    // A phone photo converted without a size limit comes out upright.
    auto tagged = dir / "phone.jpg";
    write_tagged_jpeg(tagged);
    auto upright = dir / "phone.png";
    auto run = run_trellick({"convert-image", tagged.string(), "--out", upright.string(), "--format", "png"});
    EXPECT_EQ(run.last["width"], 40);
    EXPECT_EQ(run.last["height"], 60);
    EXPECT_EQ(identify_size(upright), "40 60");
    EXPECT_LT(grey_at(upright, 20, 2), 60);    // the black half is on top now
    EXPECT_GT(grey_at(upright, 20, 57), 200);

    // --max reduces only what is larger; "abc" and negative values mean no limit.
    auto big = dir / "big.jpg";
    run_ok({"convert", "-size", "6000x4000", "gradient:white-black", big.string()});
    run = run_trellick({"convert-image", big.string(), "--out", (dir / "big-small.jpg").string(), "--format", "jpg", "--max", "4000"});
    EXPECT_EQ(run.last["width"], 4000);
    EXPECT_EQ(run.last["height"], 2667);
    EXPECT_EQ(identify_size(dir / "big-small.jpg"), "4000 2667");
    for (const char* max : {"4000", "abc", "-5"}) {
        run = run_trellick({"convert-image", png.string(), "--out", (dir / "same.png").string(), "--format", "png", "--max", max});
        EXPECT_EQ(run.last["width"], 300) << max;
    }

    // An output that is the input is refused and the input is left whole.
    auto before = fs::file_size(png);
    run = run_trellick({"convert-image", png.string(), "--out", (dir / "." / "in.png").string(), "--format", "jpg"});
    EXPECT_TRUE(run.last.contains("error"));
    EXPECT_EQ(fs::file_size(png), before);
    EXPECT_EQ(identify_size(png), "300 200");

    // Files that are not what their names say, and missing ones.
    write_text(dir / "fake.png", "not a picture at all");
    write_text(dir / "fake.bmp", "BM but nothing after it");
    for (const char* name : {"fake.png", "fake.bmp", "missing.png"}) {
        run = run_trellick({"convert-image", (dir / name).string(), "--out", (dir / "o.png").string(), "--format", "png"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.last["error"], std::string(name) == "missing.png" ? (dir / name).string() + " does not exist"
                                                                         : "that file could not be read as an image")
            << name;
    }
    // A picture that claims 30000 × 30000 pixels is refused before anything is decoded.
    auto bomb = dir / "bomb.png";
    run_ok({"python3", "-c",
            "import struct, sys, zlib\n"
            "chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
            "head = struct.pack('>IIBBBBB', 30000, 30000, 8, 0, 0, 0, 0)\n"
            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b''))\n",
            bomb.string()});
    run = run_trellick({"convert-image", bomb.string(), "--out", (dir / "o.png").string(), "--format", "png"});
    EXPECT_EQ(run.last["error"], "that image is too large to convert");
    run = run_trellick({"ocr", bomb.string()});
    EXPECT_EQ(run.last["error"], "cannot read image at " + bomb.string() + ": it has more than 250 million pixels");
    // Pictures cut short (ImageMagick's, their ends dropped) fail rather than come out partial.
    run_ok({"convert", "-size", "300x200", "plasma:fractal", (dir / "whole.png").string()});
    run_ok({"convert", (dir / "whole.png").string(), (dir / "whole.jpg").string()});
    for (const char* name : {"whole.png", "whole.jpg"}) {
        std::string bytes = read_text(dir / name);
        auto cut = dir / ("cut-" + std::string(name));
        write_text(cut, bytes.substr(0, bytes.size() / 2));
        run = run_trellick({"convert-image", cut.string(), "--out", (dir / "o.png").string(), "--format", "png"});
        EXPECT_EQ(run.last, Json({{"error", "that picture is damaged or cut short and could not be read in full"}})) << name;
        run = run_trellick({"convert-image", (dir / name).string(), "--out", (dir / "o.png").string(), "--format", "png"});
        EXPECT_EQ(run.last["width"], 300) << name << run.out;
    }
    run = run_trellick({"convert-image", png.string(), "--out", (dir / "no" / "such" / "o.png").string(), "--format", "png"});
    EXPECT_EQ(run.last["error"], "cannot write " + (dir / "no" / "such" / "o.png").string() + ": No such file or directory");
    EXPECT_EQ(run_trellick({"convert-image", png.string(), "--out", "x.png"}).exit_code, 1);
}

TEST(TrellickImages, ImagesIntoOnePdfAndPagesIntoImages) {
    TempDir dir;
    auto comma = dir / "Scan, March.png";
    run_ok({"convert", "-size", "144x72", "xc:red", comma.string()});
    auto photo = dir / "photo.jpg";
    run_ok({"convert", "-size", "200x100", "-density", "144", "-units", "PixelsPerInch", "xc:blue", photo.string()});
    write_text(dir / "notes.png", "text");
    // A PNG whose density has no unit (pHYs unit 0, 2 × 2): that is no density, so 72 dpi.
    auto aspect = dir / "aspect.png";
    run_ok({"python3", "-c",
            "import struct, sys, zlib\n"
            "chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
            "rows = b''.join(b'\\x00' + b'\\x80' * 200 for _ in range(300))\n"
            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 200, 300, 8, 0, 0, 0, 0))"
            " + chunk(b'pHYs', struct.pack('>IIB', 2, 2, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n",
            aspect.string()});
    run_ok({"convert", "-size", "200x100", "plasma:fractal", (dir / "whole.jpg").string()});
    std::string whole = read_text(dir / "whole.jpg");
    write_text(dir / "cut.jpg", whole.substr(0, whole.size() * 2 / 3));
    auto list = dir / "inputs";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto& p : {comma, dir / "notes.png", photo, aspect, dir / "cut.jpg"}) out << p.string() << '\0';
    }
    auto pdf = dir / "out.pdf";
    auto run = run_trellick({"images-to-pdf", "--inputs-file", list.string(), "--out", pdf.string()});
    ASSERT_EQ(run.last["pages"], 3) << run.out;
    // What was left out, and why.
    EXPECT_EQ(run.last["skipped"], Json::parse(R"([{"path":")" + (dir / "notes.png").string() +
                                               R"(","reason":"it could not be read as a picture"},{"path":")" +
                                               (dir / "cut.jpg").string() + R"(","reason":"it is damaged or cut short"}])"));
    auto info = run_program({"pdfinfo", "-f", "1", "-l", "3", pdf.string()}).out;
    EXPECT_NE(info.find("Page    1 size:  144.0"), std::string::npos) << info;  // 72 dpi when none is named
    EXPECT_NE(info.find("Page    2 size:  100 x 50 pts"), std::string::npos) << info;  // 144 dpi
    EXPECT_NE(info.find("Page    3 size:  200 x 300 pts"), std::string::npos) << info;
    // The JPEG is embedded as it is.
    EXPECT_NE(run_program({"pdfimages", "-list", pdf.string()}).out.find("jpeg"), std::string::npos);
    EXPECT_EQ(run_trellick({"images-to-pdf", "--inputs", ",,", "--out", pdf.string()}).last["error"], "no images given");
    EXPECT_EQ(run_trellick({"images-to-pdf", "--inputs", (dir / "notes.png").string(), "--out", pdf.string()}).last["error"],
              "none of those files could be put into a PDF: notes.png: it could not be read as a picture");

    // Pages into images: scale × points, "%03d" names, a second run takes the next free names.
    auto letter = dir / "Report.pdf";
    write_text_pdf(letter, {FixturePage{612, 792, {{"one"}}}, FixturePage{612, 792, {{"two"}}}});
    auto out_dir = dir / "pages";
    run = run_trellick({"pdf-to-images", letter.string(), "--out-dir", out_dir.string(), "--format", "TIF"});
    ASSERT_EQ(run.last["pages"], 2) << run.out;
    EXPECT_EQ(run.last["files"][1], (out_dir / "Report-002.tif").string());
    EXPECT_EQ(identify_size(out_dir / "Report-001.tif"), "1224 1584");
    run = run_trellick({"pdf-to-images", letter.string(), "--out-dir", out_dir.string(), "--format", "tif", "--scale", "0.5"});
    EXPECT_EQ(run.last["files"][0], (out_dir / "Report-001 2.tif").string());
    EXPECT_EQ(identify_size(out_dir / "Report-001.tif"), "1224 1584");  // the first run's file is kept
    EXPECT_EQ(run_trellick({"pdf-to-images", (dir / "notes.png").string(), "--out-dir", out_dir.string(), "--format", "xyz"})
                  .last["error"],
              "that PDF could not be opened: it is not a PDF");
    EXPECT_EQ(run_trellick({"pdf-to-images", letter.string(), "--out-dir", out_dir.string(), "--format", "webp"}).last["error"],
              "unsupported image format webp");

    // One run writes at most 300 pages, and says how many the document has.
    auto many = dir / "many.pdf";
    write_text_pdf(many, std::vector<FixturePage>(302, FixturePage{72, 72, {{"x", 10, 10}}}));
    run = run_trellick({"pdf-to-images", many.string(), "--out-dir", (dir / "many").string(), "--scale", "0.2"});
    EXPECT_EQ(run.last["pages"], 300) << run.err;
    EXPECT_EQ(run.last["pageCount"], 302);
    EXPECT_FALSE(fs::exists(dir / "many" / "many-301.png"));
}

TEST(TrellickImages, FileInfoAndThumbnailsByKind) {
    TempDir dir;
    auto ff = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
        run_ok(args);
    };
    ff({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt", "yuv420p", (dir / "plain.mp4").string()});
    ff({"-i", (dir / "plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", (dir / "turned.mp4").string()});
    ff({"-f", "lavfi", "-i", "sine=d=1", (dir / "voice.mp4").string()});
    ff({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "0.5", (dir / "short.mkv").string()});
    auto cover = dir / "cover.png";
    run_ok({"convert", "-size", "64x64", "xc:green", cover.string()});
    ff({"-f", "lavfi", "-i", "sine=d=1", "-i", cover.string(), "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v",
        "attached_pic", (dir / "song.mp3").string()});
    auto photo = dir / "photo.png";
    run_ok({"convert", "-size", "4000x3000", "xc:orange", photo.string()});
    run_ok({(build_dir() / "trellick").string(), "convert-image", photo.string(), "--out", (dir / "photo.heic").string(), "--format", "heic"});
    write_text_pdf(dir / "wide.pdf", {FixturePage{1000, 500, {{"A few words that make up more than twenty characters"}}}});
    write_text_pdf(dir / "short.pdf", {FixturePage{612, 792, {{"twenty characters ab"}}}});
    lock_pdf(dir / "wide.pdf", dir / "locked.pdf", "user", "owner");
    write_text(dir / "notes.txt", "hello");
    write_text(dir / "README", "hello");
    // Names that do not tell the truth: the kind follows the first bytes.
    ff({"-f", "lavfi", "-i", "sine=d=1", "-id3v2_version", "0", "-write_xing", "0", (dir / "bare.mp3").string()});
    write_text(dir / "garbage.pdf", "this is not a PDF, whatever its name says");
    write_text(dir / "garbage.png", "neither is this a picture");
    write_text(dir / "garbage.mp4", "nor a film");
    write_text(dir / "ID3 talk.txt", "ID3 tags carry the title of a song");
    fs::copy_file(cover, dir / "picture.pdf");
    fs::copy_file(dir / "wide.pdf", dir / "document.png");
    fs::copy_file(dir / "plain.mp4", dir / "film.png");
    {
        // A PDF reader takes leading bytes before "%PDF-" within the first kilobyte, and no further.
        std::ifstream in(dir / "wide.pdf", std::ios::binary);
        std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write_text(dir / "preamble.pdf", std::string(600, 'x') + pdf);
        write_text(dir / "far.pdf", std::string(1100, 'x') + pdf);
    }

    struct Case {
        std::string name;
        Json info;        // members file-info must answer (besides path, name and bytes)
        std::string size;  // the preview's "<w> <h>", or "" for "no preview for this file"
    };
    const Case cases[] = {
        {"wide.pdf", {{"kind", "pdf"}, {"pages", 1}, {"locked", false}, {"width", 1000}, {"height", 500}, {"hasText", true}}, "240 120"},
        {"short.pdf", {{"kind", "pdf"}, {"hasText", false}}, "185 240"},
        {"locked.pdf", {{"kind", "pdf"}, {"locked", true}}, ""},
        {"photo.heic", {{"kind", "image"}, {"width", 4000}, {"height", 3000}}, "240 180"},
        {"turned.mp4", {{"kind", "video"}, {"seconds", 2.0}, {"width", 240}, {"height", 320}}, "180 240"},
        {"short.mkv", {{"kind", "video"}, {"width", 160}, {"height", 120}}, "160 120"},
        {"voice.mp4", {{"kind", "audio"}}, ""},
        {"song.mp3", {{"kind", "audio"}}, ""},
        {"notes.txt", {{"kind", "document"}}, ""},
        {"README", {{"kind", "other"}}, ""},
        {"bare.mp3", {{"kind", "audio"}}, ""},
        {"garbage.pdf", {{"kind", "other"}}, ""},
        {"garbage.png", {{"kind", "other"}}, ""},
        {"garbage.mp4", {{"kind", "other"}}, ""},
        {"ID3 talk.txt", {{"kind", "document"}}, ""},
        {"picture.pdf", {{"kind", "image"}, {"width", 64}, {"height", 64}}, "64 64"},
        {"document.png", {{"kind", "pdf"}, {"pages", 1}, {"width", 1000}, {"height", 500}, {"hasText", true}}, "240 120"},
        {"film.png", {{"kind", "video"}, {"width", 320}, {"height", 240}}, "240 180"},
        {"preamble.pdf", {{"kind", "pdf"}, {"pages", 1}}, "240 120"},
        {"far.pdf", {{"kind", "other"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = (dir / c.name).string();
        auto info = run_trellick({"file-info", path});
        ASSERT_EQ(info.exit_code, 0);
        EXPECT_EQ(info.last["path"], path);
        EXPECT_EQ(info.last["name"], c.name);
        for (const auto& [key, value] : c.info.items()) EXPECT_EQ(info.last[key], value) << key << " in " << info.out;
        if (c.info["kind"] == "audio" || c.info["kind"] == "other") { EXPECT_FALSE(info.last.contains("width")); }
        if (c.info["kind"] == "other") { EXPECT_FALSE(info.last.contains("pages")); }
        if (c.name == "locked.pdf") { EXPECT_FALSE(info.last.contains("pages")); }
        // The description and the preview in one run: "thumb" only when a preview was written.
        auto both_png = dir / (c.name + ".both.png");
        auto both = run_trellick({"file-info", path, "--thumbnail", both_png.string(), "--size", "240"});
        ASSERT_EQ(both.exit_code, 0);
        for (const auto& [key, value] : c.info.items()) EXPECT_EQ(both.last[key], value) << key << " in " << both.out;
        EXPECT_EQ(both.last.contains("thumb"), !c.size.empty()) << both.out;
        if (!c.size.empty()) {
            EXPECT_EQ(both.last["thumb"], both_png.string());
            EXPECT_EQ(identify_size(both_png), c.size);
        }
        auto png = dir / (c.name + ".png");
        auto thumb = run_trellick({"thumbnail", path, "--out", png.string(), "--size", "240"});
        ASSERT_EQ(thumb.exit_code, c.size.empty() ? 1 : 0);
        if (c.size.empty()) {
            EXPECT_EQ(thumb.last["error"], "no preview for this file");
            continue;
        }
        EXPECT_EQ(identify_size(png), c.size) << thumb.out;
        EXPECT_EQ(std::to_string(thumb.last["width"].get<int>()) + " " + std::to_string(thumb.last["height"].get<int>()), c.size);
    }
    // What is no file is said, and a pipe blocks neither subcommand (opening it to read would).
    fs::create_directory(dir / "folder.pdf");
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    const std::pair<std::string, std::string> not_files[] = {
        {"MISSING.PDF", "there is no file at " + (dir / "MISSING.PDF").string()},
        {"folder.pdf", (dir / "folder.pdf").string() + " is a folder, not a file"},
        {"pipe.png", (dir / "pipe.png").string() + " is not a regular file"},
    };
    for (const auto& [name, error] : not_files) {
        auto path = (dir / name).string();
        EXPECT_EQ(run_trellick({"file-info", path}).last, Json({{"error", error}}));
        auto thumb = run_trellick({"thumbnail", path, "--out", (dir / "x.png").string()});
        EXPECT_EQ(thumb.last, Json({{"error", "no preview for this file"}}));
    }
    auto unwritable = run_trellick({"thumbnail", (dir / "wide.pdf").string(), "--out", (dir / "no" / "t.png").string()});
    EXPECT_EQ(unwritable.last["error"], "cannot write " + (dir / "no" / "t.png").string() + ": No such file or directory");
}

TEST(TrellickImages, TextRecognitionReadsWordsWhereTheyAre) {
    TempDir dir;
    // Pages drawn with Pango, turned into pictures at 300 pixels per inch by the helper itself.
    write_text_pdf(dir / "bill.pdf", {FixturePage{400, 200, {{"Total  12.50", 60, 60, 24}}}});
    write_text_pdf(dir / "german.pdf", {FixturePage{500, 200, {{"Größe der Straße", 40, 60, 24}}}});
    for (const char* name : {"bill", "german"}) {
        auto run = run_trellick({"pdf-to-images", (dir / (std::string(name) + ".pdf")).string(), "--out-dir", dir.path().string(),
                                 "--scale", std::to_string(300.0 / 72)});
        ASSERT_EQ(run.exit_code, 0) << run.out;
    }
    auto run = run_trellick({"ocr", (dir / "bill-001.png").string(), "--words", "--lang", "en"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.last["text"], "Total 12.50\n");
    EXPECT_EQ(run.last["width"], 1666);
    ASSERT_EQ(run.last["lines"].size(), 1u);
    auto line = run.last["lines"][0];
    EXPECT_GT(line["confidence"].get<double>(), 0.5);
    EXPECT_LE(line["confidence"].get<double>(), 1.0);
    auto words = run.last["words"];
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0]["t"], "Total");
    EXPECT_EQ(words[1]["t"], "12.50");
    // The text starts 60 points from the left and its line 60 points from the top of a 400 × 200
    // page; boxes are fractions, words from the top, lines from the bottom.
    EXPECT_NEAR(words[0]["x"].get<double>(), 60.0 / 400, 0.02);
    EXPECT_NEAR(words[0]["y"].get<double>(), 66.0 / 200, 0.04);
    EXPECT_NEAR(words[0]["h"].get<double>(), 18.0 / 200, 0.04);
    EXPECT_GT(words[1]["x"].get<double>(), words[0]["x"].get<double>() + words[0]["w"].get<double>());
    EXPECT_NEAR(line["y"].get<double>() + line["h"].get<double>(), 1 - words[0]["y"].get<double>(), 0.02);

    run = run_trellick({"ocr", (dir / "german-001.png").string(), "--lang", "de"});
    EXPECT_EQ(run.last["text"], "Größe der Straße\n") << run.out;
    EXPECT_FALSE(run.last.contains("words"));

    // A blank picture has no lines; a piece without language data, and a file that is no picture, fail.
    run_ok({"convert", "-size", "200x100", "xc:white", (dir / "blank.png").string()});
    run = run_trellick({"ocr", (dir / "blank.png").string(), "--words"});
    EXPECT_EQ(run.last["text"], "");
    EXPECT_TRUE(run.last["lines"].empty());
    EXPECT_TRUE(run.last["words"].empty());
    run = run_trellick({"ocr", (dir / "blank.png").string(), "--lang", "en, de"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.last["error"], "ocr failed: no text recognition data for ' de' on this computer");
    run = run_trellick({"ocr", (dir / "bill.pdf").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.last["error"], "cannot read image at " + (dir / "bill.pdf").string());

    // Cut-outs: the usage check first, then "not on this system" with its own exit status.
    EXPECT_EQ(run_trellick({"remove-bg", (dir / "blank.png").string()}).exit_code, 1);
    run = run_trellick({"remove-bg", (dir / "blank.png").string(), "--out", (dir / "cut.png").string()});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.last["kind"], "unavailable");
    EXPECT_FALSE(fs::exists(dir / "cut.png"));
    EXPECT_EQ(run_trellick({"caps"}).last["ocr"], true);
}

// A picture that was never there, one this user may not read and one behind a folder nobody may
// enter each say so, with the kind the page goes by, rather than "cannot read image". Root reads
// past permission bits, so the helper runs as nobody (setpriv).
TEST(TrellickImages, TextRecognitionSaysWhyAPictureCannotBeRead) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir / "closed");
    run_ok({"convert", "-size", "60x40", "xc:white", (dir / "open.png").string()});
    fs::copy_file(dir / "open.png", dir / "private.png");
    fs::copy_file(dir / "open.png", dir / "closed" / "inside.png");
    fs::permissions(dir / "open.png", fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(dir / "private.png", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "closed", fs::perms::owner_all);
    auto as_nobody = [](const std::string& picture) {
        auto run = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (build_dir() / "trellick").string(),
                                "ocr", picture});
        std::string text = run.out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        auto nl = text.rfind('\n');
        return parse_json(nl == std::string::npos ? text : text.substr(nl + 1)).value_or(Json());
    };
    if (as_nobody((dir / "open.png").string()).contains("error")) GTEST_SKIP() << "nobody cannot run the helper in " << dir.path();

    const std::string gone = (dir / "never.png").string();
    auto run = run_trellick({"ocr", gone});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.last, Json({{"error", gone + " does not exist"}, {"kind", "not_found"}}));
    for (const auto& picture : {(dir / "private.png").string(), (dir / "closed" / "inside.png").string()})
        EXPECT_EQ(as_nobody(picture)["error"], "cannot read " + picture + ": Permission denied") << picture;
}

namespace {

// A blank (white) RGB PNG of width × height written in rows as it is compressed: 15,000² pixels
// take 687 KB. With `declared`, its header claims declared × declared pixels instead.
void write_blank_png(const fs::path& path, int width, int height, int declared = 0) {
    run_ok({"python3", "-c",
            "import struct, sys, zlib\n"
            "w, h, d = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
            "chunk = lambda t, b: struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
            "z = zlib.compressobj(9)\n"
            "row = b'\\x00' + b'\\xff' * (3 * w)\n"
            "data = b''.join(z.compress(row) for _ in range(h)) + z.flush()\n"
            "head = struct.pack('>IIBBBBB', d or w, d or h, 8, 2, 0, 0, 0)\n"
            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', head)"
            " + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n",
            path.string(), std::to_string(width), std::to_string(height), std::to_string(declared)});
}

// The helper under a 3 GB address-space limit: what it cannot do within it is a refusal, never a
// crash. An instrumented build reserves far more address space for its shadow memory than any
// limit a real build is held to, so it runs unlimited.
HelperRun run_bounded(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (!kInstrumented) argv = {"prlimit", "--as=3000000000", "--"};
    argv.push_back((build_dir() / "trellick").string());
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_program(argv);
    HelperRun result;
    result.exit_code = run.exit_code;
    result.out = run.out;
    result.err = run.err;
    std::string text = run.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    auto nl = text.rfind('\n');
    result.last = parse_json(nl == std::string::npos ? text : text.substr(nl + 1)).value_or(Json());
    return result;
}

}  // namespace

TEST(TrellickImages, AHugePictureIsReadAtTheSizeItIsNeededAt) {
    // 225 million pixels in 700 KB: recognition, a preview and a page each read it at the size
    // they need (or refuse it for a page) under a 3 GB address space; reading every pixel took
    // 1.6 GB and 42 s for recognition alone.
    TempDir dir;
    auto big = dir / "big.png";
    write_blank_png(big, 15000, 15000);
    auto read = run_bounded({"ocr", big.string()});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_EQ(read.last["text"], "") << read.out;
    double pixels = read.last["width"].get<double>() * read.last["height"].get<double>();
    EXPECT_LE(pixels, 16e6) << read.out;
    EXPECT_GT(pixels, 15e6) << read.out;
    auto thumb = run_bounded({"file-info", big.string(), "--thumbnail", (dir / "t.png").string(), "--size", "320"});
    EXPECT_EQ(thumb.last["width"], 15000) << thumb.out;
    EXPECT_EQ(thumb.last["thumb"], (dir / "t.png").string()) << thumb.out << thumb.err;
    EXPECT_EQ(identify_size(dir / "t.png"), "320 320");
}

TEST(TrellickImages, EachPictureLeftOutOfAPdfSaysWhyAndTheFileIsNamedAfterItsFirstPage) {
    TempDir dir;
    write_blank_png(dir / "big.png", 15000, 15000);
    write_blank_png(dir / "claims.png", 100, 100, 100000);
    run_ok({"convert", "-size", "200x100", "plasma:fractal", (dir / "whole.png").string()});
    std::string whole = read_text(dir / "whole.png");
    write_text(dir / "cut.png", whole.substr(0, whole.size() / 2));
    run_ok({"convert", "-size", "120x80", "xc:green", (dir / "shore.webp").string()});
    const std::vector<std::string> names = {"big.png", "cut.png", "claims.png", "shore.webp", "whole.png"};
    std::string inputs;
    for (const auto& name : names) inputs += (inputs.empty() ? "" : ",") + (dir / name).string();
    auto run = run_bounded({"images-to-pdf", "--inputs", inputs, "--out", (dir / "big.pdf").string(), "--no-replace"});
    ASSERT_EQ(run.last["pages"], 2) << run.out << run.err;
    // Named after the first picture it holds, in the folder asked for.
    EXPECT_EQ(run.last["out"], (dir / "shore.pdf").string());
    EXPECT_FALSE(fs::exists(dir / "big.pdf"));
    Json skipped = Json::array();
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"big.png", "it has 225 million pixels, more than a page may hold (32,767 a side and 100 million in all)"},
             {"cut.png", "it is damaged or cut short"},
             {"claims.png", "it declares more than 250 million pixels"}})
        skipped.push_back(Json{{"path", (dir / name).string()}, {"reason", reason}});
    EXPECT_EQ(run.last["skipped"], skipped) << run.out;
    EXPECT_EQ(page_count(dir / "shore.pdf"), 2);

    // With no page at all, each input is named with its own reason.
    auto none = run_trellick({"images-to-pdf", "--inputs", (dir / "big.png").string() + "," + (dir / "cut.png").string(), "--out",
                              (dir / "none.pdf").string()});
    EXPECT_EQ(none.last["error"],
              "none of those files could be put into a PDF: big.png: it has 225 million pixels, more than a page may hold "
              "(32,767 a side and 100 million in all); cut.png: it is damaged or cut short");
    EXPECT_FALSE(fs::exists(dir / "none.pdf"));
}
