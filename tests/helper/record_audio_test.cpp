// The real trellick's record-system-audio on a private PulseAudio daemon whose default sink and
// microphone are two different null sinks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/process.hpp"
#include "helper_fixtures.hpp"
#include "media/wav.hpp"
#include "support/desktop.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

fs::path trellick() { return fs::path(HARLUM_BUILD_DIR) / "trellick"; }

// The file name carries only the frequency, so a second call for the same tone in the same folder
// writes over the first. The WAV is 48 kHz, 16-bit stereo at half volume, the rate and width the
// recordings below are checked for.
fs::path sine(const fs::path& dir, int hz, double seconds) {
    auto path = dir / ("sine" + std::to_string(hz) + ".wav");
    auto r = run_program({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path.string(), "synth", std::to_string(seconds),
                          "sine", std::to_string(hz), "vol", "0.5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
}

// Power of one frequency in the first channel (Goertzel), per sample.
double tone_power(const WavSamples& wav, double hz) {
    // The coefficient sets which frequency the recurrence resonates at: for 440 Hz at 48000
    // samples a second it is 2·cos(0.0576), about 1.9967. The rate comes from the file's own
    // header, so a wrong rate there would move the tone away from where it is looked for.
    double coeff = 2 * std::cos(2 * M_PI * hz / wav.info.sample_rate), s1 = 0, s2 = 0;
    size_t n = 0;
    // Samples are interleaved, so stepping by the channel count stays on the first channel, and n
    // counts frames rather than samples.
    for (size_t i = 0; i < wav.samples.size(); i += static_cast<size_t>(wav.info.channels), ++n) {
        double s0 = wav.samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude is divided by n once only, so a steady sine of amplitude A gives about
    // A²·n/4 and grows with the length of the recording. Compare two tones within one file, not
    // across files of different lengths. A file without samples gives 0 instead of a division by
    // zero.
    return n ? (s1 * s1 + s2 * s2 - coeff * s1 * s2) / static_cast<double>(n) : 0;
}

// One running recorder and what it has printed so far. Call wait_started first, then finish: both
// read the same event stream and append to `out`, so output taken in by the first is still there
// when the second looks for the answer. An exit_code of -1 means no end has been seen.
struct Recorder {
    std::shared_ptr<Process> process;
    std::string out;
    int exit_code = -1;
    int signal = 0;

    explicit Recorder(std::vector<std::string> args) {
        args.insert(args.begin(), {trellick().string(), "record-system-audio"});
        auto spawned = Process::spawn({.argv = args});
        EXPECT_TRUE(spawned);
        if (spawned) process = *spawned;
    }
    // Reads output until the event line (true) or the end of the process (false).
    bool wait_started() {
        // The 20 s bound each wait for an event, not the whole loop. The search runs over all
        // output gathered so far, so an event line that arrives in two pieces is still found.
        while (auto e = process->next_event(20s)) {
            if (e->kind == ProcessEvent::Kind::Stdout) out += e->data;
            if (out.find("\"recording\"") != std::string::npos) return true;
            if (e->kind == ProcessEvent::Kind::Terminated) {
                exit_code = e->exit_code;
                return false;
            }
        }
        return false;
    }
    // Drains the remaining events and returns the last JSON object printed. `limit` applies to
    // each event anew, so the total wait can be longer. Output without a brace, or a tail that
    // does not parse, gives a null value, which is why callers check is_object before relying on
    // fields.
    Json finish(std::chrono::milliseconds limit = 20s) {
        while (auto e = process->next_event(limit)) {
            if (e->kind == ProcessEvent::Kind::Stdout) out += e->data;
            if (e->kind == ProcessEvent::Kind::Terminated) {
                exit_code = e->exit_code;
                signal = e->signal;
                break;
            }
        }
        // The search from the end skips the earlier event line. It finds the answer's start only
        // while the answer is a flat object: with a nested one, the last brace would be the inner
        // one.
        auto last = out.rfind('{');
        if (last == std::string::npos) return nullptr;
        return parse_json(out.substr(last)).value_or(nullptr);
    }
};

TEST(RecordSystemAudio, RecordsWhatIsPlayedAndNotTheMicrophone) {
    PrivatePulse pulse("s16le", true);
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto wav = dir / "m.wav", stop = dir / "m.stop";
    auto played = sine(dir.path(), 440, 3), heard = sine(dir.path(), 1000, 3);
    Recorder rec({"--out", wav.string(), "--stop-file", stop.string()});
    ASSERT_TRUE(rec.wait_started()) << rec.out;
    // The microphone's tone plays on a second thread so that both tones sound during the same
    // recording. It is joined before the stop file is written, so neither can be missing merely
    // because the recording ended early.
    std::thread mic([&] { EXPECT_TRUE(pulse.play_into_mic(heard)); });
    EXPECT_TRUE(pulse.play(played));
    mic.join();
    write_text(stop, "stop");
    auto answer = rec.finish();
    EXPECT_EQ(rec.exit_code, 0) << rec.out;
    EXPECT_FALSE(fs::exists(stop));
    ASSERT_TRUE(answer.is_object()) << rec.out;
    EXPECT_FALSE(answer.contains("error"));
    EXPECT_EQ(answer["path"], wav.string());

    auto header = read_wav_header(wav);
    EXPECT_EQ(header.rate, 48000u);
    EXPECT_EQ(header.channels, 2);
    EXPECT_EQ(header.bits, 16);
    // Two channels of two bytes make 4 bytes a frame, and the header takes 44: 3 s are 144000
    // frames, 576000 data bytes and a file of 576044.
    EXPECT_EQ(header.data_bytes, answer["frames"].get<std::int64_t>() * 4);
    EXPECT_EQ(fs::file_size(wav), header.data_bytes + 44);
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), answer["frames"].get<double>() / 48000);
    EXPECT_GT(answer["duration"].get<double>(), 2.0);

    auto samples = read_wav(wav);
    ASSERT_TRUE(samples);
    double tone = tone_power(*samples, 440), mic_tone = tone_power(*samples, 1000);
    EXPECT_GT(tone, 0.01);
    // A ratio is tested rather than silence at 1 kHz, since a finite stretch of 440 Hz leaves a
    // little power at other frequencies too.
    EXPECT_GT(tone, 1000 * mic_tone) << "440 Hz " << tone << ", 1 kHz " << mic_tone;
}

// Seconds of the first channel in which something louder than a whisper sounds, in 10 ms steps.
double sounding_seconds(const WavSamples& wav) {
    // At 48 kHz stereo a step is 480 frames, or 960 samples. A last piece shorter than a step is
    // not counted.
    const size_t step = wav.info.sample_rate / 100 * static_cast<size_t>(wav.info.channels);
    size_t loud = 0;
    for (size_t at = 0; at + step <= wav.samples.size(); at += step) {
        float peak = 0;
        // The peak is taken, not single samples, because a tone crosses zero many times: 440 Hz
        // completes over four cycles in 10 ms, so each full step of it holds a crest.
        for (size_t i = at; i < at + step; i += static_cast<size_t>(wav.info.channels)) peak = std::max(peak, std::abs(wav.samples[i]));
        loud += peak > 0.05f;
    }
    return loud / 100.0;
}

// Sound that starts as the recording is announced is in the file from its first moment.
TEST(RecordSystemAudio, KeepsWhatPlaysFromTheAnnouncedStart) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto tone = sine(dir.path(), 440, 2);
    // The runs share their paths, so each relies on the recorder having removed the stop file of
    // the one before.
    for (int run = 0; run < 3; ++run) {
        auto wav = dir / "s.wav", stop = dir / "s.stop";
        Recorder rec({"--out", wav.string(), "--stop-file", stop.string()});
        ASSERT_TRUE(rec.wait_started()) << rec.out;
        EXPECT_TRUE(pulse.play(tone));
        write_text(stop, "stop");
        auto answer = rec.finish();
        ASSERT_FALSE(answer.contains("error")) << rec.out;
        auto samples = read_wav(wav);
        ASSERT_TRUE(samples);
        // The tolerance is four steps of 10 ms. A tone lying across step borders may count one
        // step more, while 50 ms lost at the start would give 1.95 and fail.
        EXPECT_NEAR(sounding_seconds(*samples), 2.0, 0.04) << "run " << run;
    }
}

