#pragma once
// Fixtures for language-model tests.
//
// ChatFixtureServer: a small server on 127.0.0.1 that speaks the chat API of llama-server
// (GET /health, POST /v1/chat/completions with server-sent events). Each answer is scripted:
// a status and the body chunks, sent one by one with a pause so that lines may be split across
// reads, and an end that is either whole or broken off. Request bodies are recorded.
//
// use_fixture_server: puts a record into the language-engine slot that points at such a server
// for a model id, so run_chat reaches it through the real code path. Its "process" is a sleeping
// child that stands in for llama-server's life.
//
// install_llama_packs: lays out the real llama-server (built by the setup script) as the
// language engine pack and the tiny random-weight GGUF as model packs.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "engines/llama_server.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

namespace harlum::test {

struct ScriptedAnswer {
    int status = 200;
    std::vector<std::string> chunks;
    std::string content_type = "text/event-stream";
    // After its chunks the connection is dropped without the last chunk, as a server that dies does.
    bool broken_off = false;
};

// "data: {...}\n\n" for one streamed piece of text.
inline std::string sse_piece(const std::string& content) {
    Json ev{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}}}})}};
    return "data: " + dump(ev) + "\n\n";
}

// An answer streaming these pieces and then "data: [DONE]".
inline ScriptedAnswer sse_answer(const std::vector<std::string>& pieces) {
    ScriptedAnswer a;
    for (const auto& p : pieces) a.chunks.push_back(sse_piece(p));
    a.chunks.push_back("data: [DONE]\n\n");
    return a;
}

class ChatFixtureServer {
public:
    ChatFixtureServer() {
        server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"status\":\"ok\"}", "application/json");
        });
        server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            ScriptedAnswer answer;
            {
                std::lock_guard lock(mutex_);
                bodies_.push_back(req.body);
                if (!script_.empty()) {
                    answer = script_.front();
                    script_.pop_front();
                } else {
                    answer = fallback_;
                }
            }
            res.status = answer.status;
            if (answer.status < 200 || answer.status > 299) {
                res.set_content("{\"error\":\"scripted failure\"}", "application/json");
                return;
            }
            auto chunks = std::make_shared<std::vector<std::string>>(answer.chunks);
            res.set_chunked_content_provider(answer.content_type, [chunks, broken = answer.broken_off](size_t, httplib::DataSink& sink) {
                for (const auto& c : *chunks) {
                    sink.write(c.data(), c.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                }
                if (broken) return false;  // the connection closes with the transfer unfinished
                sink.done();
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ChatFixtureServer() {
        server_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    void push(ScriptedAnswer answer) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(answer));
    }
    // Answered once the script is used up.
    void set_fallback(ScriptedAnswer answer) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(answer);
    }
    std::vector<Json> bodies() {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& b : bodies_) out.push_back(parse_json(b).value_or(Json(b)));
        return out;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<ScriptedAnswer> script_;
    ScriptedAnswer fallback_ = sse_answer({"ok"});
    std::vector<std::string> bodies_;
};

inline void use_fixture_server(App& app, const std::string& model, std::uint16_t port) {
    auto engine = std::make_shared<LlamaEngine>();
    engine->child = *Process::spawn({.argv = {"sleep", "600"}, .capture_stdout = false, .capture_stderr = false});
    engine->model = model;
    engine->port = port;
    engine->last_use = std::chrono::steady_clock::now();
    std::lock_guard lock(llama_engine_slot(app).lock());
    llama_engine_slot(app).value() = engine;
}

inline fs::path llama_server_binary() { return setup_cache() / "llama" / "bin" / "llama-server"; }
inline fs::path tiny_gguf() { return setup_cache() / "llama" / "tiny-random.gguf"; }
inline bool llama_available() { return fs::exists(llama_server_binary()) && fs::exists(tiny_gguf()); }

// The engine pack and one model pack per id, each holding a link to the tiny GGUF.
inline void install_llama_packs(const std::vector<std::string>& model_ids) {
    auto engine = pack_dir("engine.llama");
    fs::create_directories(engine);
    fs::create_symlink(llama_server_binary(), engine / "llama-server");
    (void)write_install_marker(engine);
    for (const auto& id : model_ids) {
        auto dir = pack_dir(id);
        fs::create_directories(dir);
        fs::create_symlink(tiny_gguf(), dir / "tiny-random.gguf");
        (void)write_install_marker(dir);
    }
}

}  // namespace harlum::test
