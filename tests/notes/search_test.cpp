#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "notes/front_matter.hpp"
#include "notes/listing.hpp"
#include "notes/note_file.hpp"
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

// Letter case is folded as the lowering of the whole text folds it, whatever mixes of ASCII and
// other letters a note holds; a word counts only when the note's text (front matter included)
// holds it, and the title adds its points.
TEST(Search, CaseFoldingAndWhereWordsCount) {
    VaultFixture v;
    struct Case {
        std::string note;  // file name in Inbox; its title where the text names none
        std::string text;
        std::string query;
        double score;  // 0: not a hit
    };
    const std::vector<Case> cases = {
        {"n1.md", "Plan PLAN plan pLaN xxxxxxxxPLANxxxxxxxPlan", "pLAN", 6},
        // Capitals grow ("Ⱥ" takes two bytes, "ⱥ" three) or shrink (the Kelvin sign lowers to "k")
        // as they are lowered: what follows them must still be found.
        {"n2.md", "ȺȺȺȺ PLAN and ⱥ plan", "ⱥ plan", 7},
        {"n3.md", "KELVIN \xE2\x84\xAA-value", "k-value", 1},
        {"n4.md", "Résumé RÉSUMÉ résumé STRAẞE", "RÉSUMÉ straße", 4},
        // A final capital sigma and a dotted capital I lower with what surrounds them.
        {"n5.md", "ΣΟΦΟΣ ΣΟΦΊΑ", "σοφ", 2},
        {"n6.md", "İSTANBUL in the text", "stanbul in", 2},
        // The characters beside A and Z in ASCII are not letters.
        {"n7.md", "ABCDEFG@[Z`{ tail", "@[z", 1},
        {"n8.md", "ABCDEFG@[Z tail", "`{", 0},
        {"Zebra only.md", "nothing of the kind", "zebra", 0},
        {"n9.md", "---\ntitle: Quagga herd\n---\nthe body", "QUAGGA", 6},
        {"n10.md", "---\ntags: [okapi]\n---\nthe body", "okapi", 1},
        {"Tapir notes.md", "a tapir, two TAPIRS", "tapir", 7},
    };
    for (const auto& c : cases) v.note("Inbox/" + c.note, c.text);
    for (const auto& c : cases) {
        std::map<std::string, double> scores;
        for (const auto& h : search(v, c.query)) scores[h["rel"].get<std::string>()] = h["score"].get<double>();
        auto it = scores.find("Inbox/" + c.note);
        if (c.score == 0) EXPECT_EQ(it, scores.end()) << c.query;
        else if (it == scores.end()) ADD_FAILURE() << c.query << " missed " << c.note;
        else EXPECT_EQ(it->second, c.score) << c.query;
    }
}

// Titles are read only for notes that can still be answered; what is answered is what reading
// every title would give: the best `limit` hits, ties in walk order, whichever thread met them first.
TEST(Search, AnswersAsIfEveryTitleWereRead) {
    VaultFixture v;
    // Counts of 1 to 3 and titles with and without the query: scores from 1 to 8 meet in many ties.
    for (int i = 0; i < 400; ++i) {
        std::string words;
        for (int k = 0; k <= i % 3; ++k) words += "red fox ";
        std::string name = (i % 7 == 0 ? "Red fox " : "note ") + std::to_string(i);
        std::string text = i % 11 == 0 ? "---\ntitle: A red fox\n---\n" + words : words;
        v.note((i % 2 ? "Inbox/" : "Daily/deeper/") + name + ".md", text);
    }
    std::vector<fs::path> walk;
    collect_note_files(v.root, walk);
    struct Hit {
        std::string rel;
        double score;
    };
    std::vector<Hit> every;
    for (const auto& path : walk) {
        auto content = *read_utf8_file(path);
        auto lower = text::to_lower(content);
        size_t count = 0;
        for (std::string word : {"red", "fox"})
            for (size_t at = 0; (at = lower.find(word, at)) != std::string::npos; at += word.size()) ++count;
        auto parsed = parse_front_matter(content);
        bool titled = text::to_lower(note_title(parsed.front_matter, parsed.body, path)).find("red fox") != std::string::npos;
        every.push_back({vault_relative_path(path), static_cast<double>(count + (titled ? 5 : 0))});
    }
    std::stable_sort(every.begin(), every.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    for (size_t limit : {1u, 7u, 30u, 100u, 1000u}) {
        auto hits = search(v, "Red Fox", static_cast<int>(limit));
        ASSERT_EQ(hits.size(), std::min<size_t>(limit, every.size())) << limit;
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i]["rel"], every[i].rel) << "limit " << limit << ", place " << i;
            EXPECT_EQ(hits[i]["score"], every[i].score) << "limit " << limit << ", place " << i;
        }
    }
}

// A hit that only reaches the lowest score among the best may still be answered: it may lie
// earlier in the walk than the hits that set that score, met first by another thread.
TEST(Search, RankingPlacesTiesWithTheFloor) {
    HitRanking ranking(3);
    EXPECT_TRUE(ranking.may_place(0));
    ranking.add(5, 8, "e.md");
    ranking.add(7, 6, "g.md");
    ranking.add(9, 7, "i.md");
    EXPECT_TRUE(ranking.may_place(6));
    EXPECT_FALSE(ranking.may_place(5.5f));
    ranking.add(2, 6, "b.md");  // met last, but before g.md in the walk
    EXPECT_FALSE(ranking.may_place(5.5f));
    auto best = ranking.take();
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].path, "e.md");
    EXPECT_EQ(best[1].path, "i.md");
    EXPECT_EQ(best[2].path, "b.md");
    HitRanking none(0);
    EXPECT_FALSE(none.may_place(100));
}
