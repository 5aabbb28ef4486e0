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

#include "app/slot.hpp"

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

struct AppState {
    std::shared_ptr<Slot<std::map<std::string, std::shared_ptr<PendingFile>>>> pending_files =
        std::make_shared<Slot<std::map<std::string, std::shared_ptr<PendingFile>>>>();
    Slot<std::shared_ptr<FolderWatcher>> folder_watcher;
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