TEST(RecordSystemAudio, KilledMidRecordingLeavesAReadableFile) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto wav = dir / "k.wav";
    auto played = sine(dir.path(), 440, 3);
    Recorder rec({"--out", wav.string(), "--stop-file", (dir / "k.stop").string()});
    ASSERT_TRUE(rec.wait_started());
    EXPECT_TRUE(pulse.play(played));
    // Signal 9 cannot be caught, so the recorder has no chance to complete its header on the way
    // out: the sizes read below were written while it was still recording.
    rec.process->kill(9);
    rec.finish();
    EXPECT_EQ(rec.signal, 9);
    // The header names nearly everything written: at most about a second is missing from it.
    auto header = read_wav_header(wav);
    auto written = fs::file_size(wav) - 44;
    // More than one second of sound: 48000 frames of 4 bytes.
    EXPECT_GT(header.data_bytes, 48000u * 4);
    EXPECT_LE(header.data_bytes, written);
    // The allowance is 1.5 s, or 288000 bytes: with 576000 written, the header must name at least
    // 288000.
    EXPECT_GE(header.data_bytes + 48000 * 4 * 1.5, written);
    auto samples = read_wav(wav);
    ASSERT_TRUE(samples) << samples.error().message;
    EXPECT_GT(tone_power(*samples, 440), 0.01);
}

