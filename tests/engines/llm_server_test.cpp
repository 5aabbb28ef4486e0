// The real llama-server (built by the setup script) with a tiny random-weight model: start
// once, reuse, replace, restart after a crash, failures with the log tail, idle stop, and a
// streamed chat end to end. The answers are nonsense text; only their shape is checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "base/paths.hpp"
#include "engines/chat.hpp"
#include "engines/llama_http.hpp"
#include "engines/llama_server.hpp"
#include "engines/sidecar.hpp"
#include "engines/watchdog.hpp"
#include "support/chat_fixture.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

struct LlamaServerTest : ::testing::Test {
    void SetUp() override {
        if (!llama_available()) HARLUM_SKIP_WITHOUT_COMPONENT("llama-server is not built: run scripts/setup.sh");
        install_llama_packs({"model.lfm25-1.2b", "model.qwen35-0.8b"});
        // One thread: the tiny model gains nothing from more, and spinning threads crawl on a
        // machine busy with parallel tests.
        home.env().set("LLAMA_ARG_THREADS", "1");
    }
    TempHome home;
    TestApp t;

    std::shared_ptr<LlamaEngine> current() {
        std::lock_guard lock(llama_engine_slot(t.app()).lock());
        return llama_engine_slot(t.app()).value();
    }
    int count_events(const std::string& name, const Json& payload) {
        int n = 0;
        for (const auto& e : t.events()) n += e.name == name && e.payload == payload ? 1 : 0;
        return n;
    }
};

bool pid_gone(pid_t pid) {
    // A reaped child is gone; our own waiter reaps it.
    for (int i = 0; i < 100 && std::filesystem::exists("/proc/" + std::to_string(pid)); ++i)
        std::this_thread::sleep_for(20ms);
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace

TEST_F(LlamaServerTest, StreamsAChatStartsOnceAndReuses) {
    Json args{{"requestId", "r1"}, {"model", "model.lfm25-1.2b"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})},
              {"temperature", 0.8}};
    auto first = t.call("chat", args, 120s);
    ASSERT_TRUE(first) << first.error().message;
    std::string streamed;
    std::optional<Json> done;
    for (const auto& e : t.events()) {
        if (e.name == "chat-token" && e.payload["id"] == "r1") streamed += e.payload["delta"].get<std::string>();
        if (e.name == "chat-done" && e.payload["id"] == "r1") done = e.payload;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["text"], *first);
    EXPECT_EQ(streamed, first->get<std::string>());
    EXPECT_FALSE(streamed.empty());

    auto engine = current();
    ASSERT_TRUE(engine);
    pid_t pid = engine->child->pid();
    args["requestId"] = "r2";
    ASSERT_TRUE(t.call("chat", args, 120s));
    EXPECT_EQ(current()->child->pid(), pid);
    EXPECT_EQ(count_events("engine-state", Json{{"engine", "llama"}, {"running", true}, {"model", "model.lfm25-1.2b"}}), 1);
    EXPECT_FALSE(read_text(*paths::logs_dir() / "llama-server.log").empty());

    // The conversation is stored and read back.
    Json messages = args["messages"];
    messages.push_back(Json{{"role", "assistant"}, {"content", *first}});
    ASSERT_TRUE(t.call("chats_save", {{"id", "c1"}, {"model", "model.lfm25-1.2b"}, {"messages", messages}}));
    auto stored = t.call("chats_read", {{"id", "c1"}});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["messages"], messages);
    EXPECT_EQ((*stored)["title"], "hi");

    // The server does not outlive the application.
    t.app().shutdown();
    EXPECT_TRUE(pid_gone(pid));
}

