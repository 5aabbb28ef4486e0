// Speaker labels: the rules on turns as tables, and the command through a stand-in diarization
// program with real speech transcribed by the "apple" engine (the helper's recogniser).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engines/packs.hpp"
#include "meetings/speakers.hpp"
#include "voice/voices.hpp"
#include "support/audio_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

TEST(SpeakerTurns, ParsesTheProgramsTurnLines) {
    // The third field gives the cluster: its sign and leading zeros are accepted ("speaker_+02" is
    // 2), the prefix may be absent ("5 -- 6 7" is cluster 7), and a name without a number counts
    // as 0. Lines with a single dash, a start that is no number or no third field are skipped, as
    // is the progress line.
    auto turns = parse_diarization_output(
        "progress 10%\n0.031 -- 2.522 speaker_00\n  3.000   --  4.5 speaker_+02 extra\n"
        "5 -- 6 7\n7 - 8 speaker_01\nx -- 9 speaker_01\n9 -- 10 speaker_x\n11 -- 12");
    EXPECT_EQ(turns, (std::vector<DiarizedTurn>{{0.031, 2.522, 0}, {3, 4.5, 2}, {5, 6, 7}, {9, 10, 0}}));
}

TEST(SpeakerTurns, MergesCloseTurnsOfOneCluster) {
    struct Case {
        std::vector<DiarizedTurn> in, out;
    };
    // The gap must be under one second: 1 to 1.99 is 0.99 s and merges, 1 to 2.0 is exactly 1 s
    // and does not. In the last row cluster 1 starts just 0.2 s after cluster 0 ends, yet turns of
    // different clusters stay apart.
    const Case cases[] = {
        {{{0, 1, 0}, {1.99, 3, 0}}, {{0, 3, 0}}},
        {{{0, 1, 0}, {2.0, 3, 0}}, {{0, 1, 0}, {2, 3, 0}}},
        {{{0, 2, 0}, {1.5, 3, 0}}, {{0, 3, 0}}},  // overlapping
        {{{0, 1, 0}, {1.2, 2, 1}, {2.1, 3, 0}}, {{0, 1, 0}, {1.2, 2, 1}, {2.1, 3, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(merge_turns(c.in), c.out);
}

TEST(SpeakerTurns, LabelsByNumberOrByVoice) {
    // The label is the cluster number plus one, so gaps in the numbering stay: clusters 0, 2 and 5
    // become Speakers 1, 3 and 6.
    EXPECT_EQ(number_turns({{0, 1, 0}, {1, 2, 2}, {2, 3, 5}, {3, 4, 0}}),
              (std::vector<LabeledTurn>{{0, 1, "Speaker 1"}, {1, 2, "Speaker 3"}, {2, 3, "Speaker 6"}, {3, 4, "Speaker 1"}}));

    // Two voices in the roll (0-2 s and 3-5 s), the recording from 6 s.
    std::vector<VoiceSpan> spans = {{0, 2, "Ann"}, {3, 5, "Bob"}};
    struct Case {
        std::string name;
        std::vector<DiarizedTurn> turns;
        std::vector<LabeledTurn> out;
    };
    // In the first row cluster 0 covers 1.1 to 2 s of Ann's span, 0.9 s, and takes her name;
    // cluster 1 covers 4.2 to 5 s of Bob's, 0.8 s, and stays unnamed. In the second row cluster 4
    // is Ann and uses up no number, so 9 and 3 become Speakers 1 and 2. In the third, one cluster
    // covers both voices whole and the first span wins.
    const Case cases[] = {
        {"overlap 0.9 names, 0.8 does not",
         {{1.1, 2.5, 0}, {4.2, 5.5, 1}, {7, 8, 0}, {8, 9, 1}},
         {{1, 2, "Ann"}, {2, 3, "Speaker 1"}}},
        {"unnamed clusters numbered by first appearance after the roll",
         {{0, 2, 4}, {6.5, 7, 9}, {7, 8, 3}, {8, 9, 4}, {9, 10, 9}},
         {{0.5, 1, "Speaker 1"}, {1, 2, "Speaker 2"}, {2, 3, "Ann"}, {3, 4, "Speaker 1"}}},
        {"a turn across the offset starts at 0; the first voice names a cluster",
         {{0, 5, 1}, {5.5, 7, 1}},
         {{0, 1, "Ann"}}},
    };
    // The 6 is where the recording begins. Turns before it serve to name clusters and are not
    // returned; later ones are shifted back by it, so 7 to 8 s comes out as 1 to 2 s.
    for (const auto& c : cases) EXPECT_EQ(name_turns(c.turns, spans, 6), c.out) << c.name;
}

TEST(SpeakerTurns, WritesTimesRoundedToTenths) {
    // Rounding comes before the split into minutes and seconds, so 59.95 carries over to "01:00.0"
    // and never shows as "00:60.0". Minutes run on past the hour: 3725.5 s is 62 minutes and 5.5
    // s.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00.0"}, {7, "00:07.0"}, {59.94, "00:59.9"}, {59.95, "01:00.0"}, {59.97, "01:00.0"},
        {600, "10:00.0"}, {3725.5, "62:05.5"}, {119.99, "02:00.0"},
    };
    for (auto [seconds, text] : cases) EXPECT_EQ(turn_time(seconds), text) << seconds;
}

// A stand-in for sherpa-onnx-offline-speaker-diarization (the real program cannot be had here):
// it writes its arguments to args.txt and answers by the file "mode": "turns" prints turns.txt
// (its first line on standard error, the rest on standard output), "crash" prints one turn and
// dies with status 1, "none" prints no turn.
constexpr const char* kDiarizationStandIn = R"SH(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args.txt"
case "$(cat "$here/mode")" in
  turns) head -n 1 "$here/turns.txt" >&2; tail -n +2 "$here/turns.txt";;
  crash) echo "0.0 -- 1.0 speaker_00"; echo "error: segmentation fault in clustering" >&2; exit 1;;
  none) echo "Started"; echo "nothing found";;