TEST(RecordSystemAudio, ASoundServerThatGoesAwayEndsTheRecordingWithItsError) {
    auto pulse = std::make_unique<PrivatePulse>();
    ASSERT_TRUE(pulse->ready());
    TempDir dir;
    auto wav = dir / "g.wav";
    Recorder rec({"--out", wav.string(), "--stop-file", (dir / "g.stop").string()});
    ASSERT_TRUE(rec.wait_started());
    EXPECT_TRUE(pulse->play(sine(dir.path(), 440, 1.5)));
    // No stop file is written here, so it is the loss of the server that ends the recording.
    pulse->stop();
    auto answer = rec.finish(10s);
    // What was recorded is kept and answered, with the failure beside it.
    EXPECT_EQ(rec.exit_code, 0) << rec.out;
    EXPECT_GT(answer["frames"].get<std::int64_t>(), 48000);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("the sound ")) << answer.dump();
    EXPECT_EQ(read_wav_header(wav).data_bytes, answer["frames"].get<std::int64_t>() * 4);
}

TEST(RecordSystemAudio, EndsAndFailsAsItsOptionsSay) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;

    // A limit of 0 ends at the first look after the event line: at most the first sound that
    // told the recording had begun.
    Recorder zero({"--out", (dir / "z.wav").string(), "--max-seconds", "0"});
    ASSERT_TRUE(zero.wait_started());
    auto answer = zero.finish(5s);
    EXPECT_EQ(zero.exit_code, 0);
    EXPECT_EQ(answer["path"], (dir / "z.wav").string());
    // Fewer than 24000 frames, half a second.
    EXPECT_LT(answer["frames"].get<std::int64_t>(), 48000 / 2);
    EXPECT_DOUBLE_EQ(answer["duration"].get<double>(), answer["frames"].get<double>() / 48000);

    // A limit that is no number counts as an hour: still running after a while, and a stop
    // file that was there before the start ends it at once and is removed.
    Recorder words({"--out", (dir / "w.wav").string(), "--max-seconds", "abc", "--stop-file", (dir / "w.stop").string()});
    ASSERT_TRUE(words.wait_started());
    EXPECT_FALSE(words.process->wait(1500ms));
    // The file appears only now, with the recorder shown to be running, so it is what ends this
    // recording and not the limit.
    write_text(dir / "w.stop", "stop");
    words.finish(5s);
    EXPECT_EQ(words.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir / "w.stop"));

    // A folder that does not exist: the file cannot be made once sound arrives.
    Recorder nowhere({"--out", (dir / "no" / "x.wav").string(), "--max-seconds", "4"});
    // The start is announced even though the output cannot be created, so the failure shows only
    // in the final answer.
    ASSERT_TRUE(nowhere.wait_started());
    EXPECT_TRUE(pulse.play(sine(dir.path(), 440, 1)));
    answer = nowhere.finish();
    // Nothing was kept here, so the exit code is 1; a server lost midway leaves frames to answer
    // with and exits 0.
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(answer["error"], "capture error: cannot create file: No such file or directory");

    auto usage = run_trellick({"record-system-audio"});
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_EQ(usage.last["error"], "usage: record-system-audio --out file.wav [--stop-file path] [--max-seconds 3600]");
}

