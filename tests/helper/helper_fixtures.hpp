#pragma once
// Fixtures for the helper's tests: the real build/trellick, speech and media files made by real
// tools (flite, sox, ffmpeg; see audio_fixtures.hpp), and a private PulseAudio daemon (desktop.hpp).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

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

}  // namespace harlum::test
