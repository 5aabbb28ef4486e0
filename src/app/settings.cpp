/*
 * Keeps the settings as one JSON object in memory, tells subscribers about changes and writes the
 * object to a private file. An ordinary change updates memory, runs the listeners on the changing
 * thread and then schedules a write 100 ms later, so a burst of changes shares one write. store()
 * reverses this: it writes first and notifies only on success. Two generation counters tell
 * whether memory is ahead of the file. The free functions at the end read single settings with
 * fallbacks and describe the settings table as JSON.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "app/app.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

namespace harlum {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One subscription. A delivery counts itself in `running` so that unsubscribing can wait it out.
struct ListenerSlot {
    SettingsStore::Listener fn;
    std::mutex mutex;
    std::condition_variable idle;
    // Checked and cleared under `mutex`, the same lock that guards `running`, so no delivery can
    // begin once unsubscribing has cleared it.
    bool active = true;
    int running = 0;
};

// The subscriptions whose listener this thread is running, innermost last.
thread_local std::vector<const ListenerSlot*> delivering;

}  // namespace

// Shared ownership lets a delayed save refer to the state weakly, without depending on the store
// object. `mutex` guards the data, counters, listeners and callbacks. Where both locks are needed,
// `save_mutex` is taken first.
struct SettingsStore::State {
    fs::path file;
    mutable std::mutex mutex;
    Json data = Json::object();
    std::uint64_t generation = 0;  // bumped by every change
    std::uint64_t saved_generation = 0;
    // True from the change that schedules a save until that save starts; changes in between rely
    // on it.
    bool save_scheduled = false;
    std::mutex save_mutex;  // one writer of the file at a time
    std::map<int, std::shared_ptr<ListenerSlot>> listeners;
    int next_listener = 1;
    // Set when the file is there but could not be read: it is never replaced, and the settings
    // live only in memory.
    std::optional<std::string> unreadable;
    SaveScheduler scheduler;
    SaveFailed save_failed;
};

namespace {

void keep_damaged_file(const fs::path& file) {
    fs::path bad = file;
    bad += ".bad";
    std::error_code ec;
    for (int n = 1; fs::exists(bad, ec) && n < 1000; ++n) {
        bad = file;
        bad += ".bad." + std::to_string(n);
    }
    fs::rename(file, bad, ec);
    if (ec)
        log::warn("settings", "settings file {} is damaged and could not be set aside: {}", file.string(),
                  files::errno_text(ec.value()));
    else log::warn("settings", "settings file {} is damaged; kept it as {} and started empty", file.string(), bad.string());
}

Result<void> save_state(SettingsStore::State& st) {
    // Held from the snapshot to the end of the write; otherwise a slower writer could put an older
    // snapshot over a newer one.
    std::lock_guard writer(st.save_mutex);
    if (st.unreadable) return fail(*st.unreadable + "; it is left as it is and changes last only until Harlum quits");
    std::string text;
    std::uint64_t gen;
    {
        // Only the snapshot needs the data lock, so reads and changes go on during the disk work.
        std::lock_guard lock(st.mutex);
        text = dump_pretty(st.data);
        gen = st.generation;
    }
    TRY_VOID(files::ensure_private_dir(st.file.parent_path()));
    TRY_VOID(files::write_atomic(st.file, text, 0600));
    std::lock_guard lock(st.mutex);
    // Records the generation that was written, not the current one. If generation 7 is written
    // while a change makes it 8, the saved value becomes 7 and the state still counts as unsaved.
    // The comparison keeps the counter from moving backwards.
    if (gen > st.saved_generation) st.saved_generation = gen;
    return {};
}

}  // namespace

// A missing file means empty settings. A file that cannot be checked or read turns saving off,
// while one that reads but does not hold a JSON object is set aside, leaving its name free for the
// next save.
SettingsStore::SettingsStore(fs::path file) : state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    std::error_code ec;
    if (!fs::exists(state_->file, ec) && !ec) return;
    auto text = ec ? Result<std::string>(fail("could not read " + state_->file.string() + ": " +
                                              files::errno_text(ec.value())))
                   : files::read_file(state_->file);
    if (!text) {
        log::warn("settings", "{}; the settings are kept in memory and the file is not replaced", text.error().message);
        state_->unreadable = text.error().message;
        return;
    }
    auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) {
        state_->data = std::move(*parsed);
    } else {
        keep_damaged_file(state_->file);
    }
}

// A delayed save holds only a weak reference and may find the state gone, so outstanding changes
// are written here.
SettingsStore::~SettingsStore() { flush(); }

std::optional<Json> SettingsStore::get(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->data.find(key);
    if (it == state_->data.end()) return std::nullopt;
    return *it;
}

bool SettingsStore::has(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    return state_->data.contains(key);
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (auto it = state_->data.begin(); it != state_->data.end(); ++it) out.push_back(it.key());
    return out;
}

Json SettingsStore::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->data;
}

// The listeners are called after the lock is released, because they may read or change settings
// themselves. Setting an equal value still counts as a change.
void SettingsStore::set(const std::string& key, Json value, const std::string& origin) {
    {
        std::lock_guard lock(state_->mutex);
        state_->data[key] = value;
        ++state_->generation;
    }
    changed(key, value, origin);
}

// Removing an absent key returns false and neither notifies anyone nor schedules a save.
bool SettingsStore::erase(const std::string& key, const std::string& origin) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->data.erase(key) == 0) return false;
        ++state_->generation;
    }
    changed(key, std::nullopt, origin);
    return true;
}

void SettingsStore::clear(const std::string& origin) {
    // The names are collected before the object is emptied, since each removed key is reported
    // separately afterwards.
    std::vector<std::string> removed = keys();
    {
        std::lock_guard lock(state_->mutex);
        state_->data = Json::object();
        ++state_->generation;
    }
    for (const auto& k : removed) changed(k, std::nullopt, origin);
}

Result<void> SettingsStore::save() { return save_state(*state_); }

// Writes the whole settings object at once, including other changes still waiting for their
// delayed save. On failure the listeners hear nothing.
Result<void> SettingsStore::store(const std::vector<std::pair<std::string, Json>>& values, const std::string& origin) {
    std::vector<std::optional<Json>> before;
    bool was_saved;
    std::uint64_t ours;
    {
        std::lock_guard lock(state_->mutex);
        // Noted before the edit, because only a state that matched the file beforehand can match
        // it again after the values are put back.
        was_saved = state_->generation == state_->saved_generation;
        for (const auto& [key, value] : values) {
            auto it = state_->data.find(key);
            before.push_back(it == state_->data.end() ? std::nullopt : std::optional<Json>(*it));
            state_->data[key] = value;
        }
        ours = ++state_->generation;
    }
    auto saved = save();
    if (!saved) {
        // Not kept: what was there comes back, unless another writer has changed the key since.
        std::lock_guard lock(state_->mutex);
        // Runs backwards so that a key given twice unwinds properly. With a = 0 and the values a =
        // 1, a = 2, the remembered values are 0 and 1; undoing the second gives 1, undoing the
        // first gives 0. Going forwards, the first step would see 2 instead of 1 and skip.
        for (size_t i = values.size(); i-- > 0;) {
            const auto& [key, value] = values[i];
            auto it = state_->data.find(key);
            if (it == state_->data.end() || *it != value) continue;
            if (before[i]) *it = *before[i];
            else state_->data.erase(it);
        }
        // Back to what the file holds, unless another change came meanwhile: nothing to save.
        bool untouched = state_->generation == ours;
        // Putting values back is a change too. From generation 5, saved 5, the edit makes 6 and
        // the undo 7, and saved becomes 7 as well. Had another change come between, saved would
        // not be raised and the state would stay unsaved.
        ++state_->generation;
        if (was_saved && untouched) state_->saved_generation = state_->generation;
        return saved;
    }
    for (const auto& [key, value] : values) changed(key, value, origin);
    return {};
}

void SettingsStore::flush() {
    bool dirty;
    {
        std::lock_guard lock(state_->mutex);
        dirty = state_->generation != state_->saved_generation;
    }
    if (!dirty) return;
    if (auto r = save(); !r) log::warn("settings", "could not save the settings: {}", r.error().message);
}

// Ids count upwards and are not reused, so an old id cannot remove a later subscription.
int SettingsStore::subscribe(Listener listener) {
    auto slot = std::make_shared<ListenerSlot>();
    slot->fn = std::move(listener);
    std::lock_guard lock(state_->mutex);
    int id = state_->next_listener++;
    state_->listeners.emplace(id, std::move(slot));
    return id;
}

void SettingsStore::unsubscribe(int id) {
    std::shared_ptr<ListenerSlot> slot;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->listeners.find(id);
        if (it == state_->listeners.end()) return;
        slot = std::move(it->second);
        state_->listeners.erase(it);
    }
    // Calls this thread is inside of cannot be waited for: they finish after we return.
    auto own = std::count(delivering.begin(), delivering.end(), slot.get());
    std::unique_lock lock(slot->mutex);
    slot->active = false;
    slot->idle.wait(lock, [&] { return slot->running <= own; });
}

const fs::path& SettingsStore::file() const { return state_->file; }

void SettingsStore::changed(const std::string& key, const std::optional<Json>& value, const std::string& origin) {
    std::vector<std::shared_ptr<ListenerSlot>> listeners;
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        // Copying the shared pointers keeps each slot alive through the loop, even if its listener
        // is unsubscribed, and lets listeners alter the map.
        for (const auto& [id, slot] : state_->listeners) listeners.push_back(slot);
        if (!state_->save_scheduled) state_->save_scheduled = schedule = true;
    }
    // Listeners run without any lock held; one unsubscribed meanwhile is skipped.
    for (const auto& slot : listeners) {
        {
            std::lock_guard lock(slot->mutex);
            if (!slot->active) continue;
            ++slot->running;
        }
        // Lets unsubscribe() recognise calls made on this thread and not wait for them.
        delivering.push_back(slot.get());
        slot->fn(key, value, origin);
        delivering.pop_back();
        {
            std::lock_guard lock(slot->mutex);
            --slot->running;
        }
        slot->idle.notify_all();
    }
    if (!schedule) return;
    std::weak_ptr<State> weak = state_;
    auto save = [weak] {
        auto st = weak.lock();
        if (!st) return;
        {
            std::lock_guard lock(st->mutex);
            // Cleared before the write, so a change made while the file is being written schedules
            // another save.
            st->save_scheduled = false;
        }
        auto r = save_state(*st);
        if (r) return;
        log::warn("settings", "could not save the settings: {}", r.error().message);
        SaveFailed tell;
        {
            std::lock_guard lock(st->mutex);
            // Copied out so that the handler runs without the lock and may use the store.
            tell = st->save_failed;
        }
        if (tell) tell("could not save the settings: " + r.error().message);
    };
    SaveScheduler scheduler;
    {
        std::lock_guard lock(state_->mutex);
        scheduler = state_->scheduler;
    }
    if (!scheduler) return Runtime::get().run_after(100ms, save);
    if (scheduler(100ms, save)) return;
    std::lock_guard lock(state_->mutex);
    // The scheduler did not take the task. Clearing the flag lets the next change try again; until
    // then the change exists only in memory, and flush() still sees it as unsaved.
    state_->save_scheduled = false;
}

void SettingsStore::set_save_scheduler(SaveScheduler scheduler) {
    std::lock_guard lock(state_->mutex);
    state_->scheduler = std::move(scheduler);
}

void SettingsStore::set_save_failed(SaveFailed handler) {
    std::lock_guard lock(state_->mutex);
    state_->save_failed = std::move(handler);
}

Result<std::shared_ptr<SettingsStore>> settings_store(App& app) { return app.settings(); }

std::optional<Json> setting_value(App& app, std::string_view key) {
    auto store = settings_store(app);
    if (!store) return std::nullopt;
    return (*store)->get(key);
}

// The fallback also serves when the store is unavailable, the value is not a string or the string
// is empty.
std::string setting_string(App& app, std::string_view key, std::string_view fallback) {
    auto v = setting_value(app, key);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) return v->get<std::string>();
    return std::string(fallback);
}

bool setting_bool(App& app, std::string_view key, bool fallback) {
    auto v = setting_value(app, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return fallback;
}

std::string setting_string(App& app, TextSettingKey key) { return setting_string(app, key.spec->name, key.spec->text); }

bool setting_bool(App& app, BoolSettingKey key) { return setting_bool(app, key.spec->name, key.spec->flag); }

Json settings_table_json() {
    // Indexed by the numeric value of SettingType, so the order here must follow that enum.
    static constexpr const char* kTypeNames[] = {"text", "boolean", "number", "list"};
    Json out = Json::array();
    for (const auto& s : kSettings) {
        Json entry{{"name", s.name}, {"type", kTypeNames[static_cast<int>(s.type)]}};
        Json& fallback = entry["default"];
        // Null marks a default that the table leaves to the reader. Whole numbers are emitted as
        // integers, so 3.0 becomes 3 while 0.5 stays a fraction.
        if (s.reader_default) fallback = nullptr;
        else if (s.type == SettingType::text) fallback = s.text;
        else if (s.type == SettingType::boolean) fallback = s.flag;
        else if (s.type == SettingType::list) fallback = Json::array();
        else if (auto whole = static_cast<std::int64_t>(s.number); whole == s.number) fallback = whole;
        else fallback = s.number;
        if (!s.allowed.empty()) {
            Json& allowed = entry["allowed"] = Json::array();
            for (auto v : s.allowed) allowed.push_back(v);
        }
        if (s.type == SettingType::list) entry["items"] = s.text_items ? "text" : "object";
        out.push_back(std::move(entry));
    }
    // Sorting by name makes the result independent of the order of the table.
    std::sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
    return out;
}

void set_setting(SettingsStore& store, const std::string& key, Json value) { store.set(key, std::move(value), "core"); }

// Unlike the readers above, this reports an unavailable store as an error, so a caller learns that
// nothing was kept.
Result<void> store_settings(App& app, const std::vector<std::pair<std::string, Json>>& values) {
    auto store = TRY(settings_store(app));
    return store->store(values);
}

}  // namespace harlum
