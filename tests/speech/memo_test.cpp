/*
 * Tests voice memos from two sides: the outline of peaks computed from sound files, and the
 * note_record commands run against a private sound server. The files are built byte by byte,
 * written as PCM or made by ffmpeg, so the expected peaks can be worked out by hand. The commands
 * share one recording state, so their order matters: a stop needs a start before it, and a second
 * start is refused until the first is stopped or cancelled. To look at the time in between, a
 * relay holds the microphone's connection open without an answer, while the test calls the other
 * commands from its own thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/vault.hpp"
#include "base/temp_files.hpp"
#include "media/wav.hpp"
#include "speech/memo.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// A WAV file from raw sample bytes; `format` 1 is integer PCM, 3 is IEEE float.
fs::path raw_wav(const fs::path& path, std::uint16_t format, std::uint16_t channels, std::uint16_t bits,
                 const std::vector<unsigned char>& data) {
    // Writes the lowest byte first, as RIFF requires: the rate 8000 is 0x1F40 and becomes 40 1F 00
    // 00.
    auto put = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::uint32_t rate = 8000;
    std::string h = "RIFF";
    // This size counts what comes after it: 4 bytes for "WAVE", 24 for the format chunk with its
    // header and 8 for the header of the data make 36, then the samples.
    put(h, static_cast<std::uint32_t>(36 + data.size()), 4);
    h += "WAVEfmt ";
    put(h, 16, 4);
    put(h, format, 2);
    put(h, channels, 2);
    put(h, rate, 4);
    // Bytes per second, followed by bytes per frame. For 32-bit mono these are 8000 * 1 * 32 / 8 =
    // 32000 and 4; a reader uses them to find frames and to tell the length.
    put(h, rate * channels * bits / 8, 4);
    put(h, channels * bits / 8, 2);
    put(h, bits, 2);
    h += "data";
    put(h, static_cast<std::uint32_t>(data.size()), 4);
    std::ofstream out(path, std::ios::binary);
    out << h;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

// Copies the values in the machine's own byte order, which has to be little-endian for the WAV
// file to be valid.
std::vector<unsigned char> floats(const std::vector<float>& v) {
    std::vector<unsigned char> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// With two channels the samples alternate between left and right. The path is returned so that a
// call can stand directly in a table of cases.
fs::path pcm16(const fs::path& path, int channels, std::vector<std::int16_t> samples) {
    EXPECT_TRUE(write_wav_pcm16(path, channels, 8000, samples));
    return path;
}

// A sound server that takes one connection and answers nothing until release(); from then on it
// passes the bytes on to a real server. A microphone that starts through it stays starting for
// as long as the test wants, then starts for real.
class HeldPulse {
public:
    // The thread starts only when the socket, its address and the wake pipe are all in place.
    // Otherwise ready() stays false and the destructor closes whatever was opened.
    explicit HeldPulse(std::string real) : real_(std::move(real)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto addr = address((dir_.path() / "held").string());
        ready_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(listener_, 4) == 0 && ::pipe2(wake_, O_CLOEXEC) == 0;
        if (ready_) thread_ = std::thread([this] { serve(); });
    }
    // The thread may be waiting in two ways: the flag and the notification end the wait for
    // release(), the byte in the pipe ends a poll. Nobody reads that byte, so every later poll
    // sees it as well. The descriptors are closed after the join because the thread uses them
    // until then.
    ~HeldPulse() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        if (ready_) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + (dir_.path() / "held").string(); }
    // Whether a client has connected (and waits) within a minute.
    bool wait_connected() {
        // The flag is looked at under the mutex before waiting, so a client that connected earlier
        // is noticed at once.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return connected_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            // The flag stays set, so a release that comes before the client does is not lost.
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    // The copy takes the closing zero along and ends with the field, which holds 108 bytes on
    // Linux, so the path of the socket has to be short.
    static sockaddr_un address(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
        return addr;
    }
    // Waits without a time limit for the descriptor or the wake pipe. If both are ready the answer
    // is false, so ending goes first.
    bool readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }
    // Runs on thread_ and serves a single client: accept it, report it, hold it, then pass bytes
    // both ways until one side closes. While held, the client is already connected, so it waits
    // for an answer instead of failing to connect.
    void serve() {
        if (!readable(listener_)) return;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        {
            std::unique_lock lock(mutex_);
            connected_ = true;
            changed_.notify_all();
            // Waiting gives the mutex back, so wait_connected(), release() and the destructor can
            // take it meanwhile.
            changed_.wait(lock, [&] { return released_ || ending_; });
        }
        int upstream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto addr = address(real_.substr(5));  // "unix:" first
        if (!ending_ && upstream >= 0 && ::connect(upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            char buffer[65536];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) break;
                bool open = true;
                // The numbers are places in fds: 0 is the client and 1 the real server, so each
                // round looks at both directions.
                for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 0}}) {
                    // Hang-ups and errors go on to read(), which returns zero or less and ends the
                    // loop. Skipping them would make poll return at once over and over.
                    if (!(fds[from].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    auto n = ::read(fds[from].fd, buffer, sizeof buffer);
                    // A send that takes fewer bytes than were read also ends the relay, since the
                    // rest would be missing from the stream. MSG_NOSIGNAL turns a closed peer into
                    // an error; otherwise SIGPIPE could end the whole test program.
                    if (n <= 0 || ::send(fds[to].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) open = false;
                }
                if (!open) break;
            }
        }
        if (upstream >= 0) ::close(upstream);
        ::close(client);
    }

    // Has to be in the form "unix:" and a path, because serve() cuts off the first five characters
    // without looking at them.
    std::string real_;
    TempDir dir_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    bool ready_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false, released_ = false, ending_ = false;
};

}  // namespace

TEST(Memo, Peaks) {
    TempDir dir;
    std::vector<unsigned char> eight(32, 160);  // unsigned 8-bit: 160 is +0.25, 224 is +0.75
    std::fill(eight.begin() + 16, eight.end(), 224);
    std::vector<float> halves(64, 0.5f);
    std::fill(halves.begin() + 32, halves.end(), 0.25f);
    std::vector<std::int16_t> stereo;
    // The two channels of each frame average to 0, so the mix is silent although both are at full
    // volume.
    for (int i = 0; i < 400; ++i) stereo.insert(stereo.end(), {32767, -32767});
    struct Case {
        const char* name;
        fs::path file;
        std::size_t buckets;
        // Peaks are relative to the loudest one: 0.25 and 0.75 become 1/3 and 1, and 0.5 and 0.25
        // become 1 and 0.5. Silence is not 0 but the floor of 0.02.
        std::vector<float> head;  // the first values; every further one is `rest`
        float rest;
        std::size_t count;
    };
    // The number of values in `head` follows from the bucket size. The 32 8-bit samples in 8
    // buckets are 4 each, so the quiet first 16 fill four. The float case asks for 2 buckets and
    // gets 8, so its 64 samples are 8 each and the louder 32 fill four as well.
    const Case cases[] = {
        {"silence", pcm16(dir.path() / "silent.wav", 1, std::vector<std::int16_t>(1600, 0)), 96, {}, 0.02f, 96},
        {"100 samples: one each", pcm16(dir.path() / "100.wav", 1, std::vector<std::int16_t>(100, 9000)), 96, {}, 1.0f, 96},
        {"50 samples: padded", pcm16(dir.path() / "50.wav", 1, std::vector<std::int16_t>(50, 9000)), 96,
         std::vector<float>(50, 1.0f), 0.02f, 96},
        {"stereo +1/-1 mixes to nothing", pcm16(dir.path() / "stereo.wav", 2, stereo), 96, {}, 0.02f, 96},
        {"8-bit unsigned", raw_wav(dir.path() / "u8.wav", 1, 1, 8, eight), 8, {1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3}, 1.0f, 8},
        {"float", raw_wav(dir.path() / "f32.wav", 3, 1, 32, floats(halves)), 2, {1, 1, 1, 1}, 0.5f, 8},
        {"few buckets raised to 8", pcm16(dir.path() / "few.wav", 1, std::vector<std::int16_t>(800, 9000)), 4, {}, 1.0f, 8},
        {"many lowered to 400", pcm16(dir.path() / "many.wav", 1, std::vector<std::int16_t>(800, 9000)), 1000, {}, 1.0f, 400},
    };
    for (const auto& c : cases) {
        auto got = compute_audio_peaks(c.file, c.buckets);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        ASSERT_EQ(got->peaks.size(), c.count) << c.name;
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_NEAR(got->peaks[i], i < c.head.size() ? c.head[i] : c.rest, 1e-3) << c.name << " #" << i;
    }
    auto seconds = compute_audio_peaks(dir.path() / "stereo.wav", 96);
    // 400 frames at 8000 a second last 0.05 s; counting the samples of both channels would give
    // 0.1.
    EXPECT_DOUBLE_EQ(seconds->seconds, 0.05);
    write_text(dir.path() / "notes.txt", "not a sound");
    auto bad = compute_audio_peaks(dir.path() / "notes.txt", 96);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "this file has no audio track we can read");
    // A missing file has an error kind of its own, apart from a file that is there but holds no
    // sound.
    EXPECT_TRUE(compute_audio_peaks(dir.path() / "gone.wav", 96).error().is(ErrorKind::not_found));
}

// Ten minutes of 48 kHz stereo, loud for the first half: outlined from windows, in moments.
TEST(Memo, PeaksOfALongRecording) {
    TempDir dir;
    auto flac = dir.path() / "long.flac";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=600:sample_rate=48000", "-af",
                "volume=0:enable='gte(t,300)'", "-ac", "2", flac.string()});
    // The clock starts after ffmpeg is done, so the limit covers the outline alone.
    auto started = std::chrono::steady_clock::now();
    auto got = compute_audio_peaks(flac, 96);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_NEAR(got->seconds, 600, 0.1);
    ASSERT_EQ(got->peaks.size(), 96u);
    // 600 s in 96 buckets are 6.25 s each, so bucket 48 begins at 300 s, just where the sound is
    // turned off.
    for (std::size_t i = 0; i < 96; ++i) EXPECT_NEAR(got->peaks[i], i < 48 ? 1.0f : 0.02f, 0.05) << i;
}

TEST(Memo, RecordsIntoAttachments) {
    TempHome home;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    auto idle = t.call("note_record_level");
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, (Json{{"recording", false}, {"seconds", 0.0}, {"level", 0.0}}));
    auto stop_idle = t.call("note_record_stop");
    ASSERT_FALSE(stop_idle);
    EXPECT_EQ(stop_idle.error().message, "Nothing is recording.");

    ASSERT_TRUE(t.call("note_record_start"));
    auto again = t.call("note_record_start");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "A voice memo is already recording.");
    // The microphone delivers a little, far less than a memo worth keeping.
    auto heard = [&] {
        // The check for a number comes first because get<double>() throws on a value of another
        // type.
        auto level = t.call("note_record_level");
        return level && (*level)["seconds"].is_number() && (*level)["seconds"].get<double>() > 0;
    };
    // Polls for the first sound, for ten seconds at most, instead of sleeping for a fixed time.
    // The stop then comes right after the recording has begun, and the memo is surely too short.
    for (auto until = std::chrono::steady_clock::now() + 10s; !heard() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    auto brief = t.call("note_record_stop", {{"title", "brief"}});
    ASSERT_FALSE(brief);
    EXPECT_EQ(brief.error().message, "That memo was too short to keep.");

    TempDir dir;
    auto speech = spoken_wav(dir.path(), "call the office tomorrow morning", "memo.wav");
    ASSERT_TRUE(t.call("note_record_start"));
    ASSERT_TRUE(pulse.play(speech));
    auto level = t.call("note_record_level");
    ASSERT_TRUE(level);
    EXPECT_EQ((*level)["recording"], true);
    EXPECT_GT((*level)["seconds"].get<double>(), 0.5);
    // A title of blanks counts as none, and "Voice memo" takes its place in the answer and in the
    // file name.
    auto memo = t.call("note_record_stop", {{"title", "   "}});
    ASSERT_TRUE(memo) << memo.error().message;
    EXPECT_EQ((*memo)["title"], "Voice memo");
    std::string rel = (*memo)["rel"];
    EXPECT_TRUE(rel.starts_with("Attachments/") && rel.ends_with(" Voice memo.wav")) << rel;
    EXPECT_EQ((*memo)["peaks"].size(), 96u);
    EXPECT_GT((*memo)["seconds"].get<double>(), 1.0);
    fs::path saved = (*memo)["path"].get<std::string>();
    EXPECT_TRUE(fs::exists(saved));
    auto attachments = fs::directory_iterator(saved.parent_path());
    EXPECT_EQ(std::distance(fs::begin(attachments), fs::end(attachments)), 1) << "the short memo left no file";

    // A memo that cannot be saved in the vault is kept in the recordings folder (on disk, where no
    // sweep of scratch files reaches), named in the error.
    fs::remove_all(saved.parent_path());
    // A plain file now has the folder's name, so nothing can be saved below it. The recording
    // itself works, and only the last step fails.
    write_text(saved.parent_path(), "in the way");
    ASSERT_TRUE(t.call("note_record_start"));
    ASSERT_TRUE(pulse.play(speech));
    auto kept = t.call("note_record_stop", {{"title", "kept"}});
    ASSERT_FALSE(kept);
    auto at = kept.error().message.find("The recording was kept in ");
    ASSERT_NE(at, std::string::npos) << kept.error().message;
    // The phrase searched for is 26 characters long, so the path begins right after it; pop_back()
    // then takes off the one character that follows the path.
    std::string scratch = kept.error().message.substr(at + 26);
    scratch.pop_back();
    EXPECT_GT(compute_audio_peaks(scratch, 8)->seconds, 1.0);
    EXPECT_EQ(fs::path(scratch).parent_path(), *recordings_dir());
    // A cancel is accepted even after a stop has already ended the recording.
    ASSERT_TRUE(t.call("note_record_cancel"));
}

TEST(Memo, AttachmentNamesAreSafe) {
    TempHome home;
    for (std::string title : std::vector<std::string>{"a/b", "../up", "bell\x07tab\tend", "\n"}) {
        auto path = harlum::attachment_path(title, "wav");
        ASSERT_TRUE(path);
        // A slash kept from the title would add a folder, and the parent would no longer be
        // Attachments.
        EXPECT_EQ(path->parent_path().filename(), "Attachments") << title;
        // The type has to be unsigned: where char is signed, the bytes of a letter outside ASCII
        // would be negative and fail the comparison.
        for (unsigned char ch : path->filename().string()) EXPECT_GE(ch, 0x20) << title;
    }
}

// The microphone's start takes up to 6 s; nothing else about memos may wait for it. A second
// start meanwhile is refused, a stop waits for the start and stops what it opened, and a cancel
// makes the start drop what it opens.
TEST(Memo, AStartingMicrophoneHoldsNoLock) {
    TempHome home;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    for (std::string then : {"stop", "cancel"}) {
        // Each round needs a relay of its own, as serve() accepts one client and then ends.
        HeldPulse held(pulse.server());
        ASSERT_TRUE(held.ready());
        ScopedEnv env;
        env.set("PULSE_SERVER", held.server());
        // The start blocks for as long as the relay holds it, so it gets a thread of its own, and
        // this one is free for the other calls.
        auto start = std::async(std::launch::async, [&] { return t.call("note_record_start"); });
        ASSERT_TRUE(held.wait_connected()) << then << ": the microphone never reached the sound server";

        auto level = t.call("note_record_level");
        ASSERT_TRUE(level);
        // A starting microphone does not count as recording yet, but it already bars a second
        // start.
        EXPECT_EQ((*level)["recording"], false) << then;
        auto again = t.call("note_record_start");
        ASSERT_FALSE(again) << then;
        EXPECT_EQ(again.error().message, "A voice memo is already recording.");
        // Waiting for 0 s only looks. A timeout shows that the start is still held, so the answers
        // above really came during it.
        EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << then << ": the start ended before the looks";

        if (then == "stop") {
            // The stop answers while the sound server still holds the start, and cancels it.
            auto stop = std::async(std::launch::async, [&] { return t.call("note_record_stop", {{"title", "held"}}); });
            ASSERT_EQ(stop.wait_for(30s), std::future_status::ready) << "the stop waited for the microphone";
            EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << "the start ended before the stop answered";
            auto stopped = stop.get();
            ASSERT_FALSE(stopped);
            // The kind sets this apart from a memo that failed: there is none because the start
            // was called off.
            EXPECT_TRUE(stopped.error().is(ErrorKind::cancelled)) << stopped.error().message;
        } else {
            ASSERT_TRUE(t.call("note_record_cancel"));
        }
        // From here the microphone can open. The start still reports success in both rounds but
        // keeps no recording, which the level and the refused stop confirm.
        held.release();
        ASSERT_TRUE(start.get()) << then;
        auto after = t.call("note_record_level");
        ASSERT_TRUE(after);
        EXPECT_EQ((*after)["recording"], false) << then << ": a recording was left running";
        auto none = t.call("note_record_stop");
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message, "Nothing is recording.") << then;
    }
}
