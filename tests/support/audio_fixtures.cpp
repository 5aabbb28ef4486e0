/*
 * Makes the audio the speech tests work on and sets up a speech engine for them. Some files come
 * from outside programs (flite, sox, ffmpeg); others are built byte by byte, including ones whose
 * headers claim far more than they hold. A reader for WAV headers lets tests inspect what was
 * produced. The pack fixture installs a shell script as the engine, which takes its behaviour from
 * a mode file and records its arguments and input sizes beside itself, where the fixture's methods
 * read them back.
 */
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "engines/packs.hpp"
#include "media/wav.hpp"
#include "support/support.hpp"

namespace harlum::test {

// flite writes a temporary file, which sox converts to 16 kHz, mono, 16-bit. Failures use EXPECT
// because ASSERT cannot be used in a function that returns a value.
fs::path spoken_wav(const fs::path& dir, const std::string& words, const std::string& name) {
    auto raw = dir / (name + ".flite.wav");
    auto out = dir / name;
    auto f = run_program({"flite", "-voice", "slt", "-t", words, "-o", raw.string()});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    auto s = run_program({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", out.string()});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    fs::remove(raw);
    return out;
}

// Existing outputs are overwritten, and -nostdin keeps ffmpeg from reading the test's own input.
void run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-y", "-nostdin", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

fs::path video_with_sound(const fs::path& dir, const fs::path& wav, const std::string& name) {
    // The colour source has no end, so -shortest is what ends the video with the sound.
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=10", "-i", wav.string(), "-shortest", "-c:v", "libx264",
                "-c:a", "aac", (dir / name).string()});
    return dir / name;
}

fs::path tone_wav(const fs::path& path, double seconds, std::uint32_t rate, int channels,
                  const std::vector<std::pair<double, double>>& silences) {
    // Counts frames, not samples: 1.5 s at 16000 Hz is 24000 frames, and with two channels the
    // buffer holds 48000 samples.
    auto frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<std::int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        bool quiet = false;
        // The start of a silence is included and its end is not. From 0.5 to 1.0 at 1000 Hz,
        // frames 500 to 999 are silent and frame 1000 sounds again.
        for (auto [from, to] : silences) quiet = quiet || (t >= from && t < to);
        auto v = quiet ? 0 : static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
        for (int c = 0; c < channels; ++c) pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    EXPECT_TRUE(write_wav_pcm16(path, channels, rate, pcm));
    return path;
}

// Writes a 44-byte PCM header with the given rate and channel count, however implausible, followed
// by that many zero bytes. The declared data size is true; only the format is odd.
fs::path declared_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::size_t data_bytes) {
    // Little-endian, as WAV requires: 8000 is 0x1F40 and is written as 40 1F 00 00.
    auto put = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string h = "RIFF";
    // The RIFF size leaves out its own tag and size field, 8 of the header's 44 bytes, hence 36.
    put(h, static_cast<std::uint32_t>(36 + data_bytes), 4);
    h += "WAVEfmt ";
    put(h, 16, 4);
    put(h, 1, 2);
    put(h, channels, 2);
    put(h, rate, 4);
    put(h, rate * channels * 2u, 4);
    // The field has two bytes, so for 65535 channels the product 131070 is cut to its low 16 bits,
    // 65534.
    put(h, static_cast<std::uint32_t>(channels * 2u), 2);
    put(h, 16, 2);
    h += "data";
    put(h, static_cast<std::uint32_t>(data_bytes), 4);
    h.append(data_bytes, '\0');
    write_text(path, h);
    return path;
}

namespace {

// Writes `value` big-endian over `bytes` bytes at `at`.
void put_be(std::string& s, size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xff);
}

}  // namespace

// Half a second of sound whose header claims 125,000,000 samples per channel, about 43 minutes at
// 48 kHz. The source has its own .flac name because ffmpeg picks the format from the extension,
// and `path` may end in .wav.
fs::path lying_flac(const fs::path& path) {
    auto made = path.parent_path() / "lying-source.flac";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5:sample_rate=48000", "-ac", "2", made.string()});
    auto bytes = read_text(made);
    fs::remove(made);
    // "fLaC", the first block's head, then STREAMINFO: the 36-bit total of samples ends 18 bytes in.
    EXPECT_TRUE(bytes.size() > 26 && bytes.compare(0, 4, "fLaC") == 0);
    // The total starts in the low half of byte 21, whose high half belongs to the sample size.
    // Only the low half is cleared; the remaining 32 bits are bytes 22 to 25.
    bytes[21] = static_cast<char>(static_cast<unsigned char>(bytes[21]) & 0xf0);
    // Big-endian, so 125,000,000, or 0x07735940, becomes 07 73 59 40.
    put_be(bytes, 22, 125'000'000, 4);
    write_text(path, bytes);
    return path;
}