TEST_F(LlamaServerTest, ConcurrentCallersShareOneStartAndAnotherModelReplaces) {
    auto a = std::async(std::launch::async, [&] { return ensure_llama_server(t.app(), "model.lfm25-1.2b"); });
    auto b = std::async(std::launch::async, [&] { return ensure_llama_server(t.app(), "model.lfm25-1.2b"); });
    auto pa = a.get(), pb = b.get();
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(*pa, *pb);
    pid_t first = current()->child->pid();

    auto other = ensure_llama_server(t.app(), "model.qwen35-0.8b");
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_TRUE(pid_gone(first));
    EXPECT_EQ(current()->model, "model.qwen35-0.8b");

    // A server that died after it became ready is not handed out again.
    pid_t second = current()->child->pid();
    ::kill(second, SIGKILL);
    ASSERT_TRUE(pid_gone(second));
    // The child's end is recorded a moment after it is reaped.
    for (int i = 0; i < 100 && current()->child->running(); ++i) std::this_thread::sleep_for(20ms);
    auto again = ensure_llama_server(t.app(), "model.qwen35-0.8b");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NE(current()->child->pid(), second);
    auto health = http_get_status("http://127.0.0.1:" + std::to_string(*again) + "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(*health, 200);
}

TEST_F(LlamaServerTest, FailureTexts) {
    EXPECT_EQ(ensure_llama_server(t.app(), "model.nothing").error().message, "unknown model model.nothing");
    EXPECT_EQ(ensure_llama_server(t.app(), "model.qwen35-2b").error().message, "'Qwen 3.5' is not downloaded yet");

    // Only a projector file.
    auto dir = pack_dir("model.qwen35-4b");
    write_text(dir / "MMPROJ-x.gguf", "");
    ASSERT_TRUE(write_install_marker(dir));
    EXPECT_EQ(ensure_llama_server(t.app(), "model.qwen35-4b").error().message, "no model file in pack");

    // A damaged model: the server exits while loading and its log explains why.
    auto broken = pack_dir("model.qwen35-2b");
    write_text(broken / "model.gguf", "GGUF but not really a model");
    ASSERT_TRUE(write_install_marker(broken));
    auto r = ensure_llama_server(t.app(), "model.qwen35-2b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("the language engine stopped while loading 'Qwen 3.5' (exit status: 1). Engine log: "))
        << r.error().message;
    EXPECT_FALSE(current());
}

TEST_F(LlamaServerTest, IdleServerIsStopped) {
    set_engine_idle_timing(100ms, 500ms);
    auto port = ensure_llama_server(t.app(), "model.lfm25-1.2b");
    set_engine_idle_timing(30s, 120s);
    ASSERT_TRUE(port) << port.error().message;
    pid_t pid = current()->child->pid();
    auto until = std::chrono::steady_clock::now() + 20s;
    while (count_events("engine-state", Json{{"engine", "llama"}, {"running", false}}) == 0 &&
           std::chrono::steady_clock::now() < until)
        t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(count_events("engine-state", Json{{"engine", "llama"}, {"running", false}}), 1);
    EXPECT_FALSE(current());
    EXPECT_TRUE(pid_gone(pid));
}

// The watchdog's rule on both slots at once: more than the limit stops, the limit itself does not.
TEST(EngineIdlePass, StopsOnlyWhatIsIdleLongEnough) {
    TempHome home;
    TestApp t;
    auto now = std::chrono::steady_clock::now();
    auto sleeper = [] { return *Process::spawn({.argv = {"sleep", "600"}, .capture_stdout = false, .capture_stderr = false}); };
    auto llama = std::make_shared<LlamaEngine>();
    llama->child = sleeper();
    llama->model = "model.lfm25-1.2b";
    llama->last_use = now - 121s;
    auto sidecar = std::make_shared<MlxSidecar>();
    sidecar->child = sleeper();
    sidecar->kind = "stt";
    sidecar->last_use = now - 119s;
    llama_engine_slot(t.app()).value() = llama;
    mlx_sidecar_slot(t.app()).value() = sidecar;
    pid_t llama_pid = llama->child->pid();
    llama.reset();

    engine_idle_pass(t.app(), now, 120s);
    EXPECT_FALSE(llama_engine_slot(t.app()).value());
    EXPECT_TRUE(pid_gone(llama_pid));
    EXPECT_TRUE(mlx_sidecar_slot(t.app()).value());

    // A server that streams an answer is busy however old its last use.
    auto busy = std::make_shared<LlamaEngine>();
    busy->child = sleeper();
    busy->last_use = now - 500s;
    busy->streams = 1;
    llama_engine_slot(t.app()).value() = busy;
    engine_idle_pass(t.app(), now + 2s, 120s);
    EXPECT_TRUE(llama_engine_slot(t.app()).value());
    EXPECT_FALSE(mlx_sidecar_slot(t.app()).value());

    std::vector<Json> states;
    t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 50ms);
    for (const auto& e : t.events())
        if (e.name == "engine-state") states.push_back(e.payload);
    EXPECT_EQ(states, (std::vector<Json>{Json{{"engine", "llama"}, {"running", false}}, Json{{"engine", "mlx"}, {"running", false}}}));
}

// An answer that streams for longer than the idle limit is not cut off by the watchdog.
TEST(EngineIdlePass, LongStreamKeepsTheServer) {
    TempHome home;
    TestApp t;
    ChatFixtureServer server;
    use_fixture_server(t.app(), "model.lfm25-1.2b", server.port());
    std::vector<std::string> pieces(60, "x");  // about 0.9 s of streaming
    server.push(sse_answer(pieces));
    set_engine_idle_timing(50ms, 200ms);
    ensure_engine_watchdog(t.app());
    set_engine_idle_timing(30s, 120s);
    auto r = t.call("chat", {{"requestId", "long"}, {"model", "model.lfm25-1.2b"},
                             {"messages", Json::array({Json{{"role", "user"}, {"content", "go"}}})}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->get<std::string>(), std::string(60, 'x'));
    for (const auto& e : t.events()) EXPECT_NE(e.name, "engine-state") << e.payload;
    // Idle afterwards: stopped.
    auto stopped = t.wait_event("engine-state", 5s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->payload, (Json{{"engine", "llama"}, {"running", false}}));
}

// A stand-in for llama-server that stays loading (its health check answers 503) until the
// test creates the file named by STANDIN_RELEASE.
constexpr const char* kSlowLlamaStandIn = R"(#!/usr/bin/python3
import http.server, os, sys
port = int(sys.argv[sys.argv.index("--port") + 1])
open(os.environ["STANDIN_STARTED"], "w").close()
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200 if os.path.exists(os.environ["STANDIN_RELEASE"]) else 503)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", port), Health).serve_forever()
)";