// The recorders refuse an output that is not a regular file and leave it as it was, before they
// look for a sound server or a display.
TEST(Recorders, RefuseATargetThatIsNotARegularFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "link");
    std::vector<std::string> targets = {"folder", "fifo", "link"};
    // A character device like /dev/null; only root may make one.
    if (::mknod((dir / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) targets.push_back("null");
    for (const std::string command : {"record-system-audio", "record-screen"}) {
        for (const auto& name : targets) {
            auto out = (dir / name).string();
            // symlink_status does not follow links, so for "link" this compares the link itself
            // and would notice it being replaced by a file.
            auto before = fs::symlink_status(out).type();
            auto run = run_trellick({command, "--out", out, "--max-seconds", "1"});
            EXPECT_EQ(run.exit_code, 1) << command << " " << name << ": " << run.out;
            EXPECT_EQ(run.last["error"], "cannot write " + out + ": " + (name == "folder" ? "Is a directory" : "it is not a regular file"))
                << command << " " << name;
            EXPECT_EQ(fs::symlink_status(out).type(), before) << command << " " << name;
        }
    }
    // is_fifo does follow the link, so this shows that its target is still the pipe.
    EXPECT_TRUE(fs::is_fifo(dir / "link"));
}

// An output that is a link is written through the link, and nothing at the path is touched by a
// recorder that never began.
TEST(Recorders, WriteThroughALinkAndTouchNothingBeforeTheyBegin) {
    VirtualDisplay display(false);
    ASSERT_TRUE(display.ready());
    TempDir scratch;
    // The socket named here does not exist, so connecting to a sound server fails whatever runs on
    // the machine.
    const std::vector<std::pair<std::string, std::string>> no_sound = {
        {"PULSE_SERVER", "unix:" + (scratch / "none").string()}};
    // What becomes of the file behind the link: `kept` is as it was, absent if the link dangled;
    // `recorded` is a regular file with new content; `gone` is removed while the link stays.
    enum class Target { kept, recorded, gone };
    struct Case {
        std::string name;
        bool dangling;  // the link names a file that does not exist yet
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        bool with_sound;
        Target target;
    };
    const std::vector<Case> cases = {
        {"sound recorder without a sound server", false, {"record-system-audio"}, no_sound, false, Target::kept},
        {"sound recorder without a sound server, dangling link", true, {"record-system-audio"}, no_sound, false, Target::kept},
        {"sound recorder", false, {"record-system-audio", "--max-seconds", "3"}, {}, true, Target::recorded},
        {"sound recorder, dangling link", true, {"record-system-audio", "--max-seconds", "3"}, {}, true, Target::recorded},
        {"screen recorder", false, {"record-screen", "--region", "0,0,320,240"}, no_sound, false, Target::recorded},
        {"screen recorder, dangling link", true, {"record-screen", "--region", "0,0,320,240"}, no_sound, false, Target::recorded},
        {"screen recorder without a display", false, {"record-screen"}, {{"DISPLAY", ""}}, false, Target::kept},
        {"speech of blanks", false, {"tts", "   "}, {}, false, Target::gone},
        {"speech", false, {"tts", "hello there"}, {}, false, Target::recorded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto real = dir / "real.out", link = dir / "link.out", stop = dir / "s.stop";
        if (!c.dangling) write_text(real, "earlier");
        fs::create_symlink(real, link);
        // Built only for the cases that need sound, and torn down at the end of each pass so that
        // no daemon carries over to the next case.
        std::optional<PrivatePulse> pulse;
        if (c.with_sound) {
            pulse.emplace();
            ASSERT_TRUE(pulse->ready());
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", link.string()});
        if (c.args[0] == "record-screen") {
            write_text(stop, "stop");  // ends right after the start
            args.insert(args.end(), {"--stop-file", stop.string()});
        }
        if (c.with_sound) {
            // These cases need a tone played while the recorder runs, so they go through Recorder;
            // the others end by themselves and are simply run to completion.
            Recorder rec(args);
            ASSERT_TRUE(rec.wait_started()) << rec.out;
            EXPECT_TRUE(pulse->play(sine(dir.path(), 440, 1)));
            rec.finish();
            EXPECT_EQ(rec.exit_code, 0) << rec.out;
        } else {
            auto run = run_trellick(args, c.env);
            // Only `kept` goes with a failing exit: speech of blanks succeeds although it leaves
            // no file.
            EXPECT_EQ(run.exit_code == 0, c.target != Target::kept) << run.out;
        }
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced or removed";
        switch (c.target) {
            case Target::kept:
                if (c.dangling) {
                    EXPECT_FALSE(fs::exists(real));
                }
                else EXPECT_EQ(read_text(real), "earlier");
                break;
            case Target::recorded:
                EXPECT_TRUE(fs::is_regular_file(real));
                // The earlier text is 7 bytes and a bare WAV header 44, so neither would pass for
                // a recording.
                EXPECT_GT(fs::file_size(real), 1000u);
                break;
            case Target::gone:
                EXPECT_FALSE(fs::exists(real));
                break;
        }
    }
}

TEST(RecordSystemAudio, NoSoundServerIsExitSix) {
    TempDir dir;
    auto run = run_trellick({"record-system-audio", "--out", (dir / "n.wav").string()},
                            {{"PULSE_SERVER", "unix:" + (dir / "none").string()}});
    EXPECT_EQ(run.exit_code, 6);
    // The error is the only line, so no start was announced before the missing server was noticed.
    EXPECT_EQ(run.lines.size(), 1u);
    EXPECT_TRUE(run.last["error"].get<std::string>().starts_with("system audio unavailable: ")) << run.out;
}

}  // namespace
