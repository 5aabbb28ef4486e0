// Web pages to markdown through the helper that reads them: what they turn into, and pages made to
// exhaust the parser or to multiply themselves in markdown, which end within the helper's own
// limits in a refusal of the kind too_large or a bounded result, whatever their shape.
#include <gtest/gtest.h>
#include <gumbo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/instrumented.hpp"
#include "notes/html_markdown.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kTooDeep = "the page nests its elements more than 1000 levels deep, too deep to read";
const std::string kTooComplex = "the page is too complex to read";
const std::string kTooMany = "the page has too many elements to read";
const std::string kTooMuch =
    "the page would give more than " + std::to_string(kMaxMarkdownBytes >> 20) + " MiB of markdown, too much to read";

bool is_refusal(const Error& e) {
    return e.is(ErrorKind::too_large) &&
           (e.message == kTooDeep || e.message == kTooComplex || e.message == kTooMany || e.message == kTooMuch);
}

// Processor seconds spent by the helpers this process has waited for: the work they did, which a
// busy machine does not stretch as it stretches the clock.
double children_cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

// The processor time the helper allows itself for a page of this size (5 s and 1 s per MiB,
// rounded up, as docs/notes.md says), with room for starting and answering.
double cpu_allowance(std::size_t bytes) {
    return (std::ceil(5.0 + static_cast<double>(bytes) / (1 << 20)) + 2.0) * kInstrumentedSlowdown;
}

