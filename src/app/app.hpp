#pragma once
// The application handle: the shell, the shared state, the settings store and the command
// table. Created once per process (the GTK program or harlum-call) and kept until it ends.
#include <memory>
#include <mutex>

#include "app/app_state.hpp"
#include "app/dispatch.hpp"
#include "app/registry.hpp"
#include "base/result.hpp"
#include "app/shell.hpp"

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

    // The settings store, opened on first use.
    Result<std::shared_ptr<SettingsStore>> settings();

    // Runs the set-up steps in order. A failing menu-bar step is returned; others are logged.
    Result<void> run_setup();
    // Stops every running activity (quit hooks), then saves the settings store.
    void shutdown();

private:
    Shell& shell_;
    AppState state_;
    Dispatcher dispatcher_;
    std::vector<SetupHook> setup_;
    std::vector<QuitHook> quit_;
    std::mutex settings_mutex_;
    std::shared_ptr<SettingsStore> settings_;
    bool shut_down_ = false;
};

}  // namespace harlum
