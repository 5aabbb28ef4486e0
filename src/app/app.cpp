#include "app/app.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "app/settings.hpp"
#include "base/json.hpp"

namespace harlum {

App::App(Shell& shell) : shell_(shell) {
    ignore_sigpipe();
    auto reg = collect_modules();
    for (auto& c : reg.commands) dispatcher_.add(std::move(c));
    setup_ = std::move(reg.setup);
    std::stable_sort(setup_.begin(), setup_.end(), [](const auto& a, const auto& b) { return a.step < b.step; });
    quit_ = std::move(reg.quit);
    api_routes_ = std::move(reg.api_routes);
    automation_actions_ = std::move(reg.automation_actions);
    tray_actions_ = std::move(reg.tray_actions);
    recording_probes_ = std::move(reg.recording_probes);
    if (!reg.document_readers.empty()) document_reader_ = std::move(reg.document_readers.back());
}

const ApiHandler* App::api_handler(std::string_view path) const {
    for (const auto& r : api_routes_)
        if (r.path == path) return &r.handler;
    return nullptr;
}

const NamedAutomationAction* App::automation_action(std::string_view name) const {
    for (const auto& a : automation_actions_)
        if (a.name == name) return &a;
    return nullptr;
}

void App::replace_automation_action(const std::string& name, AutomationAction run) {
    for (auto& a : automation_actions_)
        if (a.name == name) {
            a.run = std::move(run);
            return;
        }
    automation_actions_.push_back({name, std::move(run)});
}

const TrayAction* App::tray_action(std::string_view name) const {
    for (const auto& a : tray_actions_)
        if (a.name == name) return &a.run;
    return nullptr;
}

void App::replace_tray_action(const std::string& name, TrayAction run) {
    for (auto& a : tray_actions_)
        if (a.name == name) {
            a.run = std::move(run);
            return;
        }
    tray_actions_.push_back({name, std::move(run)});
}

bool App::is_recording(std::string_view name) {
    for (const auto& p : recording_probes_)
        if (p.name == name) return p.probe(*this);
    return false;
}

const DocumentReader* App::document_reader() const { return document_reader_ ? &*document_reader_ : nullptr; }

App::~App() {
    shutdown();
    // The tasks have ended (or the process ends without destroying the application), so no
    // thread is using the feature state; its destructors (killing engines, ending captures) may
    // block, so they run outside the lock.
    std::vector<FeatureState> features;
    {
        std::lock_guard lock(feature_mutex_);
        features.swap(features_);
    }
    while (!features.empty()) features.pop_back();
    // The store may outlive the application (the page bridge holds it); later saves run alone.
    std::lock_guard lock(settings_mutex_);
    if (settings_) {
        settings_->set_save_scheduler(nullptr);
        settings_->set_save_failed(nullptr);
    }
}

Result<std::shared_ptr<SettingsStore>> App::settings() {
    std::lock_guard lock(settings_mutex_);
    if (settings_) return settings_;
    auto file = paths::settings_file();
    if (!file) return std::unexpected(file.error());
    settings_ = std::make_shared<SettingsStore>(*file);
    settings_->set_save_scheduler([this](std::chrono::milliseconds delay, std::function<void()> save) {
        // At quit the wait is cut short and the save runs at once.
        return tasks_
            .spawn("settings save", [delay, save = std::move(save)](std::stop_token stop) {
                sleep_unless_stopped(stop, delay);
                save();
            })
            .has_value();
    });
    settings_->set_save_failed([this](const std::string& message) {
        emit_event(*this, "settings-error", Json{{"message", message}});
    });
    return settings_;
}

Result<void> App::run_setup() {
    for (int s = static_cast<int>(SetupStep::WindowMaterial); s <= static_cast<int>(SetupStep::WakeWord); ++s) {
        auto step = static_cast<SetupStep>(s);
        for (const auto& hook : setup_) {
            if (hook.step != step) continue;
            auto r = hook.run(*this);
            if (r) continue;
            if (step == SetupStep::TrayMenu) return r;
            if (step == SetupStep::Hotkeys) log::warn("", "hotkey registration failed: {}", r.error().message);
            else log::debug("", "set-up step {}: {}", setup_step_name(step), r.error().message);
        }
    }
    return {};
}

bool App::shutdown() {
    if (shut_down_.exchange(true)) return tasks_ended_;
    tasks_.close();
    for (const auto& hook : quit_) {
        log::debug("", "stopping {}", hook.name);
        hook.run(*this);
    }
    // Nobody waits for the answers of helpers still running: tasks waiting on them end now.
    kill_running_helpers();
    // A task may be waiting for the main thread; when that is this thread, its work goes on.
    std::function<void()> between;
    if (shell_.on_main_thread()) between = [this] { shell_.run_pending_main_work(); };
    auto left = tasks_.wait(std::chrono::steady_clock::now() + kQuitDeadline, between);
    for (const auto& name : left) log::warn("", "the task \"{}\" was still running at quit", name);
    tasks_ended_ = left.empty();
    std::shared_ptr<SettingsStore> store;
    {
        std::lock_guard lock(settings_mutex_);
        store = settings_;
    }
    if (store) store->flush();
    return tasks_ended_;
}

}  // namespace harlum
