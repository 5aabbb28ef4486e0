// A streamed chat through the interface whose real llama-server (the tiny random-weight model) is
// killed half way: the client reads an error, never a clean end, and the next request is answered
// by a server started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "api/raw_http.hpp"
#include "app/app.hpp"
#include "engines/llama_server.hpp"
#include "support/chat_fixture.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

const std::string kModel = "model.lfm25-1.2b";

struct ChatEngineLossTest : ::testing::Test {
    TempHome home;
    TestApp t;
    std::uint16_t port = 0;
    std::string token;

    void SetUp() override {
        if (!llama_available()) HARLUM_SKIP_WITHOUT_COMPONENT("llama-server is not built: run scripts/setup.sh");
        install_llama_packs({kModel});
        home.env().set("LLAMA_ARG_THREADS", "1");
        auto status = t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
        ASSERT_TRUE(status);
        port = (*status)["running"].get<std::uint16_t>();
        token = (*status)["token"].get<std::string>();
    }
    std::string chat_request(int max_tokens) const {
        // ignore_eos: the tiny model would often end at once; this one goes on to max_tokens.
        auto body = dump(Json{{"model", kModel},
                              {"stream", true},
                              {"max_tokens", max_tokens},
                              {"ignore_eos", true},
                              {"messages", Json::array({Json{{"role", "user"}, {"content", "Tell me a long story."}}})}});
        return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    bool engine_running() {
        std::lock_guard lock(llama_engine_slot(t.app()).lock());
        auto& engine = llama_engine_slot(t.app()).value();
        return engine && engine->child && engine->child->running();
    }
    pid_t engine_pid() {
        std::lock_guard lock(llama_engine_slot(t.app()).lock());
        auto& engine = llama_engine_slot(t.app()).value();
        return engine && engine->child ? engine->child->pid() : -1;
    }
};

}  // namespace

TEST_F(ChatEngineLossTest, AStreamWhoseEngineDiesEndsWithAnErrorNotASuccess) {
    RawConnection c(port);
    ASSERT_TRUE(c.send(chat_request(3000)));
    auto head = c.read_reply(true, 300s);  // the first request starts the server
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200) << head->head;
    std::string body;
    // The answer is under way once its first pieces have come.
    while (body.find("\"content\":") == std::string::npos) {
        auto chunk = c.read_chunk(120s);
        ASSERT_TRUE(chunk && !chunk->empty()) << "the answer ended before it had begun: " << body;
        body += *chunk;
    }
    pid_t pid = engine_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    bool whole = false;
    while (auto chunk = c.read_chunk(120s)) {
        if (chunk->empty()) {
            whole = true;
            break;
        }
        body += *chunk;
    }
    EXPECT_EQ(body.find("[DONE]"), std::string::npos);
    EXPECT_EQ(body.find("\"finish_reason\":\"length\""), std::string::npos) << "the answer was finished before the engine was killed";
    if (whole) {
        // A transfer that ends well ends with the error, on an event of its own.
        const std::string error_event =
            "\n\ndata: {\"error\":{\"message\":\"The language engine stopped answering.\",\"type\":\"server_error\"}}\n\n";
        EXPECT_TRUE(body.ends_with(error_event)) << body.substr(body.size() > 400 ? body.size() - 400 : 0);
    } else {
        EXPECT_TRUE(c.closed_by_server());  // else: broken off, so that the client's read fails
    }

    // The server is started again for the next request, whose end is as it always was. (The
    // killed server's end is recorded a moment after it is reaped.)
    for (auto until = std::chrono::steady_clock::now() + 30s; engine_running() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    RawConnection next(port);
    ASSERT_TRUE(next.send(chat_request(8)));
    auto reply = next.read_reply(false, 300s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"finish_reason\":\"length\""), std::string::npos) << reply->body;
    EXPECT_TRUE(reply->body.ends_with("data: [DONE]\n\n")) << reply->body;
    EXPECT_NE(engine_pid(), pid);
}
