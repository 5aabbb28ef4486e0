#include "api/local_api.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "api/server.hpp"
#include "api/token.hpp"
#include "app/app.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/slot.hpp"
#include "base/log.hpp"

namespace harlum {
namespace {

constexpr auto kDefaultPort = static_cast<std::uint16_t>(setting_default_number("api_port"));

// The application's server: the one to stop, the port it listens on, and which server last
// filled the port slot (an older server ending later leaves it alone).
struct ApiState {
    Slot<std::shared_ptr<ApiShutdown>> shutdown;
    Slot<std::optional<std::uint16_t>> running_port;
    // Why the last start failed, until a server starts or is turned off: a switch left on with no
    // server behind it says why.
    Slot<std::optional<std::string>> last_failure;
    std::mutex generation_mutex;
    std::uint64_t current_generation = 0;
};

ApiState& api_state(App& app) { return app.feature_state<ApiState>(); }

// The stored port when it is a non-negative integer, else the default.
std::uint64_t stored_port(App& app) {
    auto v = setting_value(app, "api_port");
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return kDefaultPort;
}

Result<Json> api_apply(App& app, bool enabled, std::uint16_t port, bool regenerate) {
    // The token a running server takes is stored first: one handed out and then lost with the
    // settings would lock its client out after the next start.
    std::string token = regenerate ? std::string() : setting_string(app, "api_token");
    if (enabled && token.empty()) token = new_api_token();
    std::vector<std::pair<std::string, Json>> values{{"api_enabled", Json(enabled)}, {"api_port", Json(port)}};
    if (regenerate || enabled) values.emplace_back("api_token", Json(token));
    TRY_VOID(store_settings(app, values));
    if (enabled) {
        TRY_VOID(start_api_server(app, port, token));
    } else {
        stop_api_server(app);
        api_state(app).last_failure.replace(std::nullopt);
    }
    return read_api_settings(app);
}

Result<void> start_local_api(App& app) {
    if (!setting_bool(app, "api_enabled")) return {};
    auto port = stored_port(app);
    // A stored port out of range cannot come from the page; the default serves instead.
    if (port > 65535) port = kDefaultPort;
    auto started = start_api_server(app, static_cast<std::uint16_t>(port), make_api_token(app));
    if (!started) log::warn("harlum_lib::api_server", "local API failed to start: {}", started.error().message);
    return {};
}

}  // namespace

Result<void> start_api_server(App& app, std::uint16_t port, const std::string& token) {
    stop_api_server(app);
    auto& api = api_state(app);
    std::uint64_t generation;
    {
        std::lock_guard lock(api.generation_mutex);
        generation = ++api.current_generation;
    }
    auto started = ApiServer::start(app, port, token, [&api, generation] {
        std::lock_guard lock(api.generation_mutex);
        if (api.current_generation == generation) api.running_port.replace(std::nullopt);
    });
    if (!started) {
        std::lock_guard lock(api.generation_mutex);
        if (api.current_generation == generation) api.last_failure.replace(started.error().message);
        return std::unexpected(std::move(started.error()));
    }
    auto server = std::move(*started);
    {
        std::lock_guard lock(api.generation_mutex);
        // A start from another thread in between is newer; this one then stands down.
        if (api.current_generation != generation) {
            server->stop();
            return {};
        }
        api.running_port.replace(server->port());
        api.last_failure.replace(std::nullopt);
    }
    if (auto old = api.shutdown.replace(std::make_shared<ApiShutdown>(ApiShutdown{server, generation})))
        old->server->stop();
    log::info("api", "local API listening on 127.0.0.1:{}", server->port());
    return {};
}

void stop_api_server(App& app) {
    auto& api = api_state(app);
    auto running = api.shutdown.take();
    if (!running) return;
    // Once its listener is closed the server takes no new connection: it no longer runs, even
    // while it finishes the requests in progress.
    running->server->stop();
    std::lock_guard lock(api.generation_mutex);
    if (api.current_generation == running->generation) api.running_port.replace(std::nullopt);
}

Json read_api_settings(App& app) {
    auto running = api_state(app).running_port.get();
    auto failure = api_state(app).last_failure.get();
    return Json{{"enabled", setting_bool(app, "api_enabled")},
                {"port", stored_port(app)},
                {"running", running ? Json(*running) : Json(nullptr)},
                {"token", setting_string(app, "api_token")},
                {"error", failure ? Json(*failure) : Json(nullptr)}};
}

HARLUM_MODULE(local_api) {
    reg.command(make_command("api_apply", Mode::Async, {"enabled", "port", "regenerate"}, &api_apply));
    reg.command(make_command("api_status", Mode::Sync, {}, [](App& app) -> Result<Json> { return read_api_settings(app); }));
    reg.setup_step(SetupStep::LocalApi, &start_local_api);
    reg.on_quit("local API server", [](App& app) { stop_api_server(app); });
}

}  // namespace harlum
