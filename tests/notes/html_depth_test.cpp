// The count that keeps deep pages from the HTML parser, against the parser itself: whatever the
// count lets through, the tree the parser builds is no deeper.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <random>
#include <string>
#include <vector>

#include "notes/html_depth.hpp"
#include "notes/html_markdown.hpp"

using namespace harlum;
using namespace harlum::notes;

namespace {

constexpr std::size_t kUnbounded = 10'000'000;

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The depth of the parser's tree below <body> (text and the document, <html> and <body> off).
std::size_t parsed_depth(const std::string& html) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    std::vector<std::pair<const GumboNode*, std::size_t>> todo{{out->document, 1}};
    std::size_t deepest = 0;
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector* c = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                             : n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE ? &n->v.element.children
                                                                                                 : nullptr;
        if (c)
            for (unsigned k = 0; k < c->length; ++k) todo.push_back({static_cast<const GumboNode*>(c->data[k]), depth + 1});
    }
    gumbo_destroy_output(&options, out);
    return deepest > 4 ? deepest - 4 : 0;
}

}  // namespace

// Shapes where the parser closes less than a plain count of tags would: each is counted as deep
// as the parser builds it, however often it repeats.
TEST(HtmlDepth, MisnestedShapesCountAsDeepAsTheParserBuildsThem) {
    const char* units[] = {
        "<span><div></span>",          // an end tag the parser ignores below a block
        "<div>",                       // never closed
        "<b><p></b>",                  // formatting closed across a block: the block stays open
        "<b><div>x</b>",               // the adoption agency moves the block out
        "<a><div><a>",                 // a link that another one ends, inside a block
        "<p><table><td>",              // a table inside a paragraph (quirks mode)
        "<table><td><table><td>",      // cells with the rows and bodies the parser makes up
        "<form><h1></form><form><s></form>",  // a closed form stays above what was opened in it
        "<ul><li><div><li><span>",     // items that end at the next one, and others that stay
        "<svg><font color=red><path/>",  // breaking out of SVG, where a self-closed tag nests
        "<em><option><em><em><em></em></em></em></em><em><em><em><option><em>",  // three alike at most
        "<x-a><y-b></x-b>",            // unknown names
        "<div><b id=1><b id=2><b id=3></div>x",  // formatting reopened inside every block
        "<select><div></select><div>",  // what a list box ignores
        "<ruby><rt><rb><rtc><rp>",
        "<h1><h2><span>",
        "<dl><dt><i>x<dd><b>",
        "<p><isindex><span>",
        "<nobr><nobr><div>",
        "<math><mi><div></math><span>",
        "<script><!--<script></script></div>--></script><div>",  // an escaped script's end
    };
    for (const char* unit : units) {
        for (int n : {1, 7, 60}) {
            SCOPED_TRACE(std::string(unit) + " x" + std::to_string(n));
            auto html = repeat(unit, n);
            EXPECT_LE(parsed_depth(html), count_markup(html, kUnbounded, kUnbounded).depth);
        }
    }
}

// Random pages from tags that misnest in every way above: the count is never below the tree.
TEST(HtmlDepth, RandomPagesNeverOutgrowTheCount) {
    const std::vector<std::string> pieces = {
        "<div>", "</div>", "<span>", "</span>", "<b>", "</b>", "<i>", "</i>", "<p>", "</p>", "<a>", "</a>",
        "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>", "<tbody>", "<li>", "</li>", "<ul>", "</ul>",
        "<dd>", "<dt>", "<form>", "</form>", "<select>", "</select>", "<option>", "<button>", "</button>",
        "<h1>", "</h1>", "<h2>", "<nobr>", "<em>", "</em>", "<b id=1>", "<caption>", "</caption>", "<col>",
        "<style>", "</style>", "<script>", "</script>", "<!--", "-->", "<textarea>", "</textarea>", "x", " ",
        "<ruby>", "<rt>", "<object>", "</object>", "<noscript>", "</noscript>", "<br>", "</br>", "<hr>", "<img>",
        "<body>", "</body>", "<section>", "</section>", "<pre>", "<code>", "<s>", "<u>", "<main>", "<dialog>",
        "<label>", "</label>", "<x-y>", "</x-y>", "<div title='</div>'>", "<q>", "</q>", "<address>", "<center>",
        "<svg>", "</svg>", "<path/>", "<g>", "</g>", "<foreignObject>", "<font color=red>", "<math>", "<mi>",
    };
    std::mt19937 random(54);
    for (int page = 0; page < 1500; ++page) {
        // A few kinds of tag per page, so that shapes repeat as they do in hostile pages.
        std::vector<std::size_t> kinds(3 + random() % 8);
        for (auto& k : kinds) k = random() % pieces.size();
        std::string html;
        for (int n = 1 + static_cast<int>(random() % 300); n > 0; --n) html += pieces[kinds[random() % kinds.size()]];
        auto counted = count_markup(html, kUnbounded, kUnbounded).depth;
        auto parsed = parsed_depth(html);
        ASSERT_LE(parsed, counted) << html;
    }
}

// The shapes of hostile pages are refused before the parser sees them: the answer comes at once
// and costs nothing like the gigabytes the parser would take.
TEST(HtmlDepth, DeepPagesAreRefusedBeforeParsing) {
    for (const auto& html : {repeat("<span><div></span>", 20'000), repeat("<b><div>x</b>", 20'000),
                             repeat("<a><div><a>", 20'000), repeat("<table><td>", 5'000)}) {
        auto md = html_to_markdown(html, "");
        ASSERT_FALSE(md);
        EXPECT_EQ(md.error().message, "the page nests its elements more than 1000 levels deep, too deep to read");
    }
    // Real pages, however long, are counted as shallow as they are.
    std::string page = "<!doctype html><html><head><title>t</title><script>if (a < b) x = '</div>';</script></head><body>";
    for (int i = 0; i < 3000; ++i)
        page += "<div class=row><p>Item <b>" + std::to_string(i) + "</b> <a href=/x>more<p>next<br><img src=a.png>"
                "<ul><li>one<li>two</ul><table><tr><td>a<td>b</table></div>";
    page += "</body></html>";
    auto counted = count_markup(page, kUnbounded, kUnbounded);
    EXPECT_LT(counted.depth, 12u);
    EXPECT_LE(parsed_depth(page), counted.depth);
    EXPECT_TRUE(html_to_markdown(page, ""));
}
