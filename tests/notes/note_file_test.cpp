/*
 * Checks how a note's text becomes front matter, title, preview, tags and a summary, and how the
 * list of pins is stored. Most tests pass plain text to parse_front_matter and hand its
 * front_matter and body on to note_title or note_tags, so a change in parsing shows up in those
 * results too. Tests of build_note_summary and of the pins file work on real files and construct a
 * VaultFixture first, because load_notes_meta and save_notes_meta take no path and find the vault
 * themselves.
 */
#include <gtest/gtest.h>

#include "notes/note_file.hpp"
#include "notes/pins.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

TEST(NoteFile, TheWorkedExample) {
    VaultFixture v;
    auto path = v.note("Inbox/a.md", "---\ntitle: Plan\ntags: [work, 'q3']\n---\n# Other\nBody #idea");
    auto content = read_text(path);
    auto parsed = parse_front_matter(content);
    EXPECT_EQ(parsed.body, "# Other\nBody #idea");
    EXPECT_EQ(parsed.block, "---\ntitle: Plan\ntags: [work, 'q3']\n---\n");
    // Json keeps the order of insertion, so "tags" before "title" here shows that FrontMatter
    // iterates by key and not in the order of the text.
    Json fm = Json::object();
    for (const auto& [k, val] : parsed.front_matter) fm[k] = val;
    EXPECT_EQ(fm.dump(), R"({"tags":["work","q3"],"title":"Plan"})");

    // The second argument is the list of pinned rels; the note counts as pinned because its own
    // rel is in it.
    auto s = *build_note_summary(path, {"Inbox/a.md"});
    EXPECT_EQ(s.rel, "Inbox/a.md");
    EXPECT_EQ(s.folder, "Inbox");
    EXPECT_EQ(s.path, path.string());
    EXPECT_EQ(s.title, "Plan");
    EXPECT_EQ(s.tags, (std::vector<std::string>{"idea", "q3", "work"}));
    // Only the body is counted, split at white space: "#", "Other", "Body" and "#idea" make 4.
    EXPECT_EQ(s.words, 4u);
    EXPECT_EQ(s.preview, "Body #idea");
    EXPECT_TRUE(s.pinned);
    EXPECT_GT(s.modified, 1600000000u);
    Json j = s;
    std::vector<std::string> keys;
    for (const auto& [k, val] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"rel", "path", "title", "folder", "modified", "created", "words", "preview",
                                              "tags", "pinned"}));
}

TEST(NoteFile, FrontMatterNeedsBothDelimitersWithLineFeeds) {
    // An empty block, a lone opening line, an opening of two dashes and a closing line without a
    // line feed all leave the text whole as the body, byte-order mark included.
    const char* no_block[] = {"---\n---\nbody", "---", "--\ntitle: x\n---\n", "---\ntitle: x\n---",
                              "\xEF\xBB\xBF--\ntitle: x\n---\n"};
    for (const char* t : no_block) {
        auto p = parse_front_matter(t);
        EXPECT_TRUE(p.front_matter.empty()) << t;
        EXPECT_EQ(p.body, t);
        EXPECT_TRUE(p.block.empty());
    }
    // The preview drops "---" lines by itself, so delimiters left in the body do not show.
    EXPECT_EQ(note_preview("---\n---\nbody"), "body");
    // Saved with CRLF line ends, or after a byte-order mark, it is front matter all the same.
    for (std::string t : {"---\r\ntitle: x\r\n---\r\nbody", "\xEF\xBB\xBF---\ntitle: x\n---\nbody"}) {
        auto p = parse_front_matter(t);
        EXPECT_EQ(p.front_matter, (FrontMatter{{"title", "x"}})) << t;
        EXPECT_EQ(p.body, "body");
        // The 4 is the length of "body": the block keeps the mark and the CRLFs, so block and body
        // together give back the exact text.
        EXPECT_EQ(p.block, t.substr(0, t.size() - 4));
    }
    auto crlf_lines = parse_front_matter("---\ntitle: x\r\n---\nrest");
    EXPECT_EQ(crlf_lines.front_matter.at("title"), "x");
}