// Three seconds of sound whose first frame claims a billion frames. At 576 samples a frame and 16
// kHz that would be 36,000,000 seconds.
fs::path lying_mp3(const fs::path& path) {
    auto made = path.parent_path() / "lying-source.mp3";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=16000", "-ac", "1", "-b:a", "32k", made.string()});
    auto bytes = read_text(made);
    fs::remove(made);
    // The Xing/Info tag of the first frame: flags, then the frame count when flag 1 is set.
    auto tag = bytes.find("Info");
    // LAME-style encoders write "Info" for a constant bit rate and "Xing" for a variable one; the
    // fields after the tag are laid out alike.
    if (tag == std::string::npos) tag = bytes.find("Xing");
    EXPECT_NE(tag, std::string::npos);
    // Without a tag the offsets would be computed from npos, so the bytes are then left as they
    // are.
    if (tag != std::string::npos) {
        // Sets the flag saying that a frame count follows; without it a reader would not take the
        // next four bytes as one.
        put_be(bytes, tag + 4, (static_cast<unsigned char>(bytes[tag + 7]) | 1u), 4);
        put_be(bytes, tag + 8, 1'000'000'000, 4);
    }
    write_text(path, bytes);
    return path;
}

// Pairs a label with each file. The 1 Hz file is only 80,000 bytes but lasts 40,000 seconds, and
// the 65,535-channel one holds just four frames. The two FLAC calls share a temporary name in
// `dir`, which works because a braced list is evaluated in order.
std::vector<std::pair<std::string, fs::path>> hostile_audio(const fs::path& dir) {
    return {{"1 Hz WAV", declared_wav(dir / "one-hertz.wav", 1, 1, 80'000)},
            {"65,535-channel WAV", declared_wav(dir / "channels.wav", 8000, 65535, 65535 * 2 * 4)},
            {"lying FLAC", lying_flac(dir / "lying.flac")},
            {"lying FLAC named .wav", lying_flac(dir / "lying-flac.wav")},
            {"lying MP3", lying_mp3(dir / "lying.mp3")}};
}

WavHeader read_wav_header(const fs::path& path) {
    auto bytes = read_text(path);
    auto u16 = [&](size_t at) { return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16); };
    WavHeader h;
    // Too short a file, or one whose first chunk is not "fmt ", gives the header as default-built.
    if (bytes.size() < 44 || bytes.compare(12, 4, "fmt ") != 0) return h;
    h.fmt_size = u32(16);
    h.format = u16(20);
    h.channels = u16(22);
    h.rate = u32(24);
    h.bits = u16(34);
    // The chunk contents begin at byte 20, so a 16-byte format chunk puts the next chunk at 36.
    size_t at = 20 + h.fmt_size;
    // Walks the chunks until "data", skipping others such as LIST. The bound keeps the eight bytes
    // of a chunk's head inside the file; if no data chunk turns up, data_bytes keeps its initial
    // value.
    while (at + 8 <= bytes.size()) {
        if (bytes.compare(at, 4, "data") == 0) {
            h.data_bytes = u32(at + 4);
            break;
        }
        at += 8 + u32(at + 4);
    }
    return h;
}

namespace {

// Stand-in for sherpa-onnx-offline, which cannot be had here.
constexpr const char* kStandIn = R"(#!/bin/sh
here=$(dirname "$0")
mode=$(cat "$here/mode" 2>/dev/null || echo tokens)
: > "$here/args.txt"; : > "$here/sizes.txt"
for a in "$@"; do printf '%s\n' "$a" >> "$here/args.txt"; done
if [ "$mode" = hang ]; then
  i=0
  while [ $i -lt 300 ] && kill -0 $PPID 2>/dev/null; do sleep 0.1; i=$((i+1)); done
  exit 1
fi
n=0
for a in "$@"; do
  case "$a" in --*) continue;; esac
  [ -f "$a" ] && stat -c %s "$a" >> "$here/sizes.txt"
  echo "$a" >&2
  case "$mode" in
    tokens) echo "{\"lang\": \"\", \"text\": \"piece $n\", \"tokens\": [\"a\", \"b\"], \"timestamps\": [0, 1]}" >&2;;
    text:*) echo "{\"text\": \"${mode#text:}\"}";;
    die) if [ $n -eq 0 ]; then echo "{\"text\": \"piece 0\"}"; fi;;
    short) if [ $n -eq 0 ]; then echo "{\"text\": \"piece 0\"}"; fi;;
  esac
  n=$((n+1))
