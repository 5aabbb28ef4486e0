// Chat and translation requests against a fixture server that speaks llama-server's chat API:
// the exact request bodies, streamed events and error answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "engines/chat.hpp"
#include "engines/translate.hpp"
#include "support/chat_fixture.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Tests that need an engine first bind a model id to the fixture's port with use_fixture_server,
// then push scripted answers where the reply matters, and only then send the command, because the
// request consumes the answer. Afterwards they compare three things: the command's result, the
// events the app emitted and the request bodies the server kept. Events pile up in the app for the
// whole test, so requests carry distinct ids and payloads filters by id.
struct ChatTest : ::testing::Test {
    TempHome home;
    TestApp t;
    ChatFixtureServer server;

    // A null temperature leaves the member out of the arguments altogether, which is how a test
    // reaches the app's own default: q1 below passes none and its body carries 0.4.
    Result<Json> chat(const std::string& id, const std::string& model, Json messages, Json temperature = nullptr) {
        Json args{{"requestId", id}, {"model", model}, {"messages", std::move(messages)}};
        if (!temperature.is_null()) args["temperature"] = temperature;
        return t.call("chat", args);
    }
    std::vector<Json> payloads(const std::string& name, const std::string& id) {
        std::vector<Json> out;
        // The name is compared first, so value() is called only on events of the wanted kind; an
        // object payload without an id then counts as an empty id instead of throwing.
        for (const auto& e : t.events())
            if (e.name == name && e.payload.value("id", "") == id) out.push_back(e.payload);
        return out;
    }
};

Json user(const std::string& text) { return Json{{"role", "user"}, {"content", text}}; }
Json system_msg(const std::string& text) { return Json{{"role", "system"}, {"content", text}}; }

}  // namespace

TEST_F(ChatTest, RequestBodyAndQwenRule) {
    use_fixture_server(t.app(), "model.qwen35-2b", server.port());
    // Nothing is pushed in this test, so the fixture replies with its own "ok" to all three
    // requests.
    ASSERT_EQ(chat("q1", "model.qwen35-2b", Json::array({user("hi")})), Json("ok"));
    ASSERT_EQ(chat("q2", "model.qwen35-2b", Json::array({system_msg("Be brief."), user("hi")}), 0.7), Json("ok"));
    use_fixture_server(t.app(), "model.lfm25-1.2b", server.port());
    ASSERT_EQ(chat("l1", "model.lfm25-1.2b", Json::array({system_msg("Be brief."), user("hi")})), Json("ok"));

    auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    // The comparison covers the whole body, so an extra or missing member fails it too. The
    // temperature must go through float: 0.4f widened to double is about 0.400000006, which is not
    // equal to the double 0.4. No system message was given, so the Qwen default is expected in
    // front.
    Json expected{{"model", "model.qwen35-2b"},
                  {"messages", Json::array({system_msg(kQwenDefaultSystem), user("hi")})},
                  {"stream", true},
                  {"temperature", static_cast<double>(0.4f)},
                  {"max_tokens", 2048},
                  {"chat_template_kwargs", {{"enable_thinking", false}}}};
    EXPECT_EQ(bodies[0], expected);
    // With a system message of its own, a Qwen chat keeps that text and gets " /no_think"
    // appended; the other model's request below carries the same text untouched.
    EXPECT_EQ(bodies[1]["messages"], Json::array({system_msg("Be brief. /no_think"), user("hi")}));
    EXPECT_EQ(bodies[1]["temperature"], static_cast<double>(0.7f));
    EXPECT_EQ(bodies[2]["messages"], Json::array({system_msg("Be brief."), user("hi")}));
}

TEST_F(ChatTest, StreamsAcrossSplitLinesUntilTheBodyEnds) {
    use_fixture_server(t.app(), "model.lfm25-1.2b", server.port());
    ScriptedAnswer a;
    a.chunks = {
        "data: {\"choices\":[{\"delta\":{\"content\":\"Hel",  // a line split across chunks
        "lo\"}}]}\n\ndata: {\"choices\":[]}\n\n",
        ": comment\n\ndata: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\ndata: not json\n\n",
        "data: [DONE]\n\n",
        sse_piece(" w\u00f6rld"),  // after [DONE]: still read
        "data: {\"choices\":[{\"delta\":{\"content\":\"cut\"}}]}",  // no line end: dropped
    };
    server.push(a);
    auto r = chat("s1", "model.lfm25-1.2b", Json::array({user("hi")}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "Hello w\u00f6rld");
    // Tokens follow complete data lines, not network chunks: "Hel" and "lo" arrive separately but
    // make one delta. The empty choices, the comment, the role-only delta and the line that is not
    // JSON add no token and do not fail the request.
    std::vector<std::string> deltas;
    for (const auto& p : payloads("chat-token", "s1")) deltas.push_back(p["delta"]);
    EXPECT_EQ(deltas, (std::vector<std::string>{"Hello", " w\u00f6rld"}));
    auto done = payloads("chat-done", "s1");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["text"], "Hello w\u00f6rld");
}

