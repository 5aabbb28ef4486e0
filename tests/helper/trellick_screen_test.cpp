// record-screen against a real X server (Xvfb 1280x1024) and a private PulseAudio daemon; the
// movies are checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/instrumented.hpp"
#include "helper_fixtures.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

namespace harlum::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A recorder started in the background, read line by line.
struct Recorder {
    std::shared_ptr<Process> process;
    std::string out;
    std::string err;
    int exit_code = -1;
    int signal = 0;
    bool ended = false;

    std::string said() const {
        return "out: " + out + " err: " + err + " exit " + std::to_string(exit_code) + " signal " + std::to_string(signal);
    }
    void take(const ProcessEvent& ev) {
        if (ev.kind == ProcessEvent::Kind::Stdout) out += ev.data;
        if (ev.kind == ProcessEvent::Kind::Stderr) err += ev.data;
        if (ev.kind == ProcessEvent::Kind::Terminated) {
            ended = true;
            exit_code = ev.exit_code;
            signal = ev.signal;
        }
    }

    // The next JSON line, or null when none comes in time.
    Json next_line(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (true) {
            if (auto nl = out.find('\n'); nl != std::string::npos) {
                std::string line = out.substr(0, nl);
                out.erase(0, nl + 1);
                if (auto parsed = parse_json(line); parsed && parsed->is_object()) return *parsed;
                continue;
            }
            if (ended || Clock::now() >= deadline) return nullptr;
            if (auto ev = process->next_event(100ms)) take(*ev);
        }
    }
    void wait_end(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (!ended && Clock::now() < deadline)
            if (auto ev = process->next_event(100ms)) take(*ev);
    }
};

Json probe(const fs::path& movie) {
    auto r = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels", "-of", "json",
                          movie.string()});
    auto parsed = parse_json(r.out);
    return parsed ? *parsed : Json();
}

Json stream_of(const Json& probed, const std::string& type) {
    if (probed.contains("streams"))
        for (const auto& s : probed["streams"])
            if (s.value("codec_type", "") == type) return s;
    return nullptr;
}

long frames_of(const Json& stream) {
    if (!stream.is_object() || !stream.contains("nb_read_frames")) return 0;
    return std::stol(stream["nb_read_frames"].get<std::string>());
}

// The mean loudness of the movie's sound in dB, or -200 without sound.
double mean_volume(const fs::path& movie) {
    auto r = run_program({"ffmpeg", "-hide_banner", "-nostats", "-i", movie.string(), "-map", "0:a", "-af", "volumedetect",
                          "-f", "null", "-"});
    auto at = r.err.find("mean_volume: ");
    if (at == std::string::npos) return -200;
    return std::stod(r.err.substr(at + 13));
}

// The mean volume of each second of the movie's sound, for a failure to say where it was quiet.
std::string volume_by_second(const fs::path& movie) {
    std::string out;
    for (int second = 0; second < 8; ++second) {
        auto r = run_program({"ffmpeg", "-hide_banner", "-nostats", "-ss", std::to_string(second), "-t", "1", "-i",
                              movie.string(), "-map", "0:a", "-af", "volumedetect", "-f", "null", "-"});
        auto at = r.err.find("mean_volume: ");
        if (at == std::string::npos) break;
        out += std::to_string(second) + " s: " + r.err.substr(at + 13, r.err.find('\n', at) - at - 13) + "; ";
    }
    return out;
}

// (time in seconds, value) per line of an ffprobe run over a lavfi graph that reads the movie.
std::vector<std::pair<double, double>> measured(const std::string& graph, const std::string& tag) {
    auto r = run_program({"ffprobe", "-v", "error", "-f", "lavfi", "-i", graph, "-show_entries",
                          "frame=pts_time:frame_tags=" + tag, "-of", "csv=p=0"});
    std::vector<std::pair<double, double>> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        try {
            out.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
        } catch (const std::exception&) {
            // "-inf" and the like: silence
            out.emplace_back(std::stod(line.substr(0, comma)), -1000);
        }
    }
    return out;
}

// The times at which a value rises to at least `high` after half a second below `low` (a short
// dropout inside a beep, from a player that fell behind on a busy machine, is no new beep).
std::vector<double> rises(const std::vector<std::pair<double, double>>& series, double low, double high) {
    std::vector<double> out;
    bool quiet = false;
    double quiet_since = 0;
    for (const auto& [t, v] : series) {
        if (v < low && !quiet) {
            quiet = true;
            quiet_since = t;
        }
        if (v >= high) {
            if (quiet && t - quiet_since >= 0.5) out.push_back(t);
            quiet = false;
        }
    }
    return out;
}

