// Front matter written by people, read by the note commands and written back with a tag added
// the way the Notes view does it; PyYAML, a reader that is not ours, checks every result.
#include <gtest/gtest.h>

#include <sstream>

#include "notes/front_matter.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

// For each case: PyYAML's reading of the result, and what it should be: the original's reading
// (or the one given) with the tag appended to its list of tags. Dates print as text.
const char* kCompare = R"(
import json, sys, yaml
def split(text):
    if not text.startswith("---\n"):
        return {}, text
    end = text.find("\n---\n", 3)
    return (yaml.safe_load(text[4:end]) or {}), text[end + 5:]
for case in json.load(sys.stdin):
    want, want_body = split(case["original"]) if case["expected"] is None else (case["expected"], case["body"])
    tags = want.get("tags")
    want["tags"] = (tags if isinstance(tags, list) else []) + [case["tag"]]
    try:
        got, got_body = split(case["result"])
    except yaml.YAMLError as e:
        got, got_body = "not YAML: %s" % e, None
    print(json.dumps({"same": got == want and got_body == want_body, "got": got, "want": want}, default=str))
)";

}  // namespace

TEST(FrontMatter, AddingATagKeepsWhatTheUserWrote) {
    VaultFixture v;
    struct Case {
        std::string block;  // without the delimiter lines; empty: no front matter
        std::string tag;
        Json expected = nullptr;  // PyYAML's reading when the original is not YAML
        std::vector<std::string> kept = {};  // lines that must come back byte for byte
    };
    const Case cases[] = {
        {"title: \"Plan: Q3\"\ntags:\n  - work\n  - q3\nattendees:\n  - Ada\nrating: INF", "new", nullptr,
         {"title: \"Plan: Q3\"", "attendees:\n  - Ada\nrating: INF"}},
        {"tags: [a, \"b c\"]   # flow\ntitle: x", "yes", nullptr, {"title: x"}},
        {"tags: work, q3\nsummary: |\n  line one\n  line two\nfolded: >\n  a\n  b\nquote: 'It''s: here'", "a: b", nullptr,
         {"summary: |\n  line one\n  line two\nfolded: >\n  a\n  b\nquote: 'It''s: here'"}},
        {"# about this note\ntitle: x   # trailing\n\ntags: []  # none yet\n# after\nz: 1", "#x", nullptr,
         {"# about this note\ntitle: x   # trailing\n\n", "# after\nz: 1"}},
        {"count: 3\nratio: 0.5\ndone: yes\nnothing: ~\nwhen: 2024-05-01\nbig: 1e400\nhex: 0x1F", "3", nullptr,
         {"count: 3\nratio: 0.5\ndone: yes\nnothing: ~\nwhen: 2024-05-01\nbig: 1e400\nhex: 0x1F"}},
        {"author:\n  name: Ada\n  mail: ada@example.org\ntags:\n- a\n- b\nnext: 1", "line\nbreak", nullptr,
         {"author:\n  name: Ada\n  mail: ada@example.org", "next: 1"}},
        {"title: Café ☕\r\ntags: [naïve]\r\nx: \"\\u2028\"\r", "  pad ", nullptr, {"title: Café ☕\r", "x: \"\\u2028\"\r"}},
        {"base: &b shared\nother: *b\ntags: [a]", "\u2028", nullptr},
        {"", "new"},
    };
    Json compare = Json::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.block);
        std::string rel = "Inbox/n" + std::to_string(i) + ".md";
        std::string original = (c.block.empty() ? "" : "---\n" + c.block + "\n---\n") + "Body #idea\n";
        v.note(rel, original);
        auto note = v.ok("notes_read", {{"rel", rel}});
        Json fm = note["frontmatter"];
        if (!fm.contains("tags") || !fm["tags"].is_array()) fm["tags"] = Json::array();
        fm["tags"].push_back(c.tag);
        v.ok("notes_write", {{"rel", rel}, {"body", note["body"]}, {"frontmatter", fm}});
        auto result = v.text(rel);
        for (const auto& kept : c.kept) EXPECT_NE(result.find("\n" + kept), std::string::npos) << kept << "\n" << result;
        // Read back by the program, the tag is there and nothing else moved.
        auto again = v.ok("notes_read", {{"rel", rel}});
        EXPECT_EQ(FrontMatter(again["frontmatter"]), FrontMatter(fm)) << result;
        EXPECT_EQ(again["body"], "Body #idea\n");
        compare.push_back({{"original", original}, {"result", result}, {"tag", c.tag}, {"expected", c.expected},
                           {"body", "Body #idea\n"}});
    }
    auto input = v.home / "compare.json";
    write_text(input, compare.dump());
    auto out = run_program({"/bin/sh", "-c", "exec python3 -c \"$0\" < \"$1\"", kCompare, input.string()});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::istringstream lines(out.out);
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        auto r = Json::parse(line);
        EXPECT_TRUE(r["same"].get<bool>()) << "case " << i << "\n" << v.text("Inbox/n" + std::to_string(i) + ".md")
                                           << "\ngot:  " << r["got"].dump() << "\nwant: " << r["want"].dump();
    }
    EXPECT_EQ(i, std::size(cases));
}

