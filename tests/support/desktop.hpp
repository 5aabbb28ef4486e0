#pragma once
// Real desktop parts for tests, private to one test: an X server (Xvfb, optionally with the
// openbox window manager) with a session bus of its own, and a PulseAudio daemon whose default
// source records what is played into its null sink (or, with a separate microphone, into a second
// null sink of its own). Each sets the variables that point this process at it (DISPLAY,
// DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER) for its own lifetime and is stopped by its pid.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/support.hpp"

namespace harlum::test {

class VirtualDisplay {
public:
    explicit VirtualDisplay(bool window_manager = true);
    ~VirtualDisplay();
    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // ":<n>"

private:
    void start_session_bus();
    std::shared_ptr<Process> server_;
    std::shared_ptr<Process> wm_;
    std::shared_ptr<Process> bus_;
    std::string display_;
    TempDir config_;
    ScopedEnv env_;
};

class PrivatePulse {
public:
    // `format`: the sample format of the sink and so of the microphone ("s16le", "float32le", ...).
    // `separate_mic`: the default source records the sink kMicSink instead of kSink, so that
    // what the computer plays (kSink, the default sink) and what the microphone hears differ.
    explicit PrivatePulse(const std::string& format = "s16le", bool separate_mic = false);
    ~PrivatePulse();
    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + (dir_.path() / "native").string(); }
    static constexpr const char* kSink = "harlum_out";
    static constexpr const char* kMicSink = "harlum_micsink";
    // Plays a WAV file into the sink (and so into the default source) and waits for its end.
    bool play(const std::filesystem::path& wav);
    // Plays a WAV file into what the microphone hears (kMicSink; only with a separate microphone).
    bool play_into_mic(const std::filesystem::path& wav);
    // Ends the daemon now, as a sound server that crashes would.
    void stop();

private:
    TempDir dir_;
    std::shared_ptr<Process> process_;
    bool ready_ = false;
    ScopedEnv env_;
};

// Runs the main loop until one of the events has been sent; its name, or "" on time-out.
std::string wait_any_event(TestApp& app, const std::vector<std::string>& names, std::chrono::milliseconds timeout);

// Silence of this many seconds as a WAV file.
std::filesystem::path silence_wav(const std::filesystem::path& dir, const std::string& name, double seconds);

}  // namespace harlum::test
