#include "engines/llama_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/events.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "engines/catalogue.hpp"
#include "engines/llama_http.hpp"
#include "engines/packs.hpp"
#include "engines/watchdog.hpp"
#include "base/text.hpp"

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReadyLimit = 240s;
constexpr auto kPollEvery = 300ms;

// 32 hexadecimal digits from the kernel's random source.
std::string random_key() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) std::abort();  // only kernels older than 3.17 lack it
        got += static_cast<size_t>(r);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

void collect_gguf(const fs::path& dir, int depth, std::vector<fs::path>& out) {
    if (depth > 4) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_directory(ec2)) collect_gguf(it->path(), depth + 1, out);
        else if (it->path().extension() == ".gguf") out.push_back(it->path());
    }
}

// The system picks a free port; the socket is closed again before the server binds it.
Result<std::uint16_t> free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(files::errno_text(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        return fail(files::errno_text(err));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Empties the log (creating it) for a new start; false when it cannot be opened.
bool reset_log(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The standard text of an exit status: "exit status: 1" or "signal: 9 (SIGKILL)".
std::string exit_status_text(Process& child) {
    while (auto ev = child.next_event(2s)) {
        if (ev->kind != ProcessEvent::Kind::Terminated) continue;
        if (ev->signal) {
            const char* abbrev = sigabbrev_np(ev->signal);
            return "signal: " + std::to_string(ev->signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
        }
        return "exit status: " + std::to_string(ev->exit_code);
    }
    return "exit status: unknown";
}

std::string path_arg(const fs::path& p) { return to_valid_utf8(p.native()); }

// What a started server is reached by.
struct Launched {
    std::shared_ptr<Process> child;
    std::uint16_t port = 0;
    std::string api_key;
};

// Starts llama-server for the pack and waits (up to 4 minutes) until it answers its health
// check. Runs without the slot's lock.
Result<Launched> launch_server(App& app, const Pack& pack) {
    // An engine started now would outlive the quit hook that stops engines.
    if (app.tasks().stopping()) return fail("the application is quitting");
    auto program = TRY(engine_file(pack.engine.value_or("engine.llama"), "llama-server"));
    auto ggufs = find_gguf_files(pack_dir(pack.id));
    auto is_projector = [](const fs::path& p) { return text::to_lower(p.filename().native()).starts_with("mmproj"); };
    std::optional<fs::path> model, projector;
    for (const auto& p : ggufs) {
        if (is_projector(p)) {
            if (!projector) projector = p;
        } else if (!model) {
            model = p;
        }
    }
    if (!model) return fail("no model file in pack");
    auto port = TRY(free_loopback_port());

    ProcessOptions opts;
    opts.argv = {program.string(), "-m", path_arg(*model), "--host", "127.0.0.1", "--port", std::to_string(port),
                 "-c", "4096", "-ngl", "99", "--no-warmup"};
    if (projector) {
        opts.argv.push_back("--mmproj");
        opts.argv.push_back(path_arg(*projector));
    }
    // The key goes through the environment, which other users cannot read, not the command line.
    auto api_key = random_key();
    opts.env_set.emplace_back("LLAMA_API_KEY", api_key);
    opts.capture_stdout = false;
    auto log_file = llama_log_file();
    if (reset_log(log_file)) opts.stderr_file = log_file;
    else opts.capture_stderr = false;

    auto spawned = Process::spawn(opts);
    if (!spawned) {
        log::warn("engines", "failed to start the language engine: {}", spawned.error().message);
        // The reason is what lets the user mend it (a program that may not run, a missing file).
        return fail("failed to start the language engine: " + spawned.error().message);
    }
    auto child = *spawned;
    track_engine_process(app, child);

    const auto started = Clock::now();
    const std::string health = "http://127.0.0.1:" + std::to_string(port) + "/health";
    for (;;) {
        if (!child->running()) {
            return fail("the language engine stopped while loading '" + pack.label + "' (" + exit_status_text(*child) + "). " +
                        engine_log_tail(log_file));
        }
        if (app.tasks().stopping()) {
            kill_engine_process(*child);
            return fail("the application is quitting");
        }
        auto status = http_get_status(health);
        if (status && http_ok(*status)) break;
        if (Clock::now() - started > kReadyLimit) {
            kill_engine_process(*child);
            return fail("the language engine did not become ready in 4 minutes. '" + pack.label + "' needs about " +
                        std::to_string(pack.size_mb) + " MB of free memory; close other apps or pick a smaller model. " +
                        engine_log_tail(log_file));
        }
        std::this_thread::sleep_for(kPollEvery);
    }
    log::info("engines", "language engine ready for {} on port {}", pack.id, port);
    return Launched{std::move(child), port, std::move(api_key)};
}

}  // namespace

// The end of one start, for the callers that wait for it.
struct LlamaStartWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Error> failure;

    void finish(std::optional<Error> why) {
        std::lock_guard lock(mutex);
        done = true;
        failure = std::move(why);
        cv.notify_all();
    }
    std::optional<Error> wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        return failure;
    }
};

namespace {

// The running server for the model, started when needed; `use` runs on it under the slot's
// lock. The slot's lock is never held while a server loads or an old one is stopped: a caller
// that finds a start under way waits for it without the lock and then looks again.
template <class Use>
auto with_llama_server(App& app, std::string_view model, Use use) -> Result<decltype(use(std::declval<LlamaEngine&>()))> {
    auto& slot = llama_engine_slot(app);
    for (;;) {
        std::shared_ptr<LlamaStartWait> in_progress;
        std::string in_progress_model;
        std::shared_ptr<LlamaEngine> mine, old;
        std::optional<Pack> pack;
        {
            std::lock_guard lock(slot.lock());
            auto& current = slot.value();
            if (current && current->loading) {
                in_progress = current->start;
                in_progress_model = current->model;
            } else if (current && current->model == model && current->child && current->child->running()) {
                current->last_use = Clock::now();
                return use(*current);
            } else {
                // It died after it became ready; its port would only give connection errors.
                if (current && current->model == model)
                    log::warn("engines", "the language engine for {} had exited; starting it again", current->model);
                pack = find_pack(model);
                if (!pack) return fail("unknown model " + std::string(model));
                if (!pack_installed(model))
                    return fail_missing_pack(model, "'" + pack->label + "' is not downloaded yet");
                // Another model's server goes (no event for this stop); this record holds the
                // slot while the new one loads.
                old = std::exchange(current, nullptr);
                mine = std::make_shared<LlamaEngine>();
                mine->model = std::string(model);
                mine->loading = true;
                mine->start = std::make_shared<LlamaStartWait>();
                current = mine;
            }
        }
        if (in_progress) {
            auto failure = in_progress->wait();
            // Callers of the same model share the start's outcome.
            if (failure && in_progress_model == model) return std::unexpected(*failure);
            continue;
        }
        old.reset();  // its process is killed here, outside the lock
        auto launched = launch_server(app, *pack);
        {
            std::lock_guard lock(slot.lock());
            auto& current = slot.value();
            if (!launched) {
                if (current == mine) current.reset();
            } else {
                mine->child = launched->child;
                mine->port = launched->port;
                mine->api_key = launched->api_key;
                mine->last_use = Clock::now();
                mine->loading = false;
            }
        }
        mine->start->finish(launched ? std::nullopt : std::optional<Error>(launched.error()));
        if (!launched) return std::unexpected(launched.error());
        emit_event(app, "engine-state", Json{{"engine", "llama"}, {"running", true}, {"model", pack->id}});
        ensure_engine_watchdog(app);
    }
}

}  // namespace

LlamaEngine::~LlamaEngine() {
    if (child) kill_engine_process(*child);
}

fs::path llama_log_file() {
    auto dir = paths::logs_dir();
    return (dir ? *dir : fs::temp_directory_path()) / "llama-server.log";
}

Result<std::uint16_t> ensure_llama_server(App& app, std::string_view model) {
    return with_llama_server(app, model, [](LlamaEngine& engine) { return engine.port; });
}

EngineSlot<LlamaEngine>& llama_engine_slot(App& app) { return app.feature_state<EngineSlot<LlamaEngine>>(); }

Result<std::unique_ptr<LlamaStream>> open_llama_stream(App& app, std::string_view model) {
    // The stream is counted under the slot's lock, so the watchdog cannot stop the server first.
    std::shared_ptr<LlamaEngine> engine;
    TRY_VOID(with_llama_server(app, model, [&](LlamaEngine& e) {
        ++e.streams;
        engine = llama_engine_slot(app).value();
        return true;
    }));
    return std::make_unique<LlamaStream>(app, std::move(engine));
}

// Its stream was counted by open_llama_stream.
LlamaStream::LlamaStream(App& app, std::shared_ptr<LlamaEngine> engine)
    : app_(app), engine_(engine), port_(engine->port), api_key_(engine->api_key) {}

LlamaStream::~LlamaStream() {
    std::lock_guard lock(llama_engine_slot(app_).lock());
    if (auto mine = engine_.lock()) --mine->streams;
    if (auto& current = llama_engine_slot(app_).value()) current->last_use = Clock::now();
}

std::string engine_log_tail(const fs::path& log_file) {
    auto content = files::read_file(log_file);
    if (!content) return "";
    auto text = to_valid_utf8(*content);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::trim(line).empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (lines.empty()) return "";
    std::string joined;
    for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
        if (!joined.empty()) joined += " | ";
        joined += lines[i];
    }
    return "Engine log: " + std::string(text::take_chars(joined, 400));
}

std::vector<fs::path> find_gguf_files(const fs::path& dir) {
    std::vector<fs::path> out;
    collect_gguf(dir, 0, out);
    return out;
}

}  // namespace harlum