// Where a stream of the movie ends on the movie's timeline, in seconds (0 when it cannot be read).
double stream_end(const fs::path& movie, const std::string& which) {
    auto r = run_program({"ffprobe", "-v", "error", "-select_streams", which, "-show_entries", "stream=start_time,duration",
                          "-of", "csv=p=0", movie.string()});
    auto comma = r.out.find(',');
    if (comma == std::string::npos) return 0;
    try {
        return std::stod(r.out.substr(0, comma)) + std::stod(r.out.substr(comma + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

class RecordScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("Xvfb could not be started");
    }

    Recorder start(std::vector<std::string> extra, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        ProcessOptions options;
        options.argv = {(build_dir() / "trellick").string(), "record-screen", "--out", movie.string(), "--stop-file",
                        stop_file.string()};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.env_set = env;
        auto spawned = Process::spawn(options);
        EXPECT_TRUE(spawned.has_value());
        return Recorder{spawned ? *spawned : nullptr};
    }
    void touch_stop() { write_text(stop_file, "stop"); }

    VirtualDisplay display{false};
    TempDir dir;
    fs::path movie = dir.path() / "rec" / "r.mp4";
    fs::path stop_file = dir.path() / "r.stop";
};

TEST_F(RecordScreen, RecordsARegionWithTheComputersSoundAndTheMicrophone) {
    // The microphone hears a sink of its own: were it to hear the played tone too, the two copies
    // would meet in the mix a varying few milliseconds apart and partly cancel.
    PrivatePulse pulse("s16le", true);
    if (!pulse.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("PulseAudio could not be started");
    // Far longer than the recording may take to start and run; ended with the test.
    auto tone = tone_wav(dir.path() / "tone.wav", 120, 48000, 2);
    auto player = Process::spawn({.argv = {"paplay", "--device", PrivatePulse::kSink, tone.string()},
                                  .capture_stdout = false, .capture_stderr = false});
    ASSERT_TRUE(player.has_value());
    auto playing = [] { return !run_program({"pactl", "list", "short", "sink-inputs"}, 30s).out.empty(); };
    for (auto deadline = Clock::now() + 60s; !playing() && Clock::now() < deadline;) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(playing()) << "the tone never started";

    auto began = Clock::now();
    auto rec = start({"--region", "10,20,300,200", "--mic"});
    Json event = rec.next_line(20s);
    ASSERT_TRUE(event.is_object()) << rec.said();
    EXPECT_EQ(event["event"], "recording");
    EXPECT_EQ(event["path"], movie.string());
    EXPECT_EQ(event["width"], 300);
    EXPECT_EQ(event["height"], 200);
    EXPECT_EQ(event["mic"], true);
    EXPECT_EQ(event["audio"], true);
    std::this_thread::sleep_for(4s);
    touch_stop();
    Json answer = rec.next_line(20s);
    auto wall = std::chrono::duration<double>(Clock::now() - began).count();
    rec.wait_end(10s);
    EXPECT_EQ(rec.exit_code, 0);
    ASSERT_TRUE(answer.is_object());
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_GT(answer["bytes"].get<long>(), 0);
    EXPECT_EQ(answer["bytes"].get<long>(), static_cast<long>(fs::file_size(movie)));
    EXPECT_FALSE(fs::exists(stop_file));

    auto probed = probe(movie);
    auto video = stream_of(probed, "video"), audio = stream_of(probed, "audio");
    ASSERT_TRUE(video.is_object()) << probed.dump();
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 300);
    EXPECT_EQ(video["height"], 200);
    // Frames at 30 a second: at least three quarters of the time after the start line (a machine
    // with every core busy drops a few; 15 or 20 a second would still be too few), at most the
    // whole time the recorder ran.
    double seconds = answer["duration"].get<double>();
    EXPECT_GE(frames_of(video), static_cast<long>(30 * seconds * 0.75));
    EXPECT_LE(frames_of(video), static_cast<long>(30 * wall * 1.1));
    ASSERT_TRUE(audio.is_object()) << probed.dump();
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], 2);
    EXPECT_GT(mean_volume(movie), -30) << "the tone should be heard: " << volume_by_second(movie);
    (*player)->kill();
}

