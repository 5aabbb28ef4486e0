#pragma once
// The local language-model server: llama-server of the language engine pack, started on demand
// for one model pack on a free loopback port and kept while it is used (the idle watchdog stops
// it). Its standard error goes to "llama-server.log" in the logs folder, emptied at each start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/slot.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class Process;
struct LlamaStartWait;

struct LlamaEngine {
    std::shared_ptr<Process> child;
    std::string model;  // the model pack id
    std::uint16_t port = 0;
    // Asked of every request by the server, so that no other local program or web page can use it.
    std::string api_key;
    std::chrono::steady_clock::time_point last_use;
    // Answers streaming from it right now: the idle clock does not run while there are any.
    int streams = 0;
    // True while the server loads its model. The record then only holds the slot: the start
    // goes on outside the slot's lock, and callers wait for `start` to end, then look again.
    bool loading = false;
    std::shared_ptr<LlamaStartWait> start;

    LlamaEngine() = default;
    LlamaEngine(const LlamaEngine&) = delete;
    LlamaEngine& operator=(const LlamaEngine&) = delete;
    // The server goes with its record.
    ~LlamaEngine();
};

// The application's language server, behind the engine slot's lock.
EngineSlot<LlamaEngine>& llama_engine_slot(App& app);

// Makes sure a server for the model pack is running and ready; its port. Concurrent callers wait
// for one start and share its server; another model replaces it.
Result<std::uint16_t> ensure_llama_server(App& app, std::string_view model);

// A server handed out for one streamed answer. While it lives the idle watchdog leaves the
// server alone; its end counts as the server's last use.
class LlamaStream {
public:
    LlamaStream(App& app, std::shared_ptr<LlamaEngine> engine);
    ~LlamaStream();
    LlamaStream(const LlamaStream&) = delete;
    LlamaStream& operator=(const LlamaStream&) = delete;
    std::uint16_t port() const { return port_; }
    const std::string& api_key() const { return api_key_; }

private:
    App& app_;
    std::weak_ptr<LlamaEngine> engine_;
    std::uint16_t port_;
    std::string api_key_;
};

// ensure_llama_server for one streamed answer.
Result<std::unique_ptr<LlamaStream>> open_llama_stream(App& app, std::string_view model);

// "Engine log: <last three non-blank lines joined by " | ">" (at most 400 characters), or "".
std::string engine_log_tail(const std::filesystem::path& log_file);
// The ".gguf" files under the folder, depth first, at most four levels of sub-folders.
std::vector<std::filesystem::path> find_gguf_files(const std::filesystem::path& dir);
// Where the server's standard error goes.
std::filesystem::path llama_log_file();

}  // namespace harlum
