#pragma once
// Audio made at test time (flite, sox, ffmpeg, or samples written directly) and a fixture
// speech pack whose recogniser is a stand-in script.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace harlum::test {

namespace fs = std::filesystem;

// Speech by flite's "slt" voice as a 16 kHz mono 16-bit WAV.
fs::path spoken_wav(const fs::path& dir, const std::string& words, const std::string& name = "speech.wav");
// Runs ffmpeg with the arguments (after "-y -loglevel error"); fails the test when it fails.
void run_ffmpeg(const std::vector<std::string>& args);
// A movie (H.264 in the container of the name's extension) with the WAV as its sound track.
fs::path video_with_sound(const fs::path& dir, const fs::path& wav, const std::string& name);
// A WAV of `seconds` of a loud tone with silent stretches [from, to) in seconds.
fs::path tone_wav(const fs::path& path, double seconds, std::uint32_t rate, int channels,
                  const std::vector<std::pair<double, double>>& silences = {});

// Sound files whose headers say what the files cannot hold, made at test time:
// a 16-bit PCM WAV head declaring `rate` and `channels` over `data_bytes` bytes of silence;
fs::path declared_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::size_t data_bytes);
// a half-second FLAC (any name) whose header declares 125 million frames;
fs::path lying_flac(const fs::path& path);
// a three-second MP3 (about 12 KB) whose header counts a billion frames.
fs::path lying_mp3(const fs::path& path);
// The unreadable and lying files above, each with a name for the test's messages.
std::vector<std::pair<std::string, fs::path>> hostile_audio(const fs::path& dir);

struct WavHeader {
    std::uint32_t fmt_size = 0;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint32_t data_bytes = 0;
};
// Reads the header of a WAV whose "fmt " chunk comes first.
WavHeader read_wav_header(const fs::path& path);

// An installed speech engine pack and speech packs described by a fixture catalogue (set via
// HARLUM_TEST_CATALOGUE). The engine program is a stand-in for sherpa-onnx-offline: it records
// its arguments (one per line) in args.txt and the size of every input file in sizes.txt beside
// it, then prints results as the real program does. Its behaviour follows the file "mode":
//   tokens     one result per input: text "piece <n>", tokens ["a","b"], timestamps [0, 1]
//   text:<t>   one result per input with text <t> and no timestamps
//   die        one result, then "error: model crashed" on standard error and exit status 1
//   short      one result for the first input only, exit status 0
//   silent     prints nothing
//   hang       prints nothing until the program that started it has gone (at most 30 s)
// The packs: "model.fx-plain" (no family options), "model.fx-moon" (--moonshine),
// "model.fx-canary" (--canary with src/tgt options of its own), "model.fx-whisper"
// (--whisper-encoder), "model.fx-missing" (not installed).
class SpeechPackFixture {
public:
    explicit SpeechPackFixture(const fs::path& home);
    void set_mode(const std::string& mode) const;
    std::vector<std::string> args() const;
    std::vector<std::uintmax_t> sizes() const;
    const fs::path& engine_dir() const { return engine_dir_; }
    fs::path catalogue() const { return catalogue_; }

private:
    fs::path engine_dir_;
    fs::path catalogue_;
};

}  // namespace harlum::test
