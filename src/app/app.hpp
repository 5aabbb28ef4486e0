#pragma once
// The application handle: the shell, the settings store, the command table, the features'
// state and the task group every background task of the application belongs to. Created once per
// process (the GTK program or harlum-call); shut down before it and the shell are destroyed.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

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
    // The menu-bar action of that name; null when no module registered one.
    const TrayAction* tray_action(std::string_view name) const;
    // Puts `run` in place of the registered menu-bar action of that name (tests use stand-ins).
    void replace_tray_action(const std::string& name, TrayAction run);
    // Whether the recording of that name runs; false when no module registered it.
    bool is_recording(std::string_view name);
    // The reader of documents that are not plain text; null when no module registered one.
    const DocumentReader* document_reader() const;

    // The application's one `T`: a feature's own state, made on first use by whichever thread
    // asks first and kept until the application is destroyed. `T` is default-constructible and
    // its constructor does not reach the application.
    template <class T>
    T& feature_state();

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
    Dispatcher dispatcher_;
    std::vector<SetupHook> setup_;
    std::vector<QuitHook> quit_;
    std::vector<ApiRoute> api_routes_;
    std::vector<NamedAutomationAction> automation_actions_;
    std::vector<NamedTrayAction> tray_actions_;
    std::vector<NamedRecordingProbe> recording_probes_;
    std::optional<DocumentReader> document_reader_;
    std::mutex settings_mutex_;
    std::shared_ptr<SettingsStore> settings_;
    TaskGroup tasks_;
    std::atomic<bool> shut_down_{false};
    std::atomic<bool> tasks_ended_{true};
    // Feature state, oldest first. It goes in the destructor once shutdown() has waited for the
    // tasks and run the quit hooks (both still reach it), newest first, before anything above.
    struct FeatureState {
        const void* type;
        std::shared_ptr<void> value;
    };
    std::mutex feature_mutex_;
    std::vector<FeatureState> features_;

    template <class T>
    static constexpr char kFeatureKey = 0;  // its address names T
};

template <class T>
T& App::feature_state() {
    std::lock_guard lock(feature_mutex_);
    for (const auto& f : features_)
        if (f.type == &kFeatureKey<T>) return *static_cast<T*>(f.value.get());
    auto value = std::make_shared<T>();
    T& ref = *value;
    features_.push_back({&kFeatureKey<T>, std::move(value)});
    return ref;
}

}  // namespace harlum
