#pragma once
// The application handle: the shell, the shared state, the settings store, the command table
// and the task group every background task of the application belongs to. Created once per
// process (the GTK program or harlum-call); shut down before it and the shell are destroyed.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/registry.hpp"
#include "app/shell.hpp"
#include "base/result.hpp"
#include "base/tasks.hpp"

namespace harlum {

class SettingsStore;

class App {
public:
    // Collects every registered module's commands and hooks.
    explicit App(Shell& shell);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell() { return shell_; }
    AppState& state() { return state_; }
    const Dispatcher& dispatcher() const { return dispatcher_; }
    // Every task the application starts runs in this group (see base/tasks.hpp).
    TaskGroup& tasks() { return tasks_; }
    // The local HTTP interface's routes that modules registered, in registration order.
    const std::vector<ApiRoute>& api_routes() const { return api_routes_; }
    // The handler of the registered route with that path; null when there is none.
    const ApiHandler* api_handler(std::string_view path) const;
    // The folder automation action of that name; null when no module declared one.
    const NamedAutomationAction* automation_action(std::string_view name) const;
    // Puts `run` in place of the registered action of that name (tests use stand-ins); call it
    // before the runner starts.
    void replace_automation_action(const std::string& name, AutomationAction run);

    // The settings store, opened on first use.
    Result<std::shared_ptr<SettingsStore>> settings();

    // Runs the set-up steps in order. A failing menu-bar step is returned; others are logged.
    Result<void> run_setup();
    // Asks every task to stop and refuses new ones, runs the quit hooks, waits for the tasks
    // (up to the deadline, naming those left in a warning), then saves the settings store.
    // True when every task ended; the application may then be destroyed. Later calls answer
    // the first one's outcome at once.
    bool shutdown();

    static constexpr std::chrono::seconds kQuitDeadline{5};

private:
    Shell& shell_;
    AppState state_;
    Dispatcher dispatcher_;
    std::vector<SetupHook> setup_;
    std::vector<QuitHook> quit_;
    std::vector<ApiRoute> api_routes_;
    std::vector<NamedAutomationAction> automation_actions_;
    std::mutex settings_mutex_;
    std::shared_ptr<SettingsStore> settings_;
    TaskGroup tasks_;
    std::atomic<bool> shut_down_{false};
    std::atomic<bool> tasks_ended_{true};
};

}  // namespace harlum