// An unchanged front matter is written back byte for byte, whatever the page sends for values
// JSON cannot hold (an infinity reads as null).
TEST(FrontMatter, UnchangedValuesKeepTheirText) {
    std::string block = "---\nbig: .inf\ncount: 3\nlist: [1, 2]  # two\n---\n";
    std::string text = block + "body";
    auto parsed = parse_front_matter(text);
    EXPECT_EQ(parsed.front_matter.at("big"), nullptr);
    EXPECT_EQ(parsed.front_matter.at("count"), 3.0);
    FrontMatter from_page{{"big", nullptr}, {"count", 3}, {"list", Json::array({1, 2})}};
    EXPECT_EQ(update_front_matter(parsed.block, from_page), block);
    from_page.erase("list");
    EXPECT_EQ(update_front_matter(parsed.block, from_page), "---\nbig: .inf\ncount: 3\n---\n");
    EXPECT_EQ(update_front_matter(parsed.block, {}), "");
}

// An edit rewrites the lines of the keys it changes and nothing else: lines that are not YAML,
// anchors, aliases, comments, key order, spelling and line ends stay. What cannot be edited that
// way is refused and the file stays as it is.
TEST(FrontMatter, AnEditChangesOnlyTheLinesOfItsKeys) {
    VaultFixture v;
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string before;
        Json read;         // the front matter as read
        Json change;       // members the edit sets
        std::string after;  // empty: refused
    };
    const Case cases[] = {
        // Not YAML as a whole: the list under "aliases" is still read and kept.
        {"---\ntitle: Plan: Q3\naliases:\n  - Q3 plan\n  - plan\n---\nBody\n",
         {{"title", "Plan: Q3"}, {"aliases", {"Q3 plan", "plan"}}}, {{"tags", {"x"}}},
         "---\ntitle: Plan: Q3\naliases:\n  - Q3 plan\n  - plan\ntags: [x]\n---\nBody\n"},
        {"---\ntitle: Plan: Q3\naliases:\n  - Q3 plan\n---\nBody\n", {{"title", "Plan: Q3"}, {"aliases", {"Q3 plan"}}},
         {{"title", "Plan: Q4"}}, "---\ntitle: \"Plan: Q4\"\naliases:\n  - Q3 plan\n---\nBody\n"},
        // Lines under a key that are not read as its value are never rewritten.
        {"---\ntitle: Plan: Q3\nnotes:\n  - a\n  b: [\n---\nBody\n", nullptr, {{"notes", "x"}}, ""},
        // Anchors and aliases: the entries that are not changed keep their text.
        {"---\n# shared\nbase: &b {x: 1}\ncopy: *b\ntags: [a]\n---\nBody\n",
         {{"base", {{"x", 1}}}, {"copy", {{"x", 1}}}, {"tags", {"a"}}}, {{"tags", {"a", "b"}}},
         "---\n# shared\nbase: &b {x: 1}\ncopy: *b\ntags: [a, b]\n---\nBody\n"},
        {"---\nbase: &b {x: 1}\ncopy: *b\n---\nBody\n", nullptr, {{"base", {{"x", 2}}}}, ""},
        {"---\nbase: &b {x: 1}\ncopy: *b\n---\nBody\n", nullptr, {{"copy", {{"x", 2}}}},
         "---\nbase: &b {x: 1}\ncopy: {x: 2}\n---\nBody\n"},
        // A flow map cannot be edited line by line.
        {"---\n{a: 1, b: 2}\n---\nBody\n", {{"a", 1}, {"b", 2}}, {{"a", 3}}, ""},
        // CRLF and a byte-order mark: still front matter, and an edit keeps them.
        {"---\r\ntitle: x\r\ntags: [a]\r\n---\r\nBody\r\n", {{"title", "x"}, {"tags", {"a"}}}, {{"tags", {"a", "b"}}},
         "---\r\ntitle: x\r\ntags: [a, b]\r\n---\r\nBody\r\n"},
        {bom + "---\ntitle: x\n---\nBody\n", {{"title", "x"}}, {{"tags", {"b"}}}, bom + "---\ntitle: x\ntags: [b]\n---\nBody\n"},
        {bom + "Body\r\n", Json::object(), {{"tags", {"b"}}}, bom + "---\r\ntags: [b]\r\n---\r\nBody\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.before);
        std::string rel = "Inbox/e" + std::to_string(i) + ".md";
        v.note(rel, c.before);
        auto note = v.ok("notes_read", {{"rel", rel}});
        if (!c.read.is_null()) { EXPECT_EQ(FrontMatter(note["frontmatter"]), FrontMatter(c.read)); }
        EXPECT_EQ(note["body"].get<std::string>().find("---"), std::string::npos) << "the block was read as body";
        Json fm = note["frontmatter"];
        fm.update(c.change);
        auto r = v.t.call("notes_write", {{"rel", rel}, {"body", note["body"]}, {"frontmatter", fm}});
        if (c.after.empty()) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is(ErrorKind::invalid_input)) << r.error().message;
            EXPECT_EQ(v.text(rel), c.before);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(v.text(rel), c.after);
        EXPECT_EQ(FrontMatter(v.ok("notes_read", {{"rel", rel}})["frontmatter"]), FrontMatter(fm));
        // A second edit never stacks a second block.
        v.ok("notes_write", {{"rel", rel}, {"body", note["body"]}, {"frontmatter", fm}});
        EXPECT_EQ(v.text(rel), c.after);
    }
}
