// Documents that run away in their readers, made here small: a PDF whose forms draw each other
// tenfold, and Office files whose markdown would be many times a note. Through harlum-call, with
// the application's process under an address-space limit, each is answered with one sentence of
// the kind too_large, the application stays up, and a refused file writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/instrumented.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "office_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// The application's process (and so the helpers it starts) may take this much address space: the
// 3,000 cells of a megabyte took three gigabytes inside it before.
constexpr const char* kAddressKiB = "3000000";

// One command through harlum-call under the address-space limit; its answer line.
Json call_bounded(const std::string& command, const Json& args) {
    std::string limit = kInstrumented ? "" : std::string("ulimit -v ") + kAddressKiB + "; ";
    auto run = run_program({"/bin/sh", "-c", limit + "exec \"$0\" \"$1\" \"$2\"", (build_dir() / "harlum-call").string(), command, args.dump()},
                           std::chrono::seconds(600));
    EXPECT_EQ(run.signal, 0) << run.err;
    std::string_view out = text::trim(run.out);
    auto last = out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1);
    auto answer = parse_json(last);
    EXPECT_TRUE(answer && answer->is_object()) << run.out << run.err;
    return answer ? *answer : Json();
}

// Office packages written by python3's zipfile, each a few hundred kilobytes or less (the
// benchmark reads the same ones).
void write_office_fixtures(const fs::path& dir) {
    auto run = run_program({"/usr/bin/python3", (fs::path(HARLUM_SOURCE_DIR) / "tests/support/runaway_office.py").string(),
                            dir.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace

TEST(RunawayDocuments, NestedFormsAreRefusedOnEveryPath) {
    TempHome home;
    TempDir dir;
    auto deep = dir / "deep.pdf", shallow = dir / "shallow.pdf", signature = dir / "sign.png";
    write_nested_forms_pdf(deep, kRunawayFormLevels);
    write_nested_forms_pdf(shallow, 3);
    write_signature_png(signature, 200, 60);
    const std::string refusal = "the document needs more ";
    auto refused = [&](const Json& answer) {
        EXPECT_EQ(answer.value("kind", ""), "too_large") << answer.dump();
        EXPECT_TRUE(answer.value("error", "").starts_with(refusal)) << answer.dump();
    };
    // Three levels still read, as a note of their text.
    auto read = call_bounded("convert_document", {{"path", shallow.string()}});
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    EXPECT_NE(read["ok"]["markdown"].get<std::string>().find("Hello from the innermost form"), std::string::npos);

    refused(call_bounded("convert_document", {{"path", deep.string()}}));
    if (kInstrumented) return;  // ten times the processor time each: one path shows it there
    refused(call_bounded("extract_data", {{"inputs", {deep.string()}}, {"mode", "table"}, {"outDir", dir.path().string()}}));
    auto preview = call_bounded("file_preview", {{"paths", {deep.string()}}});
    ASSERT_TRUE(preview.contains("ok")) << preview.dump();
    EXPECT_TRUE(preview["ok"][0].value("error", "").starts_with(refusal)) << preview.dump();
    for (const char* op : {"ocr", "sign", "compress"}) {
        SCOPED_TRACE(op);
        Json args{{"op", op}, {"inputs", {deep.string()}}, {"outDir", dir.path().string()}};
        if (std::string(op) == "sign") args["arg"] = signature.string();
        refused(call_bounded("pdf_operation", args));
    }
}

TEST(RunawayDocuments, OfficeFilesAreHeldToANotesBudgetOutsideTheApplication) {
    TempHome home;
    TempDir dir;
    write_office_fixtures(dir.path());
    for (const char* name : {"runs.docx", "table.docx", "cells.xlsx", "wide.xlsx", "slides.pptx"}) {
        SCOPED_TRACE(name);
        auto answer = call_bounded("convert_document", {{"path", (dir / name).string()}});
        EXPECT_EQ(answer.value("kind", ""), "too_large") << answer.dump().substr(0, 300);
        EXPECT_EQ(answer.value("error", ""), "that document would give more than 32 MiB of markdown, too much to read");
    }
    // A refused file writes nothing.
    auto out = dir / "out";
    fs::create_directories(out);
    auto converted = call_bounded("convert_files", {{"inputs", {(dir / "wide.xlsx").string()}}, {"target", "md"}, {"outDir", out.string()}});
    EXPECT_EQ(converted.value("kind", ""), "too_large") << converted.dump();
    EXPECT_TRUE(fs::is_empty(out));
}

// Small files whose pages pile up work, each given one answer by every tool within a minute of
// work: the same page count, the same result or the same refusal.
TEST(RunawayDocuments, EachFileHasOneAnswerFromEveryTool) {
    TempHome home;
    TempDir dir;
    auto empty = dir / "empty.pdf", overlap = dir / "overlap.pdf", inline_picture = dir / "inline.pdf", chain = dir / "chain.pdf";
    auto back_and_forth = dir / "back-and-forth.pdf";
    write_empty_pages_pdf(empty, 100'000);
    write_overlapping_words_pdf(overlap, 30'000);
    write_back_and_forth_words_pdf(back_and_forth, 60'000);
    auto run_on = dir / "run-on.pdf", down = dir / "down.pdf";
    write_stepped_words_pdf(run_on, 30'000, 0.5, 0.05, 0);
    write_stepped_words_pdf(down, 30'000, 0.5, 0, -0.03);
    write_inline_picture_pdf(inline_picture, 30'000, 30'000);
    write_odd_page_tree(chain, "parent-chain");
    auto out = dir / "out";
    fs::create_directories(out);
    auto extract = [&](const fs::path& pdf, const char* mode = "table") {
        return Json{{"inputs", {pdf.string()}}, {"mode", mode}, {"outDir", out.string()}};
    };
    auto compress = [&](const fs::path& pdf) {
        return Json{{"op", "compress"}, {"inputs", {pdf.string()}}, {"outDir", out.string()}};
    };
    const std::string picture = "page 1 holds a picture of 900 million pixels, more than a picture may have (250 million)";
    struct Call {
        std::string command;
        Json args;
        std::string check;  // "pages=N", "ok", or the refusal's sentence
        double seconds = 60;  // of processor time
    };
    const Call calls[] = {
        {"convert_document", {{"path", empty.string()}}, "pages=100000"},
        {"file_preview", {{"paths", {empty.string()}}}, "preview pages=100000"},
        {"pdf_operation", compress(empty), "ok"},
        {"extract_data", extract(empty), "no text was found on those pages"},
        {"convert_document", {{"path", overlap.string()}}, "ok"},
        {"extract_data", extract(overlap), "ok"},
        // Words drawn back and forth along one line are read as quickly as the line's text.
        {"convert_document", {{"path", back_and_forth.string()}}, "ok", 5},
        {"extract_data", extract(back_and_forth), "ok", 5},
        {"extract_data", extract(back_and_forth, "fields"), "ok", 5},
        // So are one-letter words running on along one line past the page's edge, or down it.
        {"convert_document", {{"path", run_on.string()}}, "ok", 5},
        {"extract_data", extract(run_on), "ok", 5},
        {"convert_document", {{"path", down.string()}}, "ok", 5},
        {"extract_data", extract(down), "ok", 5},
        {"convert_document", {{"path", inline_picture.string()}}, picture},
        {"file_preview", {{"paths", {inline_picture.string()}}}, "preview pages=1"},
        {"pdf_operation", compress(chain), "ok"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.command + " " + call.args.dump().substr(0, 120));
        WorkClock work;
        auto answer = call_bounded(call.command, call.args);
        EXPECT_LT(work.elapsed().count(), call.seconds * kInstrumentedSlowdown);
        if (call.check.starts_with("preview pages=")) {
            ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
            EXPECT_EQ(answer["ok"][0].value("pages", 0), std::stoi(call.check.substr(14))) << answer.dump().substr(0, 300);
        } else if (call.check.starts_with("pages=")) {
            ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
            EXPECT_EQ(answer["ok"].value("pages", 0), std::stoi(call.check.substr(6)));
        } else if (call.check == "ok") {
            EXPECT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 300);
        } else {
            EXPECT_EQ(answer.value("error", ""), call.check) << answer.dump().substr(0, 300);
        }
    }
    // A small file of many pages that each take nearly their own allowance is refused within a
    // minute, not after ten.
    if (kInstrumented) return;  // ten times the processor time, minutes of it: the real build shows it
    auto slow = dir / "slow.pdf";
    write_nested_forms_pdf(slow, 5, 200, 2);
    WorkClock work;
    auto refused = call_bounded("convert_document", {{"path", slow.string()}});
    EXPECT_LT(work.elapsed().count(), 60);
    EXPECT_EQ(refused.value("kind", ""), "too_large") << refused.dump();
    EXPECT_TRUE(refused.value("error", "").starts_with("the document needs more ")) << refused.dump();
}
