/*
 * Sends summary and chapter requests through the commands to a local chat server that gives
 * prepared answers. Each test points the model at the server, queues an answer, calls the command
 * and then compares both the result and the request body the server received. Answers must be
 * queued before the call that uses them. The last test repeats a request under several locales to
 * check the date in the prompt.
 */
#include <gtest/gtest.h>

#include "support/chat_fixture.hpp"
#include "support/locales.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
constexpr const char* kModel = "model.lfm25-1.2b";
}

TEST(MeetingSummaryChat, RequestAndReply) {
    TempHome home;
    ChatFixtureServer server;
    TestApp t;
    use_fixture_server(t.app(), kModel, server.port());
    // The answer is cut in the middle of an object and wrapped in a code fence, so the pieces must
    // be joined and the fence removed before it can be parsed.
    server.push(sse_answer({"```json\n{\"title\": \"Visit\", \"sections\": [{\"heading\": \"subjective\", ",
                            "\"text\": \"Cough\"}]}\n```"}));

    // 30,000 characters, two bytes each: only the first 24,000 characters are sent, none split.
    std::string transcript;
    for (int i = 0; i < 30000; ++i) transcript += "é";
    auto r = t.call("meeting_summarize",
                    Json{{"requestId", "s1"}, {"model", kModel}, {"transcript", transcript}, {"template", "soap"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["template"], "soap");
    // The model wrote the heading in lower case; the template's spelling is used. Sections the
    // model left out are filled in, as the fourth one shows.
    EXPECT_EQ((*r)["sections"][0], Json::parse(R"({"heading": "Subjective", "text": "Cough"})"));
    EXPECT_EQ((*r)["sections"][3], Json::parse(R"({"heading": "Plan", "text": "Not discussed."})"));

    auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const auto& body = bodies[0];
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.1f);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("Clinical SOAP note."), std::string::npos);
    // substr counts bytes: 24,000 characters of two bytes each are 48,000.
    EXPECT_EQ(body["messages"][1]["content"], "Transcript:\n\n" + transcript.substr(0, 48000));
    auto done = t.wait_event("chat-done", 2s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload["id"], "s1");
}

TEST(MeetingSummaryChat, DefaultTemplateAndChatFailure) {
    TempHome home;
    ChatFixtureServer server;
    TestApp t;
    use_fixture_server(t.app(), kModel, server.port());
    server.push(sse_answer({"Just prose."}));
    // A null template means the meeting one. The reply holds no JSON, so the prose becomes the
    // summary, the title comes from the template's label and the lists are empty.
    auto r = t.call("meeting_summarize", Json{{"requestId", "s2"}, {"model", kModel}, {"transcript", "hi"}, {"template", nullptr}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, Json::parse(R"({"title": "Meeting minutes", "summary": "Just prose.", "decisions": [], "actions": [],
                                 "followups": [], "template": "meeting"})"));
    EXPECT_NE(server.bodies()[0]["messages"][0]["content"].get<std::string>().find("(3-5 sentences)"), std::string::npos);

    // The earlier answer is used up, so the next request gets this status 500, which must come
    // back as an error and not as an empty summary.
    server.push(ScriptedAnswer{500, {}});
    auto failed = t.call("meeting_summarize", Json{{"requestId", "s3"}, {"model", kModel}, {"transcript", "hi"}});
    EXPECT_FALSE(failed);
}

TEST(MeetingChaptersChat, RequestAndReply) {
    TempHome home;
    ChatFixtureServer server;
    TestApp t;
    use_fixture_server(t.app(), kModel, server.port());
    // The chapters come in the wrong order and are sorted by start; "02:00" becomes 120 seconds.
    server.push(sse_answer({"{\"chapters\": [{\"start\": \"02:00\", \"title\": \"Budget\"}, ",
                            "{\"start\": \"00:00\", \"title\": \"Intro\"}]}"}));
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "[00:01] ab cd ef gh\n";  // 40,000 characters
    auto r = t.call("meeting_chapters", Json{{"requestId", "c1"}, {"model", kModel}, {"lines", lines}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, Json::parse(R"([{"start": 0.0, "title": "Intro"}, {"start": 120.0, "title": "Budget"}])"));
    auto body = server.bodies().at(0);
    // A line here is 20 characters, so the first 20,000 characters are exactly 1,000 whole lines
    // out of 2,000.
    EXPECT_EQ(body["messages"][1]["content"], lines.substr(0, 20000));
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>().substr(0, 40), "You mark chapters in a recording. The in");
}

TEST(MeetingSummaryChat, PromptDateIsEnglishUnderDesktopLocales) {
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        // Set before the app is made and kept until the end of the round, so the whole request
        // runs under this locale.
        ScopedLocale locale(name);
        TempHome home;
        ChatFixtureServer server;
        TestApp t;
        use_fixture_server(t.app(), kModel, server.port());
        server.push(sse_answer({"{\"title\": \"T\", \"summary\": \"S\"}"}));
        // strftime takes the name of the weekday from the current locale. The expected sentence is
        // built in the C locale, so a prompt that followed the desktop's language would not
        // contain it.
        auto today = c_locale_now("Today is %Y-%m-%d (%A).");
        ASSERT_TRUE(t.call("meeting_summarize", Json{{"requestId", "l"}, {"model", kModel}, {"transcript", "hi"}}));
        auto prompt = server.bodies().at(0)["messages"][0]["content"].get<std::string>();
        EXPECT_NE(prompt.find(today), std::string::npos) << prompt;
    }
}