esac
)SH";

// Lays out the speaker engine and its two model packs as if installed, with a shell script as the
// program. The tests create TempHome first, so pack_dir is not asked for before the temporary home
// stands.
class SpeakerPacks {
public:
    SpeakerPacks() {
        bin_ = pack_dir("engine.sherpa") / "sherpa-onnx" / "bin";
        fs::create_directories(bin_);
        // The script finds mode, turns.txt and args.txt beside itself, which is why they are all
        // written to and read from bin_. It is started as a program and so needs the execute bits
        // set next.
        write_text(bin_ / "sherpa-onnx-offline-speaker-diarization", kDiarizationStandIn);
        ::chmod((bin_ / "sherpa-onnx-offline-speaker-diarization").c_str(), 0755);
        // The marker makes a pack count as installed; without it the models are reported as a
        // missing pack even when their files are there.
        EXPECT_TRUE(write_install_marker(pack_dir("engine.sherpa")));
        // Both forms of each model are present, so the arguments checked later show that the int8
        // file is the one chosen.
        for (const char* id : {"model.pyannote-seg", "model.speaker-embed"}) {
            write_text(pack_dir(id) / "content" / "model.onnx", "model");
            write_text(pack_dir(id) / "content" / "model.int8.onnx", "model");
            EXPECT_TRUE(write_install_marker(pack_dir(id)));
        }
        mode("turns");
    }
    void mode(const std::string& m) const { write_text(bin_ / "mode", m); }
    void turns(const std::string& lines) const { write_text(bin_ / "turns.txt", lines); }
    // The script writes one argument a line and overwrites the file at each run, so this gives the
    // arguments of the latest run.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::istringstream in(read_text(bin_ / "args.txt"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    fs::path bin_;
};

std::vector<Json> progress(TestApp& t) {
    std::vector<Json> out;
    for (const auto& e : t.events())
        if (e.name == "transcribe-progress") out.push_back(e.payload);
    return out;
}

