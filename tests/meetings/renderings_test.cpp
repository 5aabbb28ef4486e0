/*
 * Renders a meeting's summary JSON as Markdown and as plain text and compares the results byte for
 * byte, blank lines included. Two tables feed parsed JSON straight to the renderers, odd shapes
 * and wrong types among them. The last test reaches the same renderers through the commands, where
 * the arguments are checked before anything is rendered.
 */
#include <gtest/gtest.h>

#include "meetings/renderings.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(MeetingRenderings, Markdown) {
    struct Case {
        const char* summary;
        const char* transcript;
        const char* expected;
    };
    // A missing title becomes "Meeting", but an empty one stays an empty heading. Values of the
    // wrong type keep their place with empty text: the 3 among the decisions gives "- " and the
    // mark at 5 gives "****". The key "sections", even with an empty list, changes the heading
    // "Action items" to "Plan items".
    const Case cases[] = {
        {"{}", "", "# Meeting\n\n"},
        {"[1,2]", "", "# Meeting\n\n"},
        {R"({"title": ""})", "", "# \n\n"},
        {R"({"title": "T", "summary": "   "})", "  \n ", "# T\n\n"},
        {R"({"title": "Sync", "summary": "We met.", "decisions": ["Ship", 3], "actions": [{"task": "Send deck", "owner": "legal team", "due": "2025-05-02"}, {"task": "Call", "owner": null, "due": ""}, "x"], "followups": ["Budget"], "marks": [{"at": "12:40", "text": "budget"}, {"at": 5, "text": "odd"}]})",
         "A: hello",
         "# Sync\n\n## Summary\n\nWe met.\n\n## Decisions\n\n- Ship\n- \n\n## Action items\n\n- [ ] Send deck · legal team · due "
         "2025-05-02\n- [ ] Call\n- [ ] \n\n## Follow-ups\n\n- Budget\n\n## Flagged moments\n\n- **12:40** budget\n- **** odd\n\n"
         "## Transcript\n\nA: hello\n"},
        {R"({"title": "Visit", "sections": [{"heading": "Plan", "text": "Rest"}, {}], "actions": [{"task": "Recheck"}]})", "",
         "# Visit\n\n## Plan\n\nRest\n\n## \n\n\n\n## Plan items\n\n- [ ] Recheck\n\n"},
        {R"({"sections": [], "actions": [{"task": "A"}]})", "", "# Meeting\n\n## Plan items\n\n- [ ] A\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(summary_to_markdown(Json::parse(c.summary), c.transcript), c.expected);
    }
}

TEST(MeetingRenderings, PlainText) {
    struct Case {
        const char* summary;
        const char* expected;
    };
    // Here the actions stand under PLAN ITEMS with or without sections, and decisions are left
    // out. Once "sections" is present, even empty, the summary is not printed. Headings are
    // upper-cased by the full Unicode rules, so "straße" grows to "STRASSE".
    const Case cases[] = {
        {"{}", "Note"},
        {R"({"summary": "   "})", "Note\n\nSUMMARY"},
        {R"({"title": "Sync", "summary": "We met.", "decisions": ["x"], "actions": [{"task": "Send deck", "owner": "legal team", "due": "2025-05-02"}]})",
         "Sync\n\nSUMMARY\nWe met.\n\nPLAN ITEMS\n- Send deck · legal team · due 2025-05-02"},
        {R"({"title": "Visit", "summary": "hidden", "sections": [{"heading": "Subjective", "text": "Cough"}, {"heading": "straße", "text": "x"}]})",
         "Visit\n\nSUBJECTIVE\nCough\n\nSTRASSE\nx"},
        {R"({"title": "E", "summary": "s", "sections": []})", "E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(summary_to_plain_text(Json::parse(c.summary)), c.expected);
    }
}

TEST(MeetingRenderings, ThroughTheCommands) {
    TestApp t;
    auto md = t.call("meeting_markdown", Json{{"summary", Json::object()}, {"transcript", ""}});
    ASSERT_TRUE(md) << md.error().message;
    EXPECT_EQ(*md, "# Meeting\n\n");
    // An empty transcript was accepted above; a missing key is an error.
    auto missing = t.call("meeting_markdown", Json{{"summary", Json::object()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "invalid args `transcript` for command `meeting_markdown`: command meeting_markdown missing required key transcript");
    auto plain = t.call("meeting_plain", Json{{"summary", Json{{"title", "T"}}}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "T");
}