class HtmlMarkdown : public ::testing::Test {
protected:
    TempHome home;
    TestApp t;
    Result<std::string> convert(std::string_view html, std::string_view base) { return html_to_markdown(t.app(), html, base); }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(HtmlMarkdown, ConvertsToPlainMarkdownWithSafeTargets) {
    struct Case {
        const char* html;
        const char* markdown;
    };
    const Case cases[] = {
        {"<h2>Title &amp; more</h2><p>Hello <b>bold</b> and <em>it</em>.</p>", "## Title & more\n\nHello **bold** and *it*.\n"},
        {"<ul><li>one</li><li>two<ul><li>deep</li></ul></li></ul><ol start=\"3\"><li>c</li></ol>",
         "- one\n- two\n  - deep\n\n3. c\n"},
        {"<pre><code class=\"language-cpp\">int x = 1;\n  y();</code></pre>", "```cpp\nint x = 1;\n  y();\n```\n"},
        {"<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b\n"},
        {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>x|y</td></tr></table>",
         "| A | B |\n| --- | --- |\n| 1 | x\\|y |\n"},
        {"<p><a href=\"/x y\">rel</a> <a href=\"javascript:alert(1)\">js</a> <a href=\"MAILTO:me@x.org\">mail</a></p>",
         "[rel](https://site.test/x%20y) js [mail](MAILTO:me@x.org)\n"},
        {"<p><img src=\"pic.png\" alt=\"a pic\"><img src=\"data:image/png;base64,AA\" alt=\"inline\"></p>",
         "![a pic](https://site.test/dir/pic.png)inline\n"},
        {"<custom-el>kept <span>text</span></custom-el><script>drop()</script><style>p{}</style>", "kept text\n"},
        {"<p>1. not a list * star _u_ [b] &lt;tag&gt;</p><p># not a heading</p>",
         "1\\. not a list \\* star \\_u\\_ \\[b\\] \\<tag\\>\n\n\\# not a heading\n"},
        {"<p>line<br>break</p><hr><p>after</p>", "line\\\nbreak\n\n---\n\nafter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        auto md = convert(c.html, "https://site.test/dir/page");
        ASSERT_TRUE(md) << md.error().message;
        EXPECT_EQ(*md, c.markdown);
    }
}

// Documents built to exhaust the parser or the walk: each is refused or read in a moment, and
// none takes the process down.
TEST_F(HtmlMarkdown, DeepNestingIsRefusedAndLongListsCount) {
    const std::string too_deep[] = {
        repeat("<b><i>", 20000) + "x" + repeat("</i></b>", 20000),
        repeat("<div>", 200000) + "x" + repeat("</div>", 200000),
        repeat("<div>", 200000) + "x",  // never closed
        // Markup the parser reads more deeply than a count of tags suggests.
        repeat("<div></b>", 100000),
        repeat("<div/>", 100000),
        "<!-->" + repeat("<div>", 100000),
        repeat("<rt>", 100000),
        repeat("<rb>", 100000),
        // Formatting the parser reopens inside every block: deeper on the tree than in the text.
        [] {
            auto bolds = [](int from) {
                std::string html;
                for (int i = from; i < from + 600; ++i) html += "<b id=" + std::to_string(i) + ">";
                return html;
            };
            return "<div>" + bolds(0) + "</div><div>x<div>" + bolds(600) + "y";
        }(),
    };
    for (const auto& html : too_deep) {
        auto md = convert(html, "");
        ASSERT_FALSE(md);
        EXPECT_TRUE(is_refusal(md.error())) << md.error().message;
    }
    // Trees the parser builds at once are measured, template contents as deep as anything else.
    for (const auto& html : {"<template>" + repeat("<div>", 1500), repeat("<template><col><xmp><tr>", 1200),
                             "<div>" + repeat("<b><i>", 800) + "x"}) {
        auto deep = convert(html, "");
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().message, kTooDeep);
        EXPECT_TRUE(deep.error().is(ErrorKind::too_large));
    }
    // What a real page has in numbers stays readable: many siblings, unclosed paragraphs and list
    // items, a comment or script that mentions tags.
    std::string wide = "<!-- <div><div><div> -->" + repeat("<p>para", 5000) + "<ul>" + repeat("<li>item", 5000) + "</ul>" +
                       "<script>" + repeat("<div>", 2000) + "</script>" + repeat("<div><span>x</span></div>", 5000) +
                       repeat("<section>", 300) + "deep" + repeat("</section>", 300);
    auto md = convert(wide, "");
    ASSERT_TRUE(md) << md.error().message;
    EXPECT_NE(md->find("deep"), std::string::npos);
    // Limits on what the parser is handed at all.
    for (const auto& html : {repeat("<a></a>", 250000), std::string(33 << 20, 'x')}) {
        auto refused = convert(html, "");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(ErrorKind::too_large)) << refused.error().message;
    }
    // Lists nested as deep as allowed are read whole, each level indented under its parent.
    // Paragraphs and items end at the next one as the parser ends them, also past inline elements.
    for (const auto& html : {repeat("<li><div>x", 3000), repeat("<p><span>x", 3000), repeat("<dt><i>x<dd>y", 3000)}) {
        auto read = convert(html, "");
        EXPECT_TRUE(read) << read.error().message;
    }
    auto nested = convert(repeat("<ul><li>x", 450), "");
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_NE(nested->find(std::string(2 * 449, ' ') + "- x"), std::string::npos);
    auto big = convert("<ol start=\"2147483647\"><li>a</li><li>b</li></ol>", "");
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(*big, "999999999. a\n999999999. b\n");
}


