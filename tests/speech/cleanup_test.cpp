/*
 * Tests the text cleanup command twice: against a scripted chat server, where request and answer
 * can be checked exactly, and against a real llama-server, where only the shape of the answer is
 * certain. The scripted answers are queued before the call that uses them.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/chat_fixture.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
constexpr const char* kModel = "model.lfm25-1.2b";
}

TEST(Cleanup, RequestAndAnswers) {
    TempHome home;
    ChatFixtureServer server;
    TestApp t;
    use_fixture_server(t.app(), kModel, server.port());
    struct Case {
        std::vector<std::string> pieces;
        const char* expected;
    };
    // The think block is split over two pieces, so it can only be removed once they are joined. An
    // answer of nothing but white space gives an empty text, not an error.
    const Case cases[] = {
        {{"<think>the user wants", " commas</think>", "  So, we met today.  "}, "So, we met today."},
        {{"  \n ", "\t"}, ""},
        {{"Plain answer."}, "Plain answer."},
    };
    for (const auto& c : cases) {
        server.push(sse_answer(c.pieces));
        auto r = t.call("cleanup_text", Json{{"text", "so um we met today"}, {"model", kModel}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.expected);
    }
    auto body = server.bodies().at(0);
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.1f);
    // The length stands for the whole instruction text, so rewording it means changing this number
    // too.
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>().size(), 246u);
    EXPECT_EQ(body["messages"][1], Json::parse(R"({"role": "user", "content": "so um we met today"})"));
    // The calls above have already returned, so a short wait is enough.
    auto done = t.wait_event("chat-done", 1s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(std::regex_match(done->payload["id"].get<std::string>(), std::regex(R"(cleanup-\d{9})")));

    // A server error must reach the caller as a failure, not as an empty text.
    server.push(ScriptedAnswer{500, {}});
    EXPECT_FALSE(t.call("cleanup_text", Json{{"text", "x"}, {"model", kModel}}));
}

TEST(Cleanup, WithTheRealServer) {
    if (!llama_available()) HARLUM_SKIP_WITHOUT_COMPONENT("llama-server is not built: run scripts/setup.sh");
    TempHome home;
    home.env().set("LLAMA_ARG_THREADS", "1");
    install_llama_packs({kModel});
    TestApp t;
    auto r = t.call("cleanup_text", Json{{"text", "hello there"}, {"model", kModel}}, 180s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_string());
    auto summary = t.call("meeting_summarize",
                          Json{{"requestId", "m1"}, {"model", kModel}, {"transcript", "A: hi"}, {"template", "dap"}}, 180s);
    ASSERT_TRUE(summary) << summary.error().message;
    // The tiny model writes nonsense; the summary is still complete.
    EXPECT_EQ((*summary)["template"], "dap");
    EXPECT_EQ((*summary)["sections"].size(), 3u);
}