TEST(LlamaServerStart, OthersAreAnsweredWhileAServerLoads) {
    TempHome home;
    TestApp t;
    auto engine = pack_dir("engine.llama");
    write_text(engine / "llama-server", kSlowLlamaStandIn);
    fs::permissions(engine / "llama-server", fs::perms::owner_all);
    ASSERT_TRUE(write_install_marker(engine));
    write_text(pack_dir("model.lfm25-1.2b") / "model.gguf", "GGUF");
    ASSERT_TRUE(write_install_marker(pack_dir("model.lfm25-1.2b")));
    home.env().set("STANDIN_STARTED", (home / "started").string());
    home.env().set("STANDIN_RELEASE", (home / "release").string());

    auto first = std::async(std::launch::async, [&] { return ensure_llama_server(t.app(), "model.lfm25-1.2b"); });
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(home / "started") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(home / "started")) << "the stand-in never started";

    // The figures do not wait for the load, and do not count a server that is not ready.
    auto stats = t.call("home_stats", Json::object(), 30s);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_FALSE((*stats)["engine_loaded"].get<bool>());
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the start ended before the server was ready";

    // A second caller for the same model waits for the same start and gets its server.
    auto second = std::async(std::launch::async, [&] { return ensure_llama_server(t.app(), "model.lfm25-1.2b"); });
    write_text(home / "release", "");
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(*a, *b);
    stats = t.call("home_stats");
    ASSERT_TRUE(stats);
    EXPECT_TRUE((*stats)["engine_loaded"].get<bool>());
    int starts = 0;
    for (const auto& e : t.events()) starts += e.name == "engine-state" && e.payload["running"] == true;
    EXPECT_EQ(starts, 1);
    t.app().shutdown();
}

// An engine program that may not run: the user reads why, straight away, not only the log.
TEST(LlamaServerStart, AProgramThatCannotStartGivesItsReason) {
    TempHome home;
    TestApp t;
    auto engine = pack_dir("engine.llama");
    write_text(engine / "llama-server", "#!/bin/sh\nexit 0\n");
    fs::permissions(engine / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_install_marker(engine));
    auto model = pack_dir("model.qwen35-0.8b");
    write_text(model / "model.gguf", "GGUF");
    ASSERT_TRUE(write_install_marker(model));

    auto r = ensure_llama_server(t.app(), "model.qwen35-0.8b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "failed to start the language engine: could not start " + (engine / "llama-server").string() + ": Permission denied");
}
