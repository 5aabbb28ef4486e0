/*
 * Checks the steps between a model's reply and the stored result, without a chat server. A reply
 * is first reduced to JSON, then shaped into a summary for the chosen template or into a sorted
 * list of chapters. The system prompt and the template list are checked as well, since the
 * headings asked for in the prompt are those the summary is later sorted into. Replies that cannot
 * be used are kept as prose for summaries and give an empty list for chapters.
 */
#include <gtest/gtest.h>

#include "meetings/chapters.hpp"
#include "meetings/summaries.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(ParseJsonReply, ToleratesWrappers) {
    // Differs from every parsed value in the table, so a row shows clearly whether the reply was
    // read or given up.
    const Json fallback{{"fallback", true}};
    struct Case {
        const char* reply;
        const char* expected;
    };
    // Fences are removed even when repeated, and so is a think block, whose own braces would
    // otherwise be taken for the answer. Text around an object is ignored. An object that is not
    // closed, or a closing brace before the opening one, gives the fallback. Bare values such as
    // 42 are valid JSON and are returned as they are.
    const Case cases[] = {
        {R"({"a": 1})", R"({"a": 1})"},
        {"```json\n{\"a\": 1}\n```", R"({"a": 1})"},
        {"```json```json{\"a\": 1}``````", R"({"a": 1})"},
        {"Here you go: {\"a\": {\"b\": 2}} hope it helps", R"({"a": {"b": 2}})"},
        {"<think>{\"no\": 1}</think> {\"a\": 1}", R"({"a": 1})"},
        {"no json here", R"({"fallback": true})"},
        {"{\"a\": 1", R"({"fallback": true})"},
        {"42", "42"},
        {"\"text\"", "\"text\""},
        {"[1, 2]", "[1, 2]"},
        {"} before {", R"({"fallback": true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(parse_json_reply(c.reply, fallback), Json::parse(c.expected));
    }
}

TEST(Summaries, ReplyBecomesASummaryForTheTemplate) {
    const auto& soap = find_summary_template("soap");
    // Headings are matched without regard to case and put in the template's order. The first
    // "plan" wins over the later "PLAN", the heading the template does not know is dropped, and a
    // null text counts as not discussed. Unknown keys such as "custom" are kept.
    auto v = summary_from_reply(
        R"({"title": "Visit", "sections": [{"heading": "plan", "text": "Rest"}, {"heading": "Extra", "text": "x"}, {"heading": "Subjective", "text": null}, {"heading": "PLAN", "text": "second"}], "custom": 1})",
        soap);
    EXPECT_EQ(v["template"], "soap");
    EXPECT_EQ(v["custom"], 1);
    EXPECT_EQ(v["sections"], Json::parse(R"([{"heading": "Subjective", "text": "Not discussed."},
        {"heading": "Objective", "text": "Not discussed."}, {"heading": "Assessment", "text": "Not discussed."},
        {"heading": "Plan", "text": "Rest"}])"));

    // Unknown or empty ids use the meeting template.
    EXPECT_EQ(find_summary_template("").id, "meeting");
    // Ids, unlike headings, must match in case.
    EXPECT_EQ(find_summary_template("SOAP").id, "meeting");

    // No JSON: the prose is kept as the summary; sections are all "Not discussed.".
    auto prose = summary_from_reply("<think>hmm</think>  The team met briefly.  ", find_summary_template("dap"));
    EXPECT_EQ(prose["title"], "DAP note (therapy)");
    EXPECT_EQ(prose["summary"], "The team met briefly.");
    EXPECT_EQ(prose["template"], "dap");
    EXPECT_EQ(prose["sections"].size(), 3u);
    EXPECT_EQ(prose["sections"][2]["text"], "Not discussed.");

    // A bare value is not a summary: the reply is kept instead of being lost.
    auto bare = summary_from_reply("42", find_summary_template("meeting"));
    // parse_json_reply accepts 42 as a value, so the check that a summary is an object has to come
    // after it.
    EXPECT_EQ(bare["summary"], "42");
    EXPECT_EQ(bare["template"], "meeting");
}

