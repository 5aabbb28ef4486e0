#pragma once
// Meeting recording: the helper's record-system-audio as a long-running child that writes a WAV
// of what this computer plays until its stop file appears. One recording at a time, held in the
// application's meeting slot from before the helper starts until a stop takes it out.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class App;
class Process;

// What the helper's output said after the start, shared by the forwarding task and the stop.
struct RecorderOutcome {
    std::mutex mutex;
    bool ended = false;               // the helper has exited
    std::optional<std::string> error;  // why it ended before it was stopped, or a failure it reported
    bool cut_short = false;            // the recording ended early, on a failure
    std::optional<double> seconds;     // how much the helper says it recorded
};

struct MeetingRecording {
    std::filesystem::path wav;
    std::shared_ptr<Process> helper;  // empty while the recording is starting
    std::shared_ptr<RecorderOutcome> outcome = std::make_shared<RecorderOutcome>();
};

// How the recorder is started: by default the helper beside this program. Tests name a
// stand-in program (it gets the helper's arguments) and a shorter start deadline.
struct RecorderLaunch {
    std::vector<std::string> program;
    std::chrono::milliseconds start_deadline = std::chrono::seconds(20);
};

inline constexpr const char* kAlreadyRecording = "A meeting is already recording.";
inline constexpr const char* kNotRecording = "not recording";

// Whether a meeting recording runs or is starting.
bool is_meeting_recording(App& app);

// Starts a recording and answers its WAV path once the helper reports that it records.
Result<std::string> start_meeting_recording(App& app, const RecorderLaunch& launch = {});
// Stops the recording and answers its WAV path. A recording that ended early on a failure is a
// failure naming the reason and where what was recorded until then is kept.
Result<std::string> stop_meeting_recording(App& app);

// The texts of a failed start, by what the helper did.
std::string capture_refused_text(const std::string& reason);

}  // namespace harlum