// A folder that does not exist sets ec and counts as empty. XDG_RUNTIME_DIR must be set by then,
// since a path cannot be built from the null that getenv would return.
size_t scratch_files() {
    size_t n = 0;
    std::error_code ec;
    auto dir = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "harlum";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Two phrases with a pause between them: 0 s to a, then b s to the end.
struct TwoSpeakers {
    fs::path wav;
    double first_end = 0, second_start = 0, end = 0;
    explicit TwoSpeakers(const fs::path& dir) {
        auto one = spoken_wav(dir, "The quick brown fox jumps over the lazy dog.", "one.wav");
        auto two = spoken_wav(dir, "Good morning. Please call me back tomorrow.", "two-part.wav");
        wav = dir / "two.wav";
        // Given several inputs, sox joins them in order. The pad of 0 and 0 adds no silence, so
        // the second phrase begins where the first ends.
        auto r = run_program({"sox", one.string(), two.string(), wav.string(), "pad", "0", "0"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Sound of 32000 bytes a second, such as 16 kHz mono with 16-bit samples, is assumed:
        // 64000 data bytes would be 2 s.
        first_end = read_wav_header(one).data_bytes / 32000.0;
        second_start = first_end;
        end = read_wav_header(wav).data_bytes / 32000.0;
    }
};

std::string turn_line(double start, double end, int cluster) {
    return std::to_string(start) + " -- " + std::to_string(end) + " speaker_0" + std::to_string(cluster) + "\n";
}

TEST(SpeakerLabels, TranscribesEachTurnUnderItsLabel) {
    TempHome home;
    SpeakerPacks packs;
    TestApp t;
    TwoSpeakers two(home.home());
    // The script sends its first line to standard error; "Started" takes that place, so here all
    // the turns arrive on standard output. The last turn lies beyond the end of the recording and
    // has a cluster of its own.
    packs.turns("Started\n" + turn_line(0, two.first_end, 0) + turn_line(two.second_start + 0.05, two.end, 1) +
                turn_line(two.end, two.end + 0.2, 1) + turn_line(two.end + 3, two.end + 3.3, 2));

    // Real speech recognition runs for the turns, hence the long time limit.
    auto result = t.call("transcribe_with_speakers", {{"path", two.wav.string()}, {"engine", "apple"}}, std::chrono::minutes(3));
    ASSERT_TRUE(result) << result.error().message;
    auto text = (*result)["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("**Speaker 1** (00:00.0): ")) << text;
    // The match stops before the last digits because the start depends on how long the first
    // phrase takes to say.
    EXPECT_NE(text.find("\n\n**Speaker 2** (00:0"), std::string::npos) << text;
    EXPECT_NE(text.find("fox"), std::string::npos) << text;
    EXPECT_NE(text.find("morning"), std::string::npos) << text;
    // Cluster 2 has a turn but no text, so it is not counted as a speaker.
    EXPECT_EQ((*result)["speakers"], 2);
    EXPECT_EQ((*result)["engine"], "apple");
    EXPECT_EQ((*result)["onDevice"], true);
    EXPECT_EQ((*result)["source"], two.wav.string());
    ASSERT_EQ((*result)["turns"].size(), 2u);
    EXPECT_EQ((*result)["turns"][1]["speaker"], 2);
    EXPECT_EQ((*result)["turns"][1]["label"], "Speaker 2");
    EXPECT_TRUE((*result)["segments"][0]["text"].get<std::string>().starts_with("Speaker 1: "));
    // The first turn starts at 0, so its length equals its end.
    EXPECT_DOUBLE_EQ((*result)["segments"][0]["duration"].get<double>(), (*result)["turns"][0]["end"].get<double>());
    // The second and third turns merge; the last is too short to transcribe but still counted.
    EXPECT_EQ(progress(t), (std::vector<Json>{{{"done", 0}, {"total", 3}}, {{"done", 1}, {"total", 3}}, {{"done", 2}, {"total", 3}}}));

    auto args = packs.args();
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "--segmentation.pyannote-model=" + (pack_dir("model.pyannote-seg") / "content" / "model.int8.onnx").string());
    EXPECT_EQ(args[1], "--embedding.model=" + (pack_dir("model.speaker-embed") / "content" / "model.int8.onnx").string());
    EXPECT_EQ(args[2], "--clustering.threshold=0.5");
    EXPECT_EQ(scratch_files(), 0u);
}

TEST(SpeakerLabels, NamesSpeakersAfterEnrolledVoices) {
    TempHome home;
    SpeakerPacks packs;
    TestApp t;
    TwoSpeakers two(home.home());
    // Samples by two other flite voices: the stand-in only needs where they lie in the roll.
    for (auto [name, voice] : {std::pair{"Ann", "rms"}, std::pair{"Bob", "awb"}}) {
        auto raw = home / (std::string(voice) + ".wav");
        ASSERT_EQ(run_program({"flite", "-voice", voice, "-t", "This is my voice sample.", "-o", raw.string()}).exit_code, 0);
        // Ann is enrolled before Bob; the indexes into voices_list below rely on that order.
        ASSERT_TRUE(t.call("voice_enroll", {{"name", name}, {"path", raw.string()}}));
    }
    auto voices = *t.call("voices_list");
    double ann = voices[0]["seconds"], bob = voices[1]["seconds"];
    // In the roll each sample is followed by one second of silence, and the recording comes after
    // both. Samples of 2 s and 3 s would put it at 2 + 1 + 3 + 1 = 7 s.
    double offset = ann + 1 + bob + 1;
    // Cluster 3 holds Ann's sample and the first phrase; cluster 1 only the second phrase; Bob's
    // sample lies alone in cluster 5.
    packs.turns(turn_line(0.1, ann, 3) + turn_line(ann + 1, ann + 1 + bob, 5) + turn_line(offset, offset + two.first_end, 3) +
                turn_line(offset + two.second_start + 0.05, offset + two.end, 1));

    // No "Started" line was given this time, so the turn over Ann's sample goes to standard error.
    // Her name can be found only if turns are read from both streams.
    auto result = t.call("transcribe_with_speakers",
                         {{"path", two.wav.string()}, {"engine", "apple"}, {"speakers", 2}, {"nameSpeakers", true}},
                         std::chrono::minutes(3));
    ASSERT_TRUE(result) << result.error().message;
    auto text = (*result)["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("**Ann** (00:00.0): ")) << text;
    // Ann takes no number, so the second person to speak is Speaker 1.
    EXPECT_NE(text.find("\n\n**Speaker 1** ("), std::string::npos) << text;
    // The two speakers asked for plus the two enrolled voices make four clusters, since the
    // program hears the roll as well.
    EXPECT_EQ(packs.args()[2], "--clustering.num-clusters=4");
    // Two turns belong to the recording; those over the samples are not transcribed.
    EXPECT_EQ(progress(t).size(), 2u);
    EXPECT_EQ(scratch_files(), 0u);

    // Without nameSpeakers the voices are not used.
    packs.turns(turn_line(0, two.first_end, 0));
    // A null nameSpeakers counts as not given. With no speaker count either, the clustering goes
    // back to the threshold.
    ASSERT_TRUE(t.call("transcribe_with_speakers", {{"path", two.wav.string()}, {"engine", "apple"}, {"nameSpeakers", nullptr}}));
    EXPECT_EQ(packs.args()[2], "--clustering.threshold=0.5");
}

TEST(SpeakerLabels, FailuresSayWhatIsMissingOrWentWrong) {
    TempHome home;
    SpeakerPacks packs;
    TestApp t;
    auto wav = spoken_wav(home.home(), "Hello there.");
    auto call = [&](const fs::path& path) {
        auto r = t.call("transcribe_with_speakers", {{"path", path.string()}, {"engine", "apple"}});
        return r ? std::string("ok") : r.error().message;
    };
    // The turn printed before the failure is thrown away because of exit status 1, and the message
    // quotes the line from standard error.
    packs.mode("crash");
    EXPECT_EQ(call(wav), "speaker labelling failed: error: segmentation fault in clustering");
    // Here the program succeeds without a turn, and its last line of output is quoted as the
    // reason.
    packs.mode("none");
    EXPECT_EQ(call(wav), "no speech segments found: nothing found");
    // The script is still in the mode "none", so this different message shows that the audio is
    // read before the program's answer counts.
    write_text(home / "broken.mp3", "not audio at all");
    EXPECT_EQ(call(home / "broken.mp3"), "this file has no audio track we can read");
    // The marker stays, so the pack still counts as installed and it is the model inside that is
    // reported missing.
    fs::remove(pack_dir("model.speaker-embed") / "content" / "model.onnx");
    fs::remove(pack_dir("model.speaker-embed") / "content" / "model.int8.onnx");
    EXPECT_EQ(call(wav), "speaker model missing");
    // The embedding model is still gone as well; the segmentation pack is checked first and so its
    // message wins.
    fs::remove(pack_dir("model.pyannote-seg") / ".installed");
    EXPECT_EQ(call(wav), "speaker labelling needs the 'Speaker segmentation' pack");
    EXPECT_EQ(scratch_files(), 0u);
}

}  // namespace
