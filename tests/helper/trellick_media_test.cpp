// The helper's media subcommands on the audio formats people have, and where their output lands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helper_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// The csv=p=0 format prints the bare number with no section name, which std::stod can parse. Empty
// output, as for a file ffprobe cannot open, becomes -1, so the caller's EXPECT_NEAR fails instead
// of std::stod throwing.
double probed_duration(const fs::path& file) {
    auto probe = run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return probe.out.empty() ? -1 : std::stod(probe.out);
}

// ffprobe prints one line per stream and the newline is kept, so comparing with "aac\n" also
// proves that the file has exactly one stream.
std::string probed_codec(const fs::path& file) {
    return run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()}).out;
}

}  // namespace

TEST(TrellickMedia, ReadsEveryCommonAudioFormat) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> encode;  // ffmpeg options for the two seconds of tone
    };
    // The cases vary container, codec and channel count (1, 2 and 6), and the WAV also drops to
    // 8000 Hz. Where no -c:a is given, ffmpeg picks the codec from the file extension.
    const Case cases[] = {
        {"tone.mp3", {"-ac", "2"}},
        {"tone.flac", {"-ac", "1"}},
        {"tone.ogg", {"-ac", "2", "-c:a", "libvorbis"}},
        {"tone.opus", {"-ac", "2", "-c:a", "libopus"}},
        {"tone.m4a", {"-ac", "1", "-c:a", "aac"}},
        {"tone.wav", {"-ac", "6", "-ar", "8000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = dir / c.name;
        // Order matters to ffmpeg: options placed after -i and before the output path apply to the
        // output. So c.encode goes in between, and the path comes last.
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=f=440:d=2:sample_rate=44100"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(input.string());
        run_ffmpeg(args);

        auto stt = run_trellick({"stt", input.string(), "--locale", "en-US"});
        EXPECT_EQ(stt.exit_code, 0) << stt.out << stt.err;
        // Only the type is checked, because a plain tone holds no words to expect.
        EXPECT_TRUE(stt.last["text"].is_string()) << stt.out;

        // The whole input name stays in the output name, as in tone.mp3.extracted.m4a, so the
        // cases share one folder without overwriting each other or the tone.m4a input.
        auto track = dir / (std::string(c.name) + ".extracted.m4a");
        auto extract = run_trellick({"extract-audio", input.string(), "--out", track.string()});
        EXPECT_EQ(extract.exit_code, 0) << extract.out << extract.err;
        // AAC stores whole frames of 1024 samples, about 23 ms at 44.1 kHz, so the length need not
        // be exactly 2 seconds.
        EXPECT_NEAR(extract.last["duration"].get<double>(), 2.0, 0.1) << extract.out;
        EXPECT_EQ(probed_codec(track), "aac\n");
        EXPECT_NEAR(probed_duration(track), 2.0, 0.1);

        auto converted = dir / (std::string(c.name) + ".converted.m4a");
        auto convert = run_trellick({"convert-media", input.string(), "--out", converted.string(), "--preset", "m4a"});
        EXPECT_EQ(convert.exit_code, 0) << convert.err;
        EXPECT_FALSE(convert.last.contains("error")) << convert.out;
        EXPECT_NEAR(probed_duration(converted), 2.0, 0.1);
    }
}

TEST(TrellickMedia, OutputPathsThatAreNotPlainFiles) {
    TempDir dir;
    auto input = dir / "tone.flac";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", input.string()});
    auto pipe = dir / "pipe";
    // Nothing ever reads this pipe, so a helper that opened it for blocking writes would hang
    // instead of answering.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::create_directory(dir / "folder");

    struct Writer {
        // The subcommand must stay first: args[0] also labels the trace and names each writer's
        // target and link files.
        std::vector<std::string> args;  // without --out
        std::string failure_start;
    };
    const Writer writers[] = {
        {{"tts", "hello"}, "tts write failed: "},
        {{"extract-audio", input.string()}, "audio extraction failed: "},
        {{"convert-media", input.string(), "--preset", "m4a"}, ""},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.args[0]);
        auto run_to = [&](const fs::path& out) {
            // A copy, so each run adds its own --out to the same base arguments.
            auto args = w.args;
            args.insert(args.end(), {"--out", out.string()});
            return run_trellick(args);
        };
        // A device, pipe or folder is refused, never replaced by a regular file.
        for (const auto& out : {pipe, dir / "folder"}) {
            auto run = run_to(out);
            EXPECT_EQ(run.exit_code, 1) << run.out;
            // For tts and the folder this gives "tts write failed: cannot write <dir>/folder: Is a
            // directory".
            EXPECT_EQ(run.last["error"], w.failure_start + "cannot write " + out.string() + ": " +
                                             (out == pipe ? "it is not a regular file" : "Is a directory"));
        }
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_TRUE(fs::is_empty(dir / "folder"));

        // A link is written through: the link stays, its target gets the output and keeps its permissions.
        auto target = dir / ("target-" + w.args[0]);
        write_text(target, "older");
        // Owner-only permissions make it visible if the target was swapped for a new file with
        // wider ones.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        auto link = dir / ("link-" + w.args[0]);
        // The link holds a bare file name, which resolves against the link's own folder, not the
        // helper's working directory.
        fs::create_symlink(target.filename(), link);
        auto run = run_to(link);
        EXPECT_FALSE(run.last.contains("error")) << run.out;
        EXPECT_TRUE(fs::is_symlink(link));
        // "older" is 5 bytes, so a size above 100 shows that new content arrived.
        EXPECT_GT(fs::file_size(target), 100u);
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

        // A link to a file not made yet makes it.
        auto fresh = dir / ("fresh-" + w.args[0]);
        auto dangling = dir / ("dangling-" + w.args[0]);
        fs::create_symlink(fresh.filename(), dangling);
        run = run_to(dangling);
        EXPECT_FALSE(run.last.contains("error")) << run.out;
        EXPECT_TRUE(fs::is_symlink(dangling));
        EXPECT_TRUE(fs::is_regular_file(fresh));
    }
    // No scratch file is left anywhere.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}
