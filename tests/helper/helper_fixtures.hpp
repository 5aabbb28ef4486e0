#pragma once
// Fixtures for the helper's tests: the real build/trellick, speech and media files made by real
// tools (flite, sox, ffmpeg), and a private PulseAudio daemon.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"

namespace harlum::test {

struct HelperRun {
    int exit_code = -1;
    std::vector<std::string> lines;  // standard output cut at line feeds
    std::string out;
    std::string err;
    Json last;  // the last line parsed, or null
};

// Runs build/trellick with the arguments; `env` adds variables.
HelperRun run_trellick(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

// Spoken English by flite's "slt" voice, resampled to 16 kHz mono 16-bit.
std::filesystem::path make_speech(const std::filesystem::path& dir, const std::string& name, const std::string& text);
// Runs ffmpeg quietly with the arguments; fails the test when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

// A PulseAudio daemon of its own with one null sink "out"; stopped by its pid.
class PulseDaemon {
public:
    explicit PulseDaemon(const std::filesystem::path& dir);
    ~PulseDaemon();
    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + (dir_ / "native").string(); }

private:
    std::filesystem::path dir_;
    std::shared_ptr<Process> process_;
    bool ready_ = false;
};

}  // namespace harlum::test
