/*
 * Drives the audio commands through the application with shell scripts in place of the two speech
 * engine programs, so what is tested is everything around them: pack checks, conversion, output
 * names and error messages. ToolPacks prepares the engine folder and the catalogue before TestApp
 * is created, and the tests then switch the scripts between modes through a file. The filler
 * functions are also tested directly on hand-made segments and samples, where the expected numbers
 * can be worked out. The last test runs many commands in a row and compares the scratch folder
 * before and after each.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>

#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/temp_files.hpp"
#include "engines/packs.hpp"
#include "media/wav.hpp"
#include "speech/audio_tools.hpp"
#include "support/audio_fixtures.hpp"
#include "support/pack_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Stand-ins for the speech engine pack's denoiser and separator, which cannot be had here: they
// copy the input with sox. The file "mode" beside them: "ok", "no-output" (exit 0, no file, a
// complaint on standard error) or "vocals-only".
constexpr const char* kToolStandIn = R"(#!/bin/sh
here=$(dirname "$0")
mode=$(cat "$here/mode" 2>/dev/null || echo ok)
for a in "$@"; do printf '%s\n' "$a"; done > "$here/$(basename "$0").args"
for a in "$@"; do
  case "$a" in
    --input-wav=*) in=${a#--input-wav=};;
    --output-wav=*|--output-vocals-wav=*) out1=${a#*-wav=};;
    --output-accompaniment-wav=*) out2=${a#*-wav=};;
  esac
done
if [ "$mode" = no-output ]; then printf 'loading model\r\nerror: cannot open model\r\n' >&2; exit 0; fi
sox "$in" "$out1" vol 0.5
if [ -n "$out2" ] && [ "$mode" != vocals-only ]; then sox "$in" "$out2" vol 0.5; fi
exit 0
)";

// Adds the two tool programs and their model packs to the speech pack fixture. The models are in
// the catalogue but not installed until install() is called, so a test can see both states.
struct ToolPacks {
    SpeechPackFixture speech;
    fs::path bin;

    // Members are initialised in the order they are declared, so speech must stay above bin, which
    // asks it for the engine folder.
    explicit ToolPacks(TempHome& home) : speech(home.home()), bin(speech.engine_dir()) {
        for (auto name : {"sherpa-onnx-offline-denoiser", "sherpa-onnx-offline-source-separation"}) {
            write_text(bin / name, kToolStandIn);
            ::chmod((bin / name).c_str(), 0755);
        }
        auto catalogue = *parse_json(read_text(speech.catalogue()));
        // Nothing is downloaded from these entries: install() puts the files in place by hand, so
        // the address only has to be present.
        for (auto id : {"model.denoiser", "model.vocal-separation"})
            catalogue["packs"].push_back({{"id", id}, {"kind", "model"}, {"label", id}, {"description", "fixture"},
                                          {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}, {"engine", "engine.sherpa"}});
        write_text(speech.catalogue(), dump(catalogue));
        home.env().set("HARLUM_TEST_CATALOGUE", speech.catalogue().string());
    }
    // The scripts never read a model, so any content will do for the files. A failed ASSERT_TRUE
    // leaves only this function, not the test that called it.
    void install(const std::string& id, const std::vector<std::string>& files) {
        fs::create_directories(pack_dir(id) / "content");
        for (const auto& f : files) write_text(pack_dir(id) / "content" / f, "model");
        ASSERT_TRUE(write_install_marker(pack_dir(id)));
    }
    // The scripts read this file each time they run, so a new mode holds from the next command
    // until it is changed again.
    void mode(const std::string& m) { write_text(bin / "mode", m); }
    // The arguments of the latest run only, one to a line, since each run overwrites the file.
    std::string args(const std::string& program) { return read_text(bin / (program + ".args")); }
};

}  // namespace

// The steps build on each other: first no packs, then both installed, then tools that misbehave,
// and last the engine itself removed.
TEST(AudioTools, DenoiseAndSeparate) {
    TempHome home;
    ToolPacks packs(home);
    TestApp t;
    auto song = tone_wav(home / "song.wav", 1, 22050, 2);
    auto before = read_text(song);

    auto missing = t.call("denoise_audio", {{"path", song.string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Download the 'Noise removal' pack first.");
    auto missing2 = t.call("separate_vocals", {{"path", song.string()}});
    ASSERT_FALSE(missing2);
    EXPECT_EQ(missing2.error().message, "Download the 'Vocal separation' pack first.");

    packs.install("model.denoiser", {"gtcrn_simple.onnx"});
    packs.install("model.vocal-separation", {"vocals.onnx", "accompaniment.int8.onnx", "accompaniment.onnx"});
    auto clean = t.call("denoise_audio", {{"path", song.string()}});
    ASSERT_TRUE(clean) << clean.error().message;
    fs::path out = clean->get<std::string>();
    EXPECT_TRUE(out.filename().string().ends_with(" song clean.wav")) << out;
    EXPECT_EQ(out.parent_path().filename(), "Attachments");
    // The script's sox keeps the rate and channels of its input, and the song is 22050 Hz stereo.
    // The 16000 Hz mono result therefore shows that the command converts the sound itself.
    auto header = read_wav_header(out);
    EXPECT_EQ(header.rate, 16000u);
    EXPECT_EQ(header.channels, 1u);
    EXPECT_NE(packs.args("sherpa-onnx-offline-denoiser").find("--speech-denoiser-gtcrn-model=" + (pack_dir("model.denoiser") / "content" / "gtcrn_simple.onnx").string()), std::string::npos);

    auto parts = t.call("separate_vocals", {{"path", song.string()}});
    ASSERT_TRUE(parts) << parts.error().message;
    EXPECT_TRUE((*parts)["vocals"].get<std::string>().ends_with(" song vocals.wav"));
    EXPECT_TRUE(fs::exists((*parts)["accompaniment"].get<std::string>()));
    EXPECT_EQ(read_wav_header((*parts)["vocals"].get<std::string>()).rate, 44100u);
    auto args = packs.args("sherpa-onnx-offline-source-separation");
    // Arguments are recorded one to a line, so this also fixes the order of the first two.
    EXPECT_TRUE(args.starts_with("--num-threads=4\n--spleeter-vocals=")) << args;
    // Both accompaniment files are installed, and the int8 one is chosen. The plain name does not
    // contain this text, so it could not match by accident.
    EXPECT_NE(args.find("accompaniment.int8.onnx"), std::string::npos) << args;
    EXPECT_EQ(read_text(song), before) << "the input is never written";

    // The script exits with 0 here, so the exit code alone cannot reveal the failure; the absent
    // output file must. The message carries the last line of standard error, without "loading
    // model" and without the carriage return.
    packs.mode("no-output");
    auto empty = t.call("denoise_audio", {{"path", song.string()}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "denoising failed: error: cannot open model");
    // The script writes the vocals and prints no complaint, so nothing follows the colon in the
    // message.
    packs.mode("vocals-only");
    auto half = t.call("separate_vocals", {{"path", song.string()}});
    ASSERT_FALSE(half) << "a separation without its accompaniment is a failure";
    EXPECT_EQ(half.error().message, "separation failed: ");

    // The mode left from the previous step still lets the denoiser write its output, so this
    // failure is due to the input.
    write_text(home / "notes.txt", "not a sound");
    EXPECT_FALSE(t.call("denoise_audio", {{"path", (home / "notes.txt").string()}}));
    // The model packs stay installed, so the message has to name the engine and not a model. Keep
    // this step last, because the tools cannot run after it.
    fs::remove_all(pack_dir("engine.sherpa") / "sherpa-onnx");
    auto no_engine = t.call("denoise_audio", {{"path", song.string()}});
    ASSERT_FALSE(no_engine);
    EXPECT_EQ(no_engine.error().message, "noise removal needs the Speech engine. Open Models and download it, then try again.");
}

TEST(AudioTools, FillerSpans) {
    auto segments = *parse_json(R"([
        {"text": "Um,", "start": 1.0, "duration": 0.2},
        {"text": "so the plan is set", "start": 1.2, "duration": 1.0},
        {"text": "UH", "start": 0.02, "duration": 0.01},
        {"text": "like", "start": 3.0},
        {"text": "Ähm!", "start": 4.0, "duration": 0.1},
        {"text": "ben", "start": 5.0, "duration": 0.1},
        {"text": "likely"},
        {"start": 6.0}
    ])");
    auto spans = filler_spans(segments);
    // Each span is the word widened by 0.04 s on both sides, and a word counts as at least 0.06 s
    // long. "UH" at 0.02 for 0.01 s would start at -0.02, which becomes 0, and ends at 0.02 + 0.06
    // + 0.04 = 0.12. "like" has no duration and ends at 3.10 by the same rule. Case and
    // punctuation do not matter, "likely" is no match, and the spans keep the order of the
    // segments.
    std::vector<std::pair<double, double>> want = {{0.96, 1.24}, {0.0, 0.12}, {2.96, 3.10}, {3.96, 4.14}, {4.96, 5.14}};
    ASSERT_EQ(spans.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(spans[i].start, want[i].first, 1e-9) << i;
        EXPECT_NEAR(spans[i].end, want[i].second, 1e-9) << i;
    }
}

TEST(AudioTools, CutFillerSpans) {
    TempDir dir;
    // 1 s at 1000 Hz, every sample 0.5: the fade is 8 frames.
    auto in = dir.path() / "in.wav";
    // 16384 is half of the 16-bit full scale of 32768, so it reads back as 0.5.
    ASSERT_TRUE(write_wav_pcm16(in, 1, 1000, std::vector<std::int16_t>(1000, 16384)));
    struct Case {
        const char* name;
        std::vector<CutSpan> spans;
        // Expected length in seconds. The overlapping spans join into 0.1 to 0.4 and leave 0.7;
        // adding up their lengths separately would wrongly leave 0.65.
        double after;
    } cases[] = {
        {"nothing cut still fades in", {}, 1.0},
        {"overlapping spans cut once", {{0.1, 0.3}, {0.25, 0.4}}, 0.7},
        {"past the end is clipped", {{0.9, 5.0}}, 0.9},
        {"a reversed span cuts nothing", {{0.5, 0.4}}, 1.0},
    };
    for (const auto& c : cases) {
        // Every case writes to the same path, so an existing output must be replaced.
        auto out = dir.path() / "out.wav";
        auto got = cut_filler_spans(in, c.spans, out);
        ASSERT_TRUE(got) << c.name;
        EXPECT_DOUBLE_EQ(got->before, 1.0) << c.name;
        EXPECT_NEAR(got->after, c.after, 1e-9) << c.name;
        auto wav = read_wav(out);
        ASSERT_TRUE(wav);
        // The fade rises in a straight line over 8 frames: frame i holds 0.5 * i / 8, which gives
        // 0 at frame 0, 0.25 at frame 4 and the full 0.5 at frame 8.
        EXPECT_NEAR(wav->samples[0], 0.0, 1e-4) << c.name;
        EXPECT_NEAR(wav->samples[4], 0.25, 1e-3) << c.name;
        EXPECT_NEAR(wav->samples[8], 0.5, 1e-3) << c.name;
        // Only the overlapping case passes this test. Its cut starts at 0.1 s, so frame 100 of the
        // output is the first one kept after the cut, and the fade starts over there.
        if (!c.spans.empty() && c.after < 1.0 && c.spans[0].start < 0.5) {
            EXPECT_NEAR(wav->samples[100], 0.0, 1e-4) << c.name << ": fades in again after the cut";
            EXPECT_NEAR(wav->samples[104], 0.25, 1e-3) << c.name;
        }
    }
    EXPECT_FALSE(cut_filler_spans(dir.path() / "none.wav", {}, dir.path() / "x.wav"));
}

TEST(AudioTools, RemoveFillers) {
    TempHome home;
    ToolPacks packs(home);
    TestApp t;
    auto speech = tone_wav(home / "talk.wav", 2, 16000, 1);
    packs.speech.set_mode("tokens");
    auto none = t.call("remove_fillers", {{"path", speech.string()}, {"engine", "model.fx-plain"}});
    ASSERT_TRUE(none) << none.error().message;
    // The whole answer is compared, so with nothing to cut there must be no "audio" entry either.
    EXPECT_EQ(*none, (Json{{"removed", 0}, {"note", "No filler words were found."}}));

    packs.speech.set_mode("text:Um,");
    auto cut = t.call("remove_fillers", {{"path", speech.string()}, {"engine", "model.fx-plain"}});
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_GE((*cut)["removed"].get<int>(), 1);
    fs::path audio = (*cut)["audio"].get<std::string>();
    EXPECT_TRUE(audio.filename().string().ends_with(" talk tightened.wav")) << audio;
    EXPECT_TRUE(fs::exists(audio));
    EXPECT_LT((*cut)["after"].get<double>(), (*cut)["before"].get<double>());
    std::string note = (*cut)["note"];
    EXPECT_TRUE(note.find(" filler words cut, ") != std::string::npos && note.ends_with("s shorter")) << note;
}

// Whatever a tool made of the input in the scratch folder (the WAV it decoded, the sound track of
// a video) is gone when it answers, on success and on failure alike.
TEST(AudioTools, EveryPathLeavesTheScratchFolderAsItFoundIt) {
    TempHome home;
    ToolPacks packs(home);
    packs.speech.set_mode("tokens");
    TestApp t;
    auto store = settings_store(t.app());
    ASSERT_TRUE(store);
    // The automation and conversion cases below name no engine, so they depend on this setting.
    set_setting(**store, "transcribe_engine", "model.fx-plain");
    auto tone = tone_wav(home / "tone.wav", 1, 16000, 1);
    std::string movie = video_with_sound(home.home(), tone, "clip.mp4").string();
    // An MP3 has to be decoded before a tool can use it, which gives the commands a scratch file
    // to clean up.
    run_ffmpeg({"-i", tone.string(), (home / "song.mp3").string()});
    std::string song = (home / "song.mp3").string();
    ASSERT_TRUE(scratch_dir());
    fs::path scratch = *scratch_dir();
    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch)) names.insert(e.path().filename().string());
        return names;
    };

    // The order of the cases matters, because what a before step does lasts for all later ones.
    // The first two need the packs to be absent, "denoising a video" installs them both, and the
    // last two change the mode of the scripts.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string command;
        Json args;
        bool ok;
    } cases[] = {
        {"denoising without its pack", {}, "denoise_audio", {{"path", song}}, false},
        {"separating without its pack", {}, "separate_vocals", {{"path", song}}, false},
        {"transcribing a video", {}, "transcribe_file", {{"path", movie}, {"engine", "model.fx-plain"}}, true},
        {"transcribing a video with a missing model", {}, "transcribe_file", {{"path", movie}, {"engine", "model.fx-missing"}}, false},
        {"an automation transcribing a video", {}, "automations_run", {{"path", movie}, {"action", "transcribe"}}, true},
        {"converting a video to text", {}, "convert_files", {{"inputs", {movie}}, {"target", "txt"}, {"outDir", (home / "out").string()}}, true},
        {"fillers in a video", {}, "remove_fillers", {{"path", movie}, {"engine", "model.fx-plain"}}, true},
        {"denoising a video", [&] {
             packs.install("model.denoiser", {"gtcrn_simple.onnx"});
             // There is no int8 accompaniment this time, so the next case also shows that the
             // plain file is accepted.
             packs.install("model.vocal-separation", {"vocals.onnx", "accompaniment.onnx"});
         }, "denoise_audio", {{"path", movie}}, true},
        {"separating a video", {}, "separate_vocals", {{"path", movie}}, true},
        {"a denoiser that writes nothing", [&] { packs.mode("no-output"); }, "denoise_audio", {{"path", movie}}, false},
        {"a half separation", [&] { packs.mode("vocals-only"); }, "separate_vocals", {{"path", song}}, false},
    };
    fs::create_directories(home / "out");
    for (const auto& c : cases) {
        if (c.before) c.before();
        // Taken after the before step, so that only the command itself can account for a
        // difference.
        auto found = listing();
        auto r = t.call(c.command, c.args, std::chrono::seconds(120));
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.name << ": " << (r ? r->dump() : r.error().message);
        EXPECT_EQ(listing(), found) << c.name;
    }
}