// The shapes that once kept the parser busy for minutes or hours, at sizes where they would still:
// each ends as it must, within the processor time the helper allows itself, and no helper takes
// more than its share of memory. The times on the clock are printed, not checked: a busy machine
// stretches them.
TEST_F(HtmlMarkdown, WorstShapesEndWithinTheHelpersLimits) {
    std::string attributes = "<p";
    for (int i = 0; i < 500'000; ++i) attributes += " a" + std::to_string(i);
    attributes += ">x</p>";
    const std::string math = "<thead><plaintext><foreignObject><annotation-xml encoding=\"text/html\"></textarea><table><a>";
    enum class Ends { read, refused };
    struct Shape {
        const char* name;
        std::string html;
        Ends ends;
        // For a refusal that only one limit can make; else whichever runs out first on this
        // machine (the clocks, or the count of levels or elements once the tree is built).
        std::string message = {};
    };
    const Shape shapes[] = {
        // Raw text elements that a template ignores after <col>: 40,000 levels from 960 KB.
        {"template", repeat("<template><col><xmp><tr>", 40'000), Ends::refused},
        // Foreign content the parser once took minutes over: it gives no text at all.
        {"math", "<math>" + repeat(math, 150), Ends::read},
        {"math x2000", "<math>" + repeat(math, 2000), Ends::read},
        // One tag with half a million distinct attribute names (4 MB): each is compared with those
        // before, far more work than any machine does in the time allowed.
        {"attributes", attributes, Ends::refused, kTooComplex},
        {"spans in divs", repeat("<span><div></span>", 100'000), Ends::refused},
    };
    for (const auto& shape : shapes) {
        double cpu_before = children_cpu_seconds();
        auto start = std::chrono::steady_clock::now();
        auto answer = convert(shape.html, "");
        double took = seconds_since(start), cpu = children_cpu_seconds() - cpu_before;
        std::cout << shape.name << " (" << shape.html.size() << " bytes): " << took << " s, " << cpu << " s of processor, "
                  << (answer ? "read, " + std::to_string(answer->size()) + " bytes of markdown" : answer.error().message) << "\n";
        if (shape.ends == Ends::read) {
            ASSERT_TRUE(answer) << shape.name << ": " << answer.error().message;
            EXPECT_EQ(*answer, "") << shape.name;
        } else {
            ASSERT_FALSE(answer) << shape.name;
            EXPECT_TRUE(is_refusal(answer.error())) << shape.name << ": " << answer.error().message;
            if (!shape.message.empty()) {
                EXPECT_EQ(answer.error().message, shape.message) << shape.name;
            }
        }
        EXPECT_LE(cpu, cpu_allowance(shape.html.size())) << shape.name;
    }
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::cout << "largest helper: " << children.ru_maxrss / 1024 << " MB\n";
    EXPECT_LT(children.ru_maxrss, 2L << 20) << "kilobytes";
}

// Markup that multiplies itself in markdown: a wide first row pads every row after it, a list
// indents each level under all those before it. Read, it would be a hundred megabytes from a
// hundred kilobytes; the helper stops at the budget as it writes, having done no more work than
// that much output takes. Below the budget the same shapes are read whole.
TEST_F(HtmlMarkdown, MarkupThatMultipliesItselfStopsAtTheBudget) {
    const std::pair<const char*, std::string> refused[] = {
        {"wide first row", "<table><tr>" + repeat("<td>a", 6000) + repeat("<tr><td>b", 6000)},
        {"wider first row", "<table><tr>" + repeat("<td>a", 30'000) + repeat("<tr><td>b", 30'000)},
        {"deep list", repeat("<ol start=\"999999999\"><li>x", 450) + repeat("<li>y", 24'000)},
        {"deep quotes", repeat("<blockquote>", 480) + repeat("<p>q</p>", 20'000)},
    };
    for (const auto& [name, html] : refused) {
        double cpu_before = children_cpu_seconds();
        auto answer = convert(html, "");
        double cpu = children_cpu_seconds() - cpu_before;
        std::cout << name << " (" << html.size() << " bytes): " << cpu << " s of processor\n";
        ASSERT_FALSE(answer) << name << ": " << answer->size() << " bytes of markdown";
        EXPECT_EQ(answer.error().message, kTooMuch) << name;
        EXPECT_TRUE(answer.error().is(ErrorKind::too_large)) << name;
        EXPECT_LE(cpu, cpu_allowance(html.size())) << name;
    }
    auto table = convert("<table><tr>" + repeat("<td>a", 300) + repeat("<tr><td>b", 300), "");
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(std::count(table->begin(), table->end(), '\n'), 302);
    EXPECT_NE(table->find("| b |" + repeat("  |", 299) + "\n"), std::string::npos);
    auto list = convert(repeat("<ul><li>x", 450) + repeat("<li>y", 1000), "");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(std::count(list->begin(), list->end(), '\n'), 1450);
    EXPECT_TRUE(list->ends_with(std::string(2 * 449, ' ') + "- y\n"));
}

// Random tag soups over every tag name the parser knows and every shape of attribute, a fresh seed
// each run (HARLUM_TEST_SEED replays one): every page is read or refused as too large, never
// anything else, within the processor time the helper allows itself.
TEST_F(HtmlMarkdown, RandomTagSoupsAreReadOrRefused) {
    std::vector<std::string> names;
    for (int tag = 0; tag < GUMBO_TAG_UNKNOWN; ++tag) names.emplace_back(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
    for (const char* other : {"x-y", "foreignObject", "annotation-xml", "mglyph", "malignmark", "isindex", "image", "menuitem"})
        names.emplace_back(other);
    const std::vector<std::string> attributes = {
        "", " a", " a=1", " a=\"x y\"", " a='</div>'", " a=b=c", " a a a", " A=1 a=2", " encoding=\"text/html\"",
        " encoding=application/xhtml+xml", " type=hidden", " color=red", " face=x", " size=3", " xlink:href=x",
        " xmlns=\"http://www.w3.org/1999/xhtml\"", " href=javascript:x", " href=/rel src=//x/y", " start=99999999999",
        " class=language-x", " =x", " \"<>", " /", " //", " a=\"unterminated", " \xc3\xa9=\xe2\x82\xac",
    };
    const std::vector<std::string> extras = {"x", " ", "&amp;", "&#0;", "&#x110000;", "<!--", "-->", "<![CDATA[", "]]>",
                                             "<!doctype html>", "<?x?>", "</", "<", "\xff", "\n"};
    std::uint32_t seed = 0;
    if (const char* given = std::getenv("HARLUM_TEST_SEED"); given && *given)
        seed = static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    else
        seed = std::random_device{}();
    std::cout << "seed " << seed << " (replay with HARLUM_TEST_SEED=" << seed << ")\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string>& from) -> const std::string& { return from[random() % from.size()]; };
    auto piece = [&]() -> std::string {
        switch (random() % 6) {
            case 0: return "</" + pick(names) + ">";
            case 1: return pick(extras);
            case 2: {
                std::string many = "<" + pick(names);
                for (int n = static_cast<int>(random() % 3000); n > 0; --n) many += " b" + std::to_string(n);
                return many + ">";
            }
            default: return "<" + pick(names) + pick(attributes) + (random() % 5 == 0 ? "/>" : ">");
        }
    };
    for (int page = 0; page < 60; ++page) {
        // A few kinds of piece per page, repeated, as hostile pages repeat theirs.
        std::vector<std::string> kinds(1 + random() % 8);
        for (auto& k : kinds) k = piece();
        std::string html;
        for (std::size_t n = 1 + random() % 4000; n > 0 && html.size() < 100'000; --n) html += kinds[random() % kinds.size()];
        double cpu_before = children_cpu_seconds();
        auto answer = convert(html, page % 2 ? "https://site.test/a/b" : "");
        double cpu = children_cpu_seconds() - cpu_before;
        if (!answer) {
            EXPECT_TRUE(is_refusal(answer.error())) << "seed " << seed << " page " << page << ": " << answer.error().message;
        }
        EXPECT_LE(cpu, cpu_allowance(html.size())) << "seed " << seed << " page " << page;
    }
}

// Through the document conversion the page reaches: the refusal keeps its kind.
TEST_F(HtmlMarkdown, ConvertedDocumentsCarryTheRefusalsKind) {
    auto file = home / "deep.html";
    write_text(file, repeat("<template><col><xmp><tr>", 20'000));
    auto answer = t.call("convert_document", Json{{"path", file.string()}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(is_refusal(answer.error())) << answer.error().message;
    write_text(file, "<title>t</title><p>Hello <b>there</b></p>");
    auto read = t.call("convert_document", Json{{"path", file.string()}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ((*read)["markdown"], "Hello **there**\n");
}