// Values as YAML's core schema reads them; a block that is not YAML is read line by line.
TEST(NoteFile, FrontMatterValues) {
    // Each pair is the value as written and its JSON dump. Numbers become floating point, so 3
    // dumps as 3.0; infinities, NaN and the overflowing 1e400 dump as null, since JSON has no such
    // numbers.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "3.0"},
        {"-.5", "-0.5"},
        {"1.", "1.0"},
        {"+2e3", "2000.0"},
        {"1E-2", "0.01"},
        {"0x10", "16.0"},
        {".inf", "null"},
        {"-.Inf", "null"},
        {".NaN", "null"},
        {"1e400", "null"},
        {"inf", "\"inf\""},
        {"INF", "\"INF\""},
        {"NaN", "\"NaN\""},
        {".", "\".\""},
        {"1e", "\"1e\""},
        {"1_000", "\"1_000\""},
        {"true", "true"},
        {"True", "true"},
        {"yes", "\"yes\""},
        {"~", "null"},
        {"", "null"},
        {"2024-05-01", "\"2024-05-01\""},
        {"'a'", "\"a\""},
        {"\"'v'\"", "\"'v'\""},
        {"'\"v\"'", "\"\\\"v\\\"\""},
        {"\"a\\nb\"", "\"a\\nb\""},
        {"!!str 3", "\"3\""},
        {"b: c", "\"b: c\""},
        {"[]", "[]"},
        {"[ \"a\" , 'b' ,]", "[\"a\",\"b\"]"},
        {"[1, x]", "[1.0,\"x\"]"},
        {"{a: 1}", "{\"a\":1.0}"},
    };
    for (const auto& [value, expect] : cases) {
        // With "b: c" the line reads "k: b: c", which is not valid YAML; the line reader then
        // splits at the first colon and keeps the rest as text.
        auto p = parse_front_matter(std::string("---\nk: ") + value + "\n---\n");
        ASSERT_EQ(p.front_matter.count("k"), 1u) << value;
        EXPECT_EQ(p.front_matter.at("k").dump(), expect) << value;
    }
    auto block = parse_front_matter("---\ntags:\n  - a\n  - b\nnote: |\n  one\n  two\n# c\n---\n");
    EXPECT_EQ(Json(block.front_matter).dump(), R"({"note":"one\ntwo\n","tags":["a","b"]})");
    // Read line by line, a line without a colon or with an empty key is skipped, keys are trimmed,
    // and a later "x" replaces the earlier one.
    auto lines = parse_front_matter("---\nnovalue\n: empty key\n x : first\nx: second\n---\n");
    EXPECT_EQ(lines.front_matter.size(), 1u);
    EXPECT_EQ(lines.front_matter.at("x"), "second");
}

TEST(NoteFile, RenderingFrontMatter) {
    // Strings are quoted only where plain text would read back differently: bare, "a, b" would
    // split into two list items and "Plan: Q3" would look like a mapping.
    FrontMatter from_page{{"title", "Plan"}, {"tags", Json::array({"a", "b"})}, {"n", 2}, {"o", Json{{"k", 1}}},
                          {"mixed", Json::array({"x", 1, nullptr, "a, b"})}, {"q", "Plan: Q3"}, {"f", 1e20}};
    EXPECT_EQ(render_front_matter(from_page),
              "---\nf: 1.0e+20\nmixed: [x, 1, null, \"a, b\"]\nn: 2\no: {k: 1}\nq: \"Plan: Q3\"\ntags: [a, b]\ntitle: Plan\n---\n");
    EXPECT_EQ(render_front_matter({}), "");
    // A count of 3 is parsed as floating point, so it comes back as 3.0.
    EXPECT_EQ(render_front_matter(parse_front_matter("---\ncount: 3\nok: false\n---\n").front_matter),
              "---\ncount: 3.0\nok: false\n---\n");
}

TEST(NoteFile, Titles) {
    struct Case {
        const char* text;
        const char* file;
        const char* title;
    };
    std::string thirteen;
    for (int i = 0; i < 12; ++i) thirteen += "line\n";
    thirteen += "# Heading 13\n";
    const Case cases[] = {
        // A title that shows as nothing gives way to the heading, then to the file's name.
        {"---\ntitle: ''\n---\n# Heading\n", "a.md", "Heading"},
        {"---\ntitle: 5\n---\n# Heading\n", "a.md", "Heading"},
        {"# \nbody", "a.md", "a"},
        {"intro\n#  Spaced  \n", "a.md", "Spaced"},
        {"## Sub\n #Indented\n # Indented\n#NoSpace\n", "Shopping list.md", "Shopping list"},
        {thirteen.c_str(), "Late.md", "Late"},
        {"", "x.y.md", "x.y"},
    };
    for (const auto& c : cases) {
        auto p = parse_front_matter(c.text);
        EXPECT_EQ(note_title(p.front_matter, p.body, c.file), c.title) << c.text;
    }
    EXPECT_EQ(note_title({}, "", ""), "Untitled");
}

