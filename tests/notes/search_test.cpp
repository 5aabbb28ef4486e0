#include <gtest/gtest.h>

#include "notes/listing.hpp"
#include "notes/search.hpp"
#include "base/text.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

Json search(VaultFixture& v, const std::string& query, std::optional<int> limit = std::nullopt) {
    Json args{{"query", query}};
    if (limit) args["limit"] = *limit;
    return v.ok("notes_search", args);
}

}  // namespace

TEST(Search, MatchesSubstringsInAnyCase) {
    VaultFixture v;
    v.note("Inbox/lower.md", "the plan");
    v.note("Inbox/upper.md", "THE PLAN");
    v.note("Inbox/longer.md", "Planning ahead");
    v.note("Inbox/none.md", "nothing here");
    v.note("Inbox/bad.md", "plan \xff");
    auto hits = search(v, "  Plan ");
    std::set<std::string> rels;
    for (const auto& h : hits) rels.insert(h["rel"].get<std::string>());
    EXPECT_EQ(rels, (std::set<std::string>{"Inbox/lower.md", "Inbox/upper.md", "Inbox/longer.md"}));
}

TEST(Search, ScoresCountWordsAndTheTitle) {
    VaultFixture v;
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "plan ";
    v.note("Inbox/only plan.md", ten);
    v.note("Inbox/Plan budget.md", "plan the plan, budget");
    v.note("Inbox/Budget plan.md", "plan the plan, budget");
    auto hits = search(v, "plan budget");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["rel"], "Inbox/Plan budget.md");
    EXPECT_EQ(hits[0]["title"], "Plan budget");
    EXPECT_EQ(hits[1]["rel"], "Inbox/Budget plan.md");
    EXPECT_EQ(hits.dump().find(R"("score":8.0)") != std::string::npos, true) << hits.dump();
    EXPECT_EQ(hits[1]["score"], 3.0);
    // Non-overlapping: "aa" occurs once in "aaa"; a repeated query word counts twice.
    v.note("Inbox/aaa.md", "aaa");
    EXPECT_EQ(search(v, "aa")[0]["score"], 6.0);  // 1, and 5 because the title "aaa" holds "aa"
    EXPECT_EQ(search(v, "aa aa")[0]["score"], 2.0);
}

TEST(Search, FrontMatterCountsAndShowsInTheSnippet) {
    VaultFixture v;
    v.note("Inbox/f.md", "---\nproject: zebra\nowner: me\n---\nbody text");
    auto hits = search(v, "zebra");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["snippet"], "--- project: zebra owner: me --- body text");
}

TEST(Search, SnippetIsAWindowOfCharacters) {
    VaultFixture v;
    // 300 characters, two bytes each, the hit at character 100, line feeds every 50.
    std::string body;
    for (int i = 0; i < 300; ++i) {
        if (i == 100) body += "hitx";
        if (i >= 100 && i < 104) continue;
        body += (i % 50 == 49) ? "\n" : "é";
    }
    ASSERT_EQ(text::char_count(body), 300u);
    v.note("Inbox/s.md", body);
    auto hits = search(v, "HITX");
    ASSERT_EQ(hits.size(), 1u);
    std::string expect(text::take_chars(body.substr(text::byte_offset_of_char(body, 19)), 241));
    std::replace(expect.begin(), expect.end(), '\n', ' ');
    EXPECT_EQ(hits[0]["snippet"], std::string(text::trim(expect)));
    EXPECT_EQ(snippet_around("ab\ncd", 0), "ab cd");
}

TEST(Search, UnicodeLowerCasingAndSnippetOffsets) {
    VaultFixture v;
    // "İ" lower-cases to two characters; the snippet must still start where the text does.
    v.note("Inbox/u.md", std::string(90, 'x') + "İİİİ ÉTÉ");
    auto hits = search(v, "été");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["snippet"], std::string(76, 'x') + "İİİİ ÉTÉ");
}

TEST(Search, EmptyQueriesTouchNothing) {
    TempHome home;
    TestApp t;
    EXPECT_EQ(*t.call("notes_search", {{"query", "   "}}), Json::array());
    EXPECT_FALSE(fs::exists(home / "Harlum Vault"));
}

TEST(Search, TiesKeepTheWalkOrderAndLimitCuts) {
    VaultFixture v;
    // Enough notes that several threads share the reading.
    for (int i = 0; i < 150; ++i) v.note("Inbox/" + std::to_string(i) + ".md", "same words");
    v.note(".harlum/trash/x.md", "same words");
    std::vector<fs::path> walk;
    collect_note_files(v.root, walk);
    auto hits = search(v, "same", 1000);
    ASSERT_EQ(hits.size(), 150u);
    for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i]["rel"], vault_relative_path(walk[i]));
    EXPECT_EQ(search(v, "same", 1).size(), 1u);
    EXPECT_EQ(search(v, "same", 1)[0], hits[0]);
    EXPECT_EQ(search(v, "same", 0), Json::array());
    EXPECT_NE(v.error("notes_search", {{"query", "x"}, {"limit", -1}}).find("limit"), std::string::npos);
}