// Regions are read as specified (unreadable ones ignored), then clipped to the monitor; the
// monitor index is clamped. Without a sound server the movie is video only and both lines say so.
TEST_F(RecordScreen, RegionsAndMonitorsAndNoSoundServer) {
    struct Case {
        std::vector<std::string> args;
        int width, height;
    };
    const std::vector<Case> cases = {
        {{"--region", "10,20,8,600"}, 1280, 1024},        // a width of 8 is too small: whole display
        {{"--region", "10, 20 ,300,200"}, 300, 200},      // blanks around pieces
        {{"--region", "10,20,abc,300,200"}, 300, 200},    // the unreadable piece is dropped
        {{"--region", "1200,1000,300,200"}, 80, 24},      // clipped at the display's edge
        {{"--region", "11,21,301,201"}, 300, 200},        // odd sides become even
        {{"--display", "5"}, 1280, 1024},
        {{"--display", "-3", "--max-seconds", "x"}, 1280, 1024},
    };
    const std::vector<std::pair<std::string, std::string>> no_sound = {
        {"PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        touch_stop();  // present before the start: the recording ends right after its start line
        auto rec = start(c.args, no_sound);
        Json event = rec.next_line(20s);
        Json answer = rec.next_line(20s);
        rec.wait_end(10s);
        ASSERT_TRUE(event.is_object() && answer.is_object()) << event.dump() << " " << rec.said();
        EXPECT_EQ(rec.exit_code, 0);
        for (const auto& line : {event, answer}) {
            EXPECT_EQ(line["width"], c.width);
            EXPECT_EQ(line["height"], c.height);
            EXPECT_EQ(line["audio"], false);
            EXPECT_EQ(line["mic"], false);
            EXPECT_TRUE(line.contains("warning"));
        }
        auto probed = probe(movie);
        EXPECT_TRUE(stream_of(probed, "video").is_object());
        EXPECT_TRUE(stream_of(probed, "audio").is_null());
        EXPECT_FALSE(fs::exists(stop_file));
    }
    // A region wholly off the screen is refused rather than recording the whole screen.
    fs::remove(movie);
    auto off = run_trellick({"record-screen", "--out", movie.string(), "--region", "5000,5000,300,200"}, no_sound);
    EXPECT_EQ(off.exit_code, 1) << off.out;
    EXPECT_EQ(off.last.value("error", ""), "The chosen region lies outside the screen; choose a region on the screen.");
    EXPECT_FALSE(fs::exists(movie) && fs::file_size(movie) > 0);
}

// Threads that keep every core busy while they live.
class BusyCores {
public:
    BusyCores() {
        for (unsigned i = 0, n = std::max(2u, std::thread::hardware_concurrency()); i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A window flashes white while a beep sounds, twice, two seconds apart: in the movie each flash
// comes with its beep, both keep their spacing, and picture and sound end together. The machine is
// kept busy throughout: a recorder that drops frames must still end both together.
TEST_F(RecordScreen, PictureAndSoundKeepTime) {
    PrivatePulse pulse;
    if (!pulse.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("PulseAudio could not be started");
    BusyCores busy;
    auto rec = start({"--region", "0,0,320,240"});
    Json event = rec.next_line(60s);
    ASSERT_TRUE(event.is_object()) << rec.said();
    ASSERT_EQ(event["audio"], true);
    auto flasher = run_program({"/usr/bin/python3", (source_dir() / "tests/helper/flash_beep.py").string()}, 60s);
    ASSERT_EQ(flasher.exit_code, 0) << flasher.err;
    ASSERT_NE(flasher.out.find("shown"), std::string::npos);
    touch_stop();
    Json answer = rec.next_line(30s);
    rec.wait_end(10s);
    ASSERT_TRUE(answer.is_object()) << rec.said();
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    // Instrumented, the recorder does its work many times slower than it must to keep up: the
    // run still looks for memory faults, but its timing is judged only in the real build.
    if (kInstrumented) return;

    auto flashes = rises(measured("movie=" + movie.string() + ",signalstats", "lavfi.signalstats.YAVG"), 64, 128);
    auto beeps = rises(measured("amovie=" + movie.string() + ",asetnsamples=240,astats=metadata=1:reset=1",
                                "lavfi.astats.Overall.RMS_level"),
                       -50, -30);
    ASSERT_EQ(flashes.size(), 2u) << "flashes";
    ASSERT_EQ(beeps.size(), 2u) << "beeps";
    // A frame is grabbed up to a frame after the window changed, and a busy machine delays a
    // flash or a beep a little more; picture and sound on clocks of their own were half a second
    // or more apart.
    EXPECT_NEAR(flashes[1] - flashes[0], 2.0, 0.1);
    EXPECT_NEAR(beeps[1] - beeps[0], 2.0, 0.1);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(flashes[i], beeps[i], 0.2) << "flash " << flashes[i] << " s, beep " << beeps[i] << " s";
    double video = stream_end(movie, "v"), audio = stream_end(movie, "a");
    EXPECT_GT(video, 4.5);
    EXPECT_NEAR(video, audio, 0.1) << "video " << video << " s, sound " << audio << " s";
}

TEST(RecordScreenFailures, ExitCodesAndSentences) {
    TempDir dir;
    auto out = (dir.path() / "r.mp4").string();
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        int exit_code;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"DISPLAY", ""}}, {"--out", out}, 6, "screen capture unavailable: no X display (DISPLAY is not set)"},
        {{{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "wayland"}}, {"--out", out}, 6, "Screen capture needs an X11 session."},
        {{{"DISPLAY", ":987"}}, {"--out", out}, 6, "screen capture unavailable: cannot open the X display :987"},
        {{}, {"--stop-file", "s"}, 1,
         "record-screen --out file.mp4 [--stop-file path] [--max-seconds 7200] [--mic] [--display 0] [--region x,y,w,h]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"record-screen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = run_trellick(args, c.env);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
        EXPECT_EQ(run.last.value("error", ""), c.error);
        EXPECT_FALSE(fs::exists(out) && fs::file_size(out) > 0);
    }
}

// A recorder that is killed outright leaves a movie that plays up to its last full second; one
// that gets SIGTERM, or whose parent dies, finishes the movie as after a stop file.
TEST_F(RecordScreen, KilledTerminatedAndOrphanedRecordersLeavePlayableMovies) {
    const std::vector<std::pair<std::string, std::string>> no_sound = {
        {"PULSE_SERVER", "unix:" + (dir.path() / "no-such-socket").string()}};
    // Waits until the movie on disk holds `frames` frames (the recorder writes it a fragment at a time).
    auto written = [&](long frames) {
        for (auto deadline = Clock::now() + 90s; Clock::now() < deadline; std::this_thread::sleep_for(200ms))
            if (fs::exists(movie) && frames_of(stream_of(probe(movie), "video")) >= frames) return true;
        return false;
    };
    {
        auto rec = start({"--region", "0,0,320,240"}, no_sound);
        ASSERT_TRUE(rec.next_line(60s).is_object());
        ASSERT_TRUE(written(30)) << "killed: the movie never held a second";
        rec.process->kill(SIGKILL);
        rec.wait_end(10s);
        EXPECT_GE(frames_of(stream_of(probe(movie), "video")), 30) << "killed";
    }
    {
        fs::remove(movie);
        auto rec = start({"--region", "0,0,320,240"}, no_sound);
        ASSERT_TRUE(rec.next_line(60s).is_object());
        ASSERT_TRUE(written(30)) << "terminated: the movie never held a second";
        rec.process->kill(SIGTERM);
        Json answer = rec.next_line(20s);
        rec.wait_end(10s);
        EXPECT_EQ(rec.exit_code, 0);
        EXPECT_EQ(answer.value("bytes", 0L), static_cast<long>(fs::file_size(movie)));
        EXPECT_GE(frames_of(stream_of(probe(movie), "video")), 30) << "terminated";
    }
    {
        // A shell starts the recorder and is killed; the recorder notices that its parent is gone.
        fs::remove(movie);
        fs::path lines = dir.path() / "orphan.lines";
        std::string cmd = "\"$0\" record-screen --out \"$1\" --region 0,0,320,240 >\"$2\" & echo $!; wait";
        auto shell = Process::spawn({.argv = {"sh", "-c", cmd, (build_dir() / "trellick").string(), movie.string(), lines.string()},
                                     .env_set = no_sound, .own_process_group = false});
        ASSERT_TRUE(shell.has_value());
        std::string pid_text;
        for (auto deadline = Clock::now() + 10s; pid_text.find('\n') == std::string::npos && Clock::now() < deadline;)
            if (auto ev = (*shell)->next_event(100ms); ev && ev->kind == ProcessEvent::Kind::Stdout) pid_text += ev->data;
        pid_t recorder = std::stoi(pid_text);
        for (auto deadline = Clock::now() + 60s; Clock::now() < deadline; std::this_thread::sleep_for(100ms))
            if (fs::exists(lines) && read_text(lines).find("recording") != std::string::npos) break;
        ASSERT_TRUE(written(30)) << "orphaned: the movie never held a second";
        (*shell)->kill(SIGKILL);
        auto running = [&] {
            std::ifstream stat("/proc/" + std::to_string(recorder) + "/stat");
            std::string pid, name, state;
            return stat >> pid >> name >> state && state != "Z";
        };
        for (auto deadline = Clock::now() + 10s; running() && Clock::now() < deadline;) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(running()) << "the recorder outlived its parent";
        if (running()) ::kill(recorder, SIGKILL);
        EXPECT_GE(frames_of(stream_of(probe(movie), "video")), 30) << "orphaned";
    }
}

}  // namespace
}  // namespace harlum::test
