// Every subcommand that reads a given file runs under the reader's limits: a PDF whose forms draw
// each other tenfold is read a few levels deep and refused deeper by each of them, with one
// sentence of the kind too_large in seconds of processor time, never a crash or a run of minutes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/instrumented.hpp"
#include "helper_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

const std::string kRefusal = "the document needs more ";

struct Reader {
    const char* name;
    std::function<std::vector<std::string>(const std::string& pdf, const fs::path& out)> args;
};

std::vector<Reader> readers(const fs::path& signature) {
    return {
        {"pdf-text", [](auto& pdf, auto&) { return std::vector<std::string>{"pdf-text", pdf}; }},
        {"pdf-words", [](auto& pdf, auto&) { return std::vector<std::string>{"pdf-words", pdf}; }},
        {"pdf-render", [](auto& pdf, auto& out) { return std::vector<std::string>{"pdf-render", pdf, "--out", (out / "p.png").string()}; }},
        {"file-info", [](auto& pdf, auto& out) { return std::vector<std::string>{"file-info", pdf, "--thumbnail", (out / "t.png").string()}; }},
        {"thumbnail", [](auto& pdf, auto& out) { return std::vector<std::string>{"thumbnail", pdf, "--out", (out / "t.png").string()}; }},
        {"pdf-to-images", [](auto& pdf, auto& out) { return std::vector<std::string>{"pdf-to-images", pdf, "--out-dir", out.string()}; }},
        {"pdf-compress", [](auto& pdf, auto& out) { return std::vector<std::string>{"pdf-compress", pdf, "--out", (out / "c.pdf").string()}; }},
        {"pdf-sign",
         [signature](auto& pdf, auto& out) {
             return std::vector<std::string>{"pdf-sign", pdf, "--signature", signature.string(), "--out", (out / "s.pdf").string()};
         }},
        {"pdf-ocr", [](auto& pdf, auto& out) { return std::vector<std::string>{"pdf-ocr", pdf, "--out", (out / "o.pdf").string()}; }},
    };
}

}  // namespace

TEST(ReaderBounds, NestedFormsAreReadShallowAndRefusedDeep) {
    TempDir dir;
    auto shallow = dir / "shallow.pdf", deep = dir / "deep.pdf", signature = dir / "sign.png";
    write_nested_forms_pdf(shallow, 3);
    write_nested_forms_pdf(deep, kRunawayFormLevels);
    write_signature_png(signature, 200, 60);
    // An instrumented build needs ten times the processor time to reach the limit: two readers
    // show it there.
    const std::size_t deep_readers = kInstrumented ? 2 : readers(signature).size();
    std::size_t i = 0;
    for (const auto& reader : readers(signature)) {
        SCOPED_TRACE(reader.name);
        auto out = dir / reader.name;
        fs::create_directories(out);
        auto read = run_trellick(reader.args(shallow.string(), out));
        EXPECT_FALSE(read.last.contains("error")) << read.out << read.err;
        if (i++ >= deep_readers) continue;
        WorkClock work;
        auto refused = run_trellick(reader.args(deep.string(), out));
        ASSERT_TRUE(refused.last.is_object()) << refused.out << refused.err;
        EXPECT_EQ(refused.last.value("kind", ""), "too_large") << refused.out;
        EXPECT_TRUE(refused.last.value("error", "").starts_with(kRefusal)) << refused.out;
        EXPECT_EQ(refused.exit_code, 1);
        // Ten seconds of processor time a page; a run of minutes is what the limit prevents.
        EXPECT_LT(work.elapsed().count(), 60 * kInstrumentedSlowdown);
    }
}

TEST(ReaderBounds, AWholeDocumentIsBoundedAsWellAsEachPage) {
    // 200 pages of a few kilobytes, each drawing a form of 10^4 lines twice: every page keeps
    // within its own allowance, and the reading of the whole ran ten minutes before it was refused.
    if (kInstrumented) return;  // ten times the processor time, minutes of it: the real build shows it
    TempDir dir;
    auto slow = dir / "slow.pdf";
    write_nested_forms_pdf(slow, 5, 200, 2);
    for (const char* reader : {"pdf-text", "pdf-words"}) {
        SCOPED_TRACE(reader);
        WorkClock work;
        auto refused = run_trellick({reader, slow.string(), "--max-pages", "200"});
        ASSERT_TRUE(refused.last.is_object()) << refused.out.substr(0, 300) << refused.err;
        EXPECT_EQ(refused.last.value("kind", ""), "too_large") << refused.out.substr(0, 300);
        EXPECT_EQ(refused.last.value("error", ""),
                  "the document needs more work than 10 seconds of processor time a page, 30 seconds in all, to read");
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_LT(work.elapsed().count(), 60);
    }
}