TEST(NoteFile, PreviewShowsPlainLinesUpTo180Characters) {
    std::string long_body;
    for (int i = 0; i < 2000; ++i) long_body += "wörd ";
    auto preview = note_preview(long_body);
    // Each "wörd " is 5 characters but 6 bytes, so 180 characters hold 36 of them, or 216 bytes.
    // The cut counts characters and never splits an ö.
    EXPECT_EQ(preview, std::string(long_body).substr(0, 180 + 36 /* two-byte ö, 36 in 180 characters */));
    EXPECT_EQ(note_preview("# Title\n![img](a.png)\n  ## Sub\n---\n"), "");
    EXPECT_EQ(note_preview("  one  \n\n\ttwo\r\n# h\nthree"), "one two three");
}

TEST(NoteFile, Tags) {
    struct Case {
        const char* text;
        std::vector<std::string> tags;
    };
    // Tags come back sorted by bytes, without repeats but with case kept apart, hence "X" before
    // "x". In the body a tag must follow white space and start with a letter; trailing "-" and "/"
    // are dropped, while a trailing comma rejects it.
    const Case cases[] = {
        // A "#" after a space starts a YAML comment: such tags are quoted.
        {"---\ntags: \"#a, b, , #c\"\n---\n", {"a", "b", "c"}},
        {"---\ntags: ['##x', y]\n---\n", {"x", "y"}},
        {"---\ntags: 3\n---\n", {}},
        {"#x #x #X", {"X", "x"}},
        {"#plan- #a/b/ #a_b", {"a/b", "a_b", "plan"}},
        {"##x #1st #tag, # mid#word", {}},
        {"#日本\u3000#été", {"été", "日本"}},
        {"---\ntags: work\n---\n#work #Work", {"Work", "work"}},
    };
    for (const auto& c : cases) {
        auto p = parse_front_matter(c.text);
        EXPECT_EQ(note_tags(p.front_matter, p.body), c.tags) << c.text;
    }
}

TEST(NoteFile, WordsCountUnicodeWhiteSpace) {
    VaultFixture v;
    auto path = v.note("a.md", "one\u00A0two\u2003three\n\n four # ");
    // The no-break space and the em space separate words too, and the lone "#" is the fifth.
    EXPECT_EQ(build_note_summary(path, {})->words, 5u);
}

TEST(NoteFile, InvalidUtf8AndFoldersFailTheSummary) {
    VaultFixture v;
    auto bad = v.note("Inbox/bad.md", "ok \xff\xfe");
    EXPECT_FALSE(build_note_summary(bad, {}).has_value());
    // A folder may bear a note's name, so the ending alone does not make a summary.
    fs::create_directories(v.root / "Inbox/dir.md");
    EXPECT_FALSE(build_note_summary(v.root / "Inbox/dir.md", {}).has_value());
}

TEST(NoteFile, PinsFileLayout) {
    VaultFixture v;
    auto meta = v.root / ".harlum/meta.json";
    EXPECT_TRUE(load_notes_meta().empty());
    ASSERT_TRUE(save_notes_meta({}).has_value());
    EXPECT_EQ(read_text(meta), "{\n  \"pinned\": []\n}");
    ASSERT_TRUE(save_notes_meta({"Inbox/a.md", "b \"q\".md"}).has_value());
    EXPECT_EQ(read_text(meta), "{\n  \"pinned\": [\n    \"Inbox/a.md\",\n    \"b \\\"q\\\".md\"\n  ]\n}");
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Inbox/a.md", "b \"q\".md"}));

    // One entry that is not a string discards the whole list, not just that entry.
    const char* damaged[] = {"{", "[]", R"({"pinned": ["a", 1]})", R"({"pinned": "a"})"};
    for (const char* d : damaged) {
        write_text(meta, d);
        EXPECT_TRUE(load_notes_meta().empty()) << d;
    }
    // Unknown keys are ignored, and repeats are returned as stored.
    write_text(meta, R"({"other": 1, "pinned": ["a", "a"]})");
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"a", "a"}));
    // Written through a temporary file: nothing else is left beside it.
    ASSERT_TRUE(save_notes_meta({"x"}).has_value());
    // The one entry expected is meta.json itself.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(meta.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}
