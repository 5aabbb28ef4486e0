#pragma once
// The one screen recording of the program: the recorder `trellick record-screen` started, kept in
// the state slot and stopped through its stop file, for the page, the menu and the local API.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class Process;

struct ScreenRecording {
    std::filesystem::path path;
    // The recording's name in the vault's Recordings folder, which stays open with it: the
    // recorder and the stop file reach both through it, not through the folder's path.
    files::ClaimedFile claim;
    std::string stop_name;
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<Process> child;
    bool mic = false;
    // Set while a start waits for the recorder: the slot is taken, so a second start fails, but
    // there is nothing to stop yet.
    bool starting = false;

    // What the recorder's later lines said: a failure while recording, and whether its output
    // has ended (read by the stop, written by the task that forwards the lines).
    struct Outcome {
        std::mutex mutex;
        std::string error;
        bool ended = false;
    };
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

// Starts the recorder into "<vault>/Recordings/<local time> Screen recording.mp4" (" 2", " 3"...
// when taken) and answers its path once it reports that it records. The folder is reached as
// every vault writer reaches its folder: one that links out of the vault is refused with "path
// escapes the vault". `region` "x,y,w,h" goes to the recorder unchanged.
Result<std::string> start_screen_recording(App& app, bool mic, const std::optional<std::string>& region);
// Stops the recording: {path, seconds, bytes, mic} and `error` when the recorder failed while
// recording (what it wrote is kept).
Result<Json> stop_screen_recording(App& app);
// {recording: false, seconds: 0.0} or {recording: true, seconds, path, mic}.
Json screen_recording_status(App& app);

// How long a start waits for the recorder (40 s); tests shorten it.
void set_screen_record_start_wait(std::chrono::milliseconds wait);
// Runs this program in place of trellick (given "record-screen" and the options); tests only.
void set_screen_recorder_program(std::optional<std::filesystem::path> program);

}  // namespace harlum