TEST(Summaries, PromptAndTemplateList) {
    auto list = summary_templates();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0], Json::parse(R"({"id": "meeting", "label": "Meeting minutes", "sections": []})"));
    EXPECT_EQ(list[8]["id"], "lecture");

    // The date is passed in as text and placed in the prompt unchanged, which lets the whole
    // prompt be compared.
    auto p = summary_system_prompt(find_summary_template("dap"), "2025-05-02 (Friday)");
    EXPECT_EQ(p,
              "You turn transcripts into notes. Therapy progress note in DAP form. Data: what the client reported and what was "
              "observed, interventions used. Assessment: the clinician's interpretation of progress towards goals, risk when "
              "discussed. Plan: next steps, homework, next session. Neutral clinical language; no diagnosis unless stated. "
              "Today is 2025-05-02 (Friday). Reply with JSON only, no prose, exactly this shape: {\"title\": string, "
              "\"summary\": string (1-2 sentences), \"sections\": [{\"heading\": \"Data\", \"text\": string}, {\"heading\": "
              "\"Assessment\", \"text\": string}, {\"heading\": \"Plan\", \"text\": string}] (exactly these headings, in this "
              "order; write \"Not discussed.\" when the transcript has nothing for a section), \"actions\": [{\"task\": "
              "string, \"owner\": string|null, \"due\": string|null (ISO date when stated)}], \"decisions\": [], "
              "\"followups\": []}. Be faithful to the transcript; never invent people, values or dates.");
    // The meeting template has no sections, so its prompt asks for a longer summary and for a list
    // of decisions, which the DAP prompt above fixes as empty.
    auto m = summary_system_prompt(find_summary_template("meeting"), "D");
    EXPECT_NE(m.find("\"summary\": string (3-5 sentences), \"decisions\": [string]"), std::string::npos);

    TestApp t;
    auto r = t.call("templates_list", Json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, list);
}

TEST(Chapters, StartsAndOrdering) {
    struct Case {
        const char* start;
        std::optional<double> seconds;
    };
    // A start has one to three parts, the last in seconds: "1:02:03" is 3600 + 120 + 3 = 3723.
    // Spaces and repeated brackets around it are removed. Parts may have a fraction or a plus
    // sign, so "1.5:00" is 1.5 minutes, 90 s, but hexadecimal, other letters, a fourth part and
    // empty text give no value.
    const Case cases[] = {{"00:00", 0}, {"[05:10]", 310}, {"1:02:03", 3723}, {"75", 75}, {" [[1:30]] ", 90},
                          {"12:xx", std::nullopt}, {"1:2:3:4", std::nullopt}, {"", std::nullopt}, {"0x10", std::nullopt},
                          {"1.5:00", 90}, {"+2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(parse_chapter_start(c.start), c.seconds);
    }

    // Dropped are the start given as a number, the blank title and the start "1:x". Titles are
    // trimmed, and two chapters at 300 s keep the order of the reply. The start "inf" does parse;
    // that chapter is expected with a null start, ahead of 0.
    auto list = chapters_from_reply(
        "<think>x</think>```json\n{\"chapters\": [{\"start\": \"05:00\", \"title\": \" Budget \"}, {\"start\": \"00:00\", "
        "\"title\": \"Intro\"}, {\"start\": 30, \"title\": \"num\"}, {\"start\": \"01:00\", \"title\": \"   \"}, {\"start\": "
        "\"05:00\", \"title\": \"Same time\"}, {\"start\": \"inf\", \"title\": \"Endless\"}, {\"start\": \"1:x\", \"title\": "
        "\"bad\"}]}\n```");
    EXPECT_EQ(list, Json::parse(R"([{"start": null, "title": "Endless"}, {"start": 0.0, "title": "Intro"},
        {"start": 300.0, "title": "Budget"}, {"start": 300.0, "title": "Same time"}])"));
    EXPECT_EQ(chapters_from_reply("no braces at all"), Json::array());
    // The key exists but holds no list, which is treated like a reply without chapters.
    EXPECT_EQ(chapters_from_reply("{\"chapters\": 5}"), Json::array());
}
