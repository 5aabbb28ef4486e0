// The MLX speech engine's requests, with a stand-in sidecar program (MLX does not exist on
// Linux): it keeps every request line in "requests" beside itself and writes the out file unless
// the text says "NOFILE".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engines/sidecar.hpp"
#include "voice/speech_synthesis.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Serves many requests in one run, one JSON line in and one line out. The sed pattern takes the
// path up to the next quote, so it works for paths without quotes or escapes. For NOFILE it still
// answers ok, which leaves it to the caller to notice that no file was written.
constexpr const char* kStandIn = R"SH(#!/bin/sh
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$(dirname "$0")/requests"
  out=$(printf '%s' "$line" | sed -n 's/.*"out":"\([^"]*\)".*/\1/p')
  case "$line" in *NOFILE*) ;; *) printf 'RIFF' > "$out" ;; esac
  echo '{"ok":true}'
done
)SH";

}  // namespace

TEST(SpeechSidecar, RequestsCarryVoiceModelAndReference) {
    TempHome home;
    TestApp t;
    auto out = home / "s.wav";
    // HARLUM_REPO does not yet point to a folder with the sidecar's Python, so the engine is
    // reported as unavailable.
    auto none = synthesize_speech(t.app(), "Hi", VoiceChoice{"py-tts"}, out);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kMlxUnavailable);

    TempDir repo;
    auto python = repo / "sidecar/.venv/bin/python";
    write_text(python, kStandIn);
    ::chmod(python.c_str(), 0755);
    // The script now stands at the place of the Python in this folder; the variable must be set
    // before the next calls for them to find it.
    home.env().set("HARLUM_REPO", repo.path().string());

    ASSERT_TRUE(synthesize_speech(t.app(), "Hi", VoiceChoice{"py-tts"}, out));
    // The "ref:" prefix turns the voice into a reference recording: the path goes to ref_audio,
    // the voice falls back to the default and another model is used.
    ASSERT_TRUE(synthesize_speech(t.app(), "Hi", VoiceChoice{"py-tts", "ref:/r.wav", 1.25f}, out));
    ASSERT_TRUE(synthesize_speech(t.app(), "Hi", VoiceChoice{"py-tts", "", std::nullopt}, out));
    auto missing = synthesize_speech(t.app(), "NOFILE", VoiceChoice{"py-tts"}, home / "none.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "MLX voice produced no audio: No such file or directory");

    std::vector<Json> requests;
    std::istringstream lines(read_text(repo / "sidecar/.venv/bin/requests"));
    for (std::string line; std::getline(lines, line);) requests.push_back(Json::parse(line));
    // The failed request was sent too, but its out path differs, so it is left out of the
    // comparisons below.
    ASSERT_EQ(requests.size(), 4u);
    auto expect = [&](const Json& r, const std::string& voice, const Json& ref, const std::string& model, double speed) {
        EXPECT_EQ(r["cmd"], "speak");
        EXPECT_EQ(r["voice"], voice);
        EXPECT_EQ(r["ref_audio"], ref);
        EXPECT_EQ(r["model"], model);
        EXPECT_DOUBLE_EQ(r["speed"].get<double>(), speed);
        EXPECT_EQ(r["out"], out.string());
    };
    expect(requests[0], "af_heart", nullptr, "mlx-community/Kokoro-82M-bf16", 1.0);
    expect(requests[1], "af_heart", "/r.wav", "mlx-community/chatterbox-6bit", 1.25);
    expect(requests[2], "", nullptr, "mlx-community/Kokoro-82M-bf16", 1.0);  // an empty voice is sent as it is
}