TEST_F(ChatTest, AnAnswerTheEngineDidNotFinishFailsWithoutDone) {
    use_fixture_server(t.app(), "model.lfm25-1.2b", server.port());
    const std::string stopped = "The language engine stopped answering.";
    auto piece = sse_piece("Once");
    // The blank line that ends the event is a separate ordinary literal, because inside the raw
    // string \n would stay a backslash and an n.
    std::string finish = R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})" "\n\n";
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        std::string result;  // the answer, or "!" and the failure
    };
    // Each answer lists its status, then its chunks; the broken transfer also gives a content type
    // and sets the last flag. The last two failures and the final case differ in how the stream
    // ends: a finish reason is enough to accept "Once", even "length" and without [DONE].
    const Case cases[] = {
        {"an error status", {500, {}}, "!language engine error 500 Internal Server Error"},
        {"a transfer broken off", {200, {piece, piece}, "text/event-stream", true}, "!" + stopped},
        {"a transfer that ends without the end of the stream", {200, {piece}}, "!" + stopped},
        {"an error event in the stream", {200, {piece, R"(data: {"error":{"code":500,"message":"context full"}})" "\n\n"}},
         "!language engine error: context full"},
        {"a finish reason without [DONE]", {200, {piece, finish}}, "Once"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh id for each case, e1 to e5, keeps the tokens of earlier cases out of the counts
        // below.
        auto id = "e" + std::to_string(++n);
        server.push(c.answer);
        auto r = chat(id, "model.lfm25-1.2b", Json::array({user("hi")}));
        if (c.result.starts_with("!")) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.result.substr(1));
            // what arrived was sent as it came, but never announced as the whole answer
            auto pieces = std::count(c.answer.chunks.begin(), c.answer.chunks.end(), piece);
            // The expected count is the number of chunks equal to piece: 0 for the error status, 2
            // for the broken transfer, 1 for the stream without an end and 1 for the error event.
            EXPECT_EQ(payloads("chat-token", id).size(), static_cast<size_t>(pieces));
            EXPECT_TRUE(payloads("chat-done", id).empty());
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.result);
        }
    }
}

TEST_F(ChatTest, BadMessagesAreRefused) {
    // No fixture is bound here, yet the error names the missing field and not the engine, so the
    // messages are checked before a server matters.
    auto r = chat("b1", "model.lfm25-1.2b", Json::array({Json{{"role", "user"}}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("missing field `content`"), std::string::npos) << r.error().message;
}

TEST_F(ChatTest, TranslateConversationMode) {
    use_fixture_server(t.app(), "model.lfm25-1.2b", server.port());
    server.push(sse_answer({"Hola"}));
    // The whole text travels as one user message, trailing newline included, and the empty source
    // reaches the prompt as an empty string.
    auto r = t.call("translate", {{"requestId", "t1"}, {"model", "model.lfm25-1.2b"}, {"text", "Hello\n"},
                                  {"target", "Spanish"}, {"source", ""}, {"tone", "formal"}});
    ASSERT_EQ(r, Json("Hola"));
    auto body = server.bodies().at(0);
    // The expected prompt comes from translator_prompt itself, so this pins which arguments are
    // passed on, not the wording.
    EXPECT_EQ(body["messages"], Json::array({system_msg(translator_prompt("", "Spanish", "formal")), user("Hello\n")}));
    EXPECT_EQ(body["temperature"], static_cast<double>(0.2f));
}

TEST_F(ChatTest, TranslateGemmaxLineByLine) {
    use_fixture_server(t.app(), "model.gemmax2-2b", server.port());
    server.push(sse_answer({" Hola ", "\n"}));
    server.push(sse_answer({"Adi\u00f3s"}));
    // The text has three lines: "Hello", one of spaces only, and "Bye". The blank one sends no
    // request, so two scripted answers suffice, and the carriage return does not reach the prompt.
    auto r = t.call("translate", {{"requestId", "g1"}, {"model", "model.gemmax2-2b"}, {"text", "Hello\r\n  \nBye\n"},
                                  {"target", "Spanish"}, {"source", "English"}});
    ASSERT_TRUE(r) << r.error().message;
    // Each line's answer is trimmed before joining, so " Hola " plus "\n" becomes "Hola". The
    // blank line survives as an empty one, and the newline at the end of the input adds nothing.
    EXPECT_EQ(*r, "Hola\n\nAdi\u00f3s");
    auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["messages"],
              Json::array({user("Translate this from English to Spanish:\nEnglish: Hello\nSpanish:")}));
    EXPECT_EQ(bodies[1]["messages"], Json::array({user("Translate this from English to Spanish:\nEnglish: Bye\nSpanish:")}));
    // Deltas are streamed untrimmed, so the newline inside the first answer is counted although
    // the joined result drops it.
    int breaks = 0;
    for (const auto& p : payloads("chat-token", "g1")) breaks += p["delta"] == "\n" ? 1 : 0;
    EXPECT_EQ(breaks, 3);  // two between the lines, one inside the first answer
    EXPECT_EQ(payloads("chat-done", "g1").size(), 2u);

    // Without a source the short prompt; a failing line fails the command.
    server.push({500, {}});
    auto failed = t.call("translate", {{"requestId", "g2"}, {"model", "model.gemmax2-2b"}, {"text", "Hi"}, {"target", "German"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "language engine error 500 Internal Server Error");
    // The server keeps bodies for the whole test and records failed requests too, so this one is
    // third, at index 2.
    EXPECT_EQ(server.bodies().at(2)["messages"], Json::array({user("Translate this to German:\nHi\nGerman:")}));
}

// Linux has no system language model: the helper's failure text reaches the caller unchanged.
TEST_F(ChatTest, AppleModelPassesTheHelperFailureOn) {
    auto r = chat("a1", "apple", Json::array({system_msg("Be brief."), user("hi")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no system language model is available on Linux");
    // A chat-done event carries a full answer text, so a failed request must not produce one.
    EXPECT_TRUE(payloads("chat-done", "a1").empty());
}
