#pragma once
// The one record of mutable state shared by the main thread, tasks and capture threads: one
// slot per kind of long-running activity, each behind its own lock. An activity ends by taking
// its value out of its slot, so a second stop finds the slot empty.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/fair_mutex.hpp"

namespace harlum {

// Value types owned by the features that fill the slots.
struct PendingFile;
struct FolderWatcher;
struct MicRecording;
struct LlamaEngine;
struct MlxSidecar;
struct MeetingRecording;
struct WakeListener;
struct ScreenRecording;
class Process;
struct ApiShutdown;

// A slot under a plain lock. Never hold it across a wait or together with another slot.
template <class T>
class Slot {
public:
    // Takes the value out, leaving the slot empty.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // A copy of the value (shared handles stay shared).
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Stores a value, returning the old one.
    T replace(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }
    // Stores the value only when the slot is empty; false when it was already set.
    bool put_if_empty(T value) {
        std::lock_guard lock(mutex_);
        if (!is_empty(value_)) return false;
        value_ = std::move(value);
        return true;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return is_empty(value_);
    }
    // Runs `fn` on the value under the lock; keep it short.
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    template <class U> static bool is_empty(const U& v) {
        if constexpr (requires { v.empty(); }) return v.empty();
        else if constexpr (requires { v.has_value(); }) return !v.has_value();
        else return !v;
    }
    mutable std::mutex mutex_;
    T value_{};
};

// An engine slot: its lock is held while the engine starts or answers, and waiters are served
// in order of arrival.
template <class T>
class EngineSlot {
public:
    FairMutex& lock() { return mutex_; }
    // Only while holding lock().
    std::shared_ptr<T>& value() { return value_; }

private:
    FairMutex mutex_;
    std::shared_ptr<T> value_;
};

struct AppState {
    std::shared_ptr<Slot<std::map<std::string, std::shared_ptr<PendingFile>>>> pending_files =
        std::make_shared<Slot<std::map<std::string, std::shared_ptr<PendingFile>>>>();
    Slot<std::shared_ptr<FolderWatcher>> folder_watcher;
    Slot<std::shared_ptr<MicRecording>> dictation_recorder;
    Slot<std::shared_ptr<MicRecording>> memo_recorder;
    EngineSlot<LlamaEngine> llama_engine;
    EngineSlot<MlxSidecar> mlx_sidecar;
    Slot<std::set<std::string>> installing_packs;
    Slot<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> read_aloud_cancels;
    Slot<std::shared_ptr<MeetingRecording>> meeting_recording;
    Slot<std::shared_ptr<Process>> captions_process;
    Slot<std::optional<std::filesystem::path>> captions_stop_file;
    Slot<std::shared_ptr<ApiShutdown>> api_shutdown;
    Slot<std::optional<std::uint16_t>> api_running_port;
    Slot<std::shared_ptr<WakeListener>> wake_listener;
    Slot<std::shared_ptr<ScreenRecording>> screen_recording;
    Slot<std::set<std::string>> cancelled_installs;
};

}  // namespace harlum
