#pragma once
// The settings store: one in-memory copy of "settings.json" shared by the core and the page.
// A change is saved 100 ms after it is made (and once more at exit) and announced to listeners,
// so the page's copy follows the core's writes and the core sees the page's at the next read.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "app/settings_table.hpp"

namespace harlum {

class App;

class SettingsStore {
public:
    // A change: the key, its new value (nullopt when deleted) and who made it ("core" or a window).
    using Listener = std::function<void(const std::string& key, const std::optional<Json>& value, const std::string& origin)>;

    // Loads the file. A missing file gives an empty store; a damaged one is kept beside it as
    // "settings.json.bad" and the store starts empty. A file that is there but cannot be read
    // (no permission, a folder) is never replaced: the store starts empty and every save fails.
    explicit SettingsStore(std::filesystem::path file);
    ~SettingsStore();

    std::optional<Json> get(std::string_view key) const;
    bool has(std::string_view key) const;
    std::vector<std::string> keys() const;
    Json entries() const;  // the whole object
    void set(const std::string& key, Json value, const std::string& origin = "core");
    bool erase(const std::string& key, const std::string& origin = "core");
    void clear(const std::string& origin = "core");

    // Writes the file now (atomically, 0600 in a 0700 folder).
    Result<void> save();
    // For a command whose purpose is to store something: sets the keys and writes the file before
    // answering, announcing the change only once it is stored. When the file cannot be written the
    // keys keep the values they had, and the error is the answer ("the disk holding … is full",
    // missing disk_space, for a full disk).
    Result<void> store(const std::vector<std::pair<std::string, Json>>& values, const std::string& origin = "core");
    // Saves when anything changed since the last save.
    void flush();

    // Listeners run on the thread that made the change, in the order they subscribed.
    int subscribe(Listener listener);
    // Once this returns the listener is not running and never runs again; called from inside
    // that listener it returns at once and the call under way finishes. A listener must not
    // wait for the thread that unsubscribes it.
    void unsubscribe(int id);

    const std::filesystem::path& file() const;

    // Runs the delayed save of a change: `save` after the delay, answering false when it will
    // not run (the change is then saved by the next flush). Without one, the runtime's timer.
    using SaveScheduler = std::function<bool(std::chrono::milliseconds delay, std::function<void()> save)>;
    void set_save_scheduler(SaveScheduler scheduler);
    // Told the error of a delayed save that failed (a full disk, a read-only folder), on the
    // thread of the save, so the user hears of it; a caller of `save` gets the error itself.
    using SaveFailed = std::function<void(const std::string& message)>;
    void set_save_failed(SaveFailed handler);

    struct State;

private:
    void changed(const std::string& key, const std::optional<Json>& value, const std::string& origin);
    std::shared_ptr<State> state_;
};

// The store of the application, opened on first use. Fails only when the folder of the
// settings cannot be determined.
Result<std::shared_ptr<SettingsStore>> settings_store(App& app);
// A copy of the key's value; nullopt when absent or when the store cannot be opened.
std::optional<Json> setting_value(App& app, std::string_view key);
// The stored text when it is a non-empty JSON text, else the default.
std::string setting_string(App& app, std::string_view key, std::string_view fallback);
// The stored value when it is a JSON boolean, else the default.
bool setting_bool(App& app, std::string_view key, bool fallback);
// The same with the default of the settings table.
std::string setting_string(App& app, TextSettingKey key);
bool setting_bool(App& app, BoolSettingKey key);
// The settings table as JSON: per key its name, type ("text", "boolean", "number" or "list"),
// default (null when each reader picks its own), the allowed values of a text where the table
// has them, and the items' type of a list ("text" or "object").
Json settings_table_json();
// Stores the value, announces it and schedules the save.
void set_setting(SettingsStore& store, const std::string& key, Json value);
// The application's store with the values stored and written (SettingsStore::store); a store that
// cannot be opened is the error too.
Result<void> store_settings(App& app, const std::vector<std::pair<std::string, Json>>& values);

}  // namespace harlum
