#include "engines/watchdog.hpp"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/app.hpp"
#include "app/events.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "app/registry.hpp"
#include "engines/llama_server.hpp"
#include "engines/sidecar.hpp"

namespace harlum {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<long long> g_period_ms{30'000};
std::atomic<long long> g_idle_ms{120'000};

// What one application's watchdog needs: its stop signal and the engine processes to kill at quit.
struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool stop = false;
    bool loop_done = true;
    std::vector<std::weak_ptr<Process>> children;
};

Watch& watch_of(App& app) { return app.feature_state<Watch>(); }

// Stops the slot's engine when it is idle for longer than the limit; true when it did. A slot
// whose lock is taken is in use (starting, or answering a request), so not idle: the pass goes
// on instead of waiting behind it.
template <class T, class Busy>
bool stop_if_idle(EngineSlot<T>& slot, Clock::time_point now, std::chrono::milliseconds limit, Busy busy) {
    std::unique_lock lock(slot.lock(), std::try_to_lock);
    if (!lock) return false;
    auto& engine = slot.value();
    if (!engine || busy(*engine) || now - engine->last_use <= limit) return false;
    engine.reset();  // the record kills its process
    return true;
}

void idle_loop(App& app, Watch* watch, std::chrono::milliseconds period, std::chrono::milliseconds limit,
               std::stop_token stop) {
    std::stop_callback wake(stop, [&] {
        std::lock_guard lock(watch->mutex);
        watch->stop = true;
        watch->cv.notify_all();
    });
    for (;;) {
        {
            std::unique_lock lock(watch->mutex);
            if (watch->cv.wait_for(lock, period, [&] { return watch->stop; })) break;
        }
        engine_idle_pass(app, Clock::now(), limit);
    }
    std::lock_guard lock(watch->mutex);
    watch->loop_done = true;
    watch->cv.notify_all();
}

void shut_down_engines(App& app) {
    auto* watch = &watch_of(app);
    std::unique_lock lock(watch->mutex);
    watch->stop = true;
    watch->cv.notify_all();
    // Killing first ends any request that holds a slot, so the watchdog's pass can finish.
    for (auto& weak : watch->children)
        if (auto child = weak.lock()) child->kill();
    watch->cv.wait_for(lock, 10s, [&] { return watch->loop_done; });
}

}  // namespace

void set_engine_idle_timing(std::chrono::milliseconds period, std::chrono::milliseconds idle_limit) {
    g_period_ms = period.count();
    g_idle_ms = idle_limit.count();
}

void ensure_engine_watchdog(App& app) {
    auto* watch = &watch_of(app);
    {
        std::lock_guard lock(watch->mutex);
        if (watch->started) return;
        watch->started = true;
        watch->loop_done = false;
    }
    std::chrono::milliseconds period(g_period_ms.load()), limit(g_idle_ms.load());
    auto started = app.tasks().spawn("engine watchdog", [&app, watch, period, limit](std::stop_token stop) {
        idle_loop(app, watch, period, limit, stop);
    });
    if (!started) {
        std::lock_guard lock(watch->mutex);
        watch->loop_done = true;
    }
}

void engine_idle_pass(App& app, Clock::time_point now, std::chrono::milliseconds idle_limit) {
    if (stop_if_idle(llama_engine_slot(app), now, idle_limit, [](const LlamaEngine& e) { return e.streams > 0 || e.loading; })) {
        log::info("engines", "stopping the idle language engine");
        emit_event(app, "engine-state", Json{{"engine", "llama"}, {"running", false}});
    }
    if (stop_if_idle(mlx_sidecar_slot(app), now, idle_limit, [](const MlxSidecar&) { return false; })) {
        log::info("engines", "stopping the idle MLX sidecar");
        emit_event(app, "engine-state", Json{{"engine", "mlx"}, {"running", false}});
    }
}

void track_engine_process(App& app, const std::shared_ptr<Process>& child) {
    auto& watch = watch_of(app);
    std::lock_guard lock(watch.mutex);
    std::erase_if(watch.children, [](const auto& w) { return w.expired(); });
    watch.children.push_back(child);
}

void kill_engine_process(Process& child) {
    child.kill(SIGKILL);
    child.wait(5s);
}

HARLUM_MODULE(engine_watchdog) {
    // Engine processes do not outlive the application: a left-over server would hold its memory.
    reg.on_quit("language engine and sidecars", &shut_down_engines);
}

}  // namespace harlum