done
if [ "$mode" = die ]; then echo "error: model crashed" >&2; exit 1; fi
exit 0
)";

// The files hold only a placeholder word, as the script standing in for the engine does not open
// models. The marker is written last, once the contents are there.
void install_pack(const std::string& id, const std::vector<std::string>& files) {
    auto dir = pack_dir(id) / "content";
    fs::create_directories(dir);
    for (const auto& f : files) write_text(dir / f, "model");
    ASSERT_TRUE(write_install_marker(pack_dir(id)));
}

}  // namespace

// pack_dir decides where the packs go, while `home` receives only the catalogue. Four models are
// installed, with options of different model families for callers to tell apart.
SpeechPackFixture::SpeechPackFixture(const fs::path& home) {
    engine_dir_ = pack_dir("engine.sherpa") / "sherpa-onnx" / "bin";
    fs::create_directories(engine_dir_);
    auto program = engine_dir_ / "sherpa-onnx-offline";
    write_text(program, kStandIn);
    ::chmod(program.c_str(), 0755);
    EXPECT_TRUE(write_install_marker(pack_dir("engine.sherpa")));
    install_pack("model.fx-plain", {"model.onnx", "tokens.txt"});
    install_pack("model.fx-moon", {"encode.onnx", "tokens.txt"});
    install_pack("model.fx-canary", {"encoder.onnx", "tokens.txt"});
    install_pack("model.fx-whisper", {"encoder.onnx", "tokens.txt"});

    auto pack = [](const std::string& id, const std::string& label, std::vector<std::string> args) {
        return Json{{"id", id}, {"kind", "model"}, {"label", label}, {"description", "fixture"},
                    {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}, {"engine", "engine.sherpa"}, {"args", args}};
    };
    Json packs = Json::array();
    packs.push_back({{"id", "engine.sherpa"}, {"kind", "engine"}, {"label", "Speech engine"},
                     {"description", "fixture"}, {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}});
    packs.push_back(pack("model.fx-plain", "Plain", {"--nemo-ctc-model={dir}/model.onnx", "--tokens={dir}/tokens.txt"}));
    packs.push_back(pack("model.fx-moon", "Moon", {"--moonshine-encoder={dir}/encode.onnx", "--tokens={dir}/tokens.txt"}));
    packs.push_back(pack("model.fx-canary", "Canary",
                         {"--canary-encoder={dir}/encoder.onnx", "--canary-src-lang=en", "--canary-tgt-lang=de",
                          "--tokens={dir}/tokens.txt"}));
    packs.push_back(pack("model.fx-whisper", "Whisper", {"--whisper-encoder={dir}/encoder.onnx", "--tokens={dir}/tokens.txt"}));
    // Listed in the catalogue but not installed above, for tests of a model that has yet to be
    // downloaded.
    packs.push_back(pack("model.fx-missing", "Missing model", {"--tokens={dir}/tokens.txt"}));
    catalogue_ = home / "catalogue.json";
    write_text(catalogue_, dump(Json{{"version", 2}, {"packs", packs}}));
}

// The script reads the mode at each run, so it can change between runs; with no file it acts as
// "tokens". "text:hello" answers "hello" for every input, "short" answers only the first and still
// succeeds, "die" answers the first and exits with 1, and "hang" waits up to about 30 seconds.
void SpeechPackFixture::set_mode(const std::string& mode) const { write_text(engine_dir_ / "mode", mode); }

// The script empties its record at each start, so these are the arguments of the latest run alone,
// one per line.
std::vector<std::string> SpeechPackFixture::args() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(engine_dir_ / "args.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Sizes in bytes of the input files, in the order given. Options are not counted, and a run in
// "hang" mode leaves the list empty.
std::vector<std::uintmax_t> SpeechPackFixture::sizes() const {
    std::vector<std::uintmax_t> out;
    std::istringstream in(read_text(engine_dir_ / "sizes.txt"));
    for (std::uintmax_t n; in >> n;) out.push_back(n);
    return out;
}

}  // namespace harlum::test
