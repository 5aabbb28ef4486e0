// The real trellick as a child process: its command line, output lines and exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/sound_words.hpp"
#include "helper_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// The error expected when the helper is started with no command at all. It is compared whole, so a
// subcommand added, renamed or moved in the helper's usage line has to change here too. The
// literals join with nothing between them, which is why each piece but the last ends in its own
// "|".
const std::string kUsage =
    "usage: trellick <caps|ocr|tts|tts-speak|voices|stt|pdf-text|pdf-words|pdf-ocr|file-info|thumbnail|pdf-render|"
    "record-screen|remove-bg|extract-audio|record-system-audio|live-captions|images-to-pdf|pdf-to-images|convert-image|"
    "text-to-pdf|pdf-merge|pdf-split|pdf-pages|pdf-compress|pdf-sign|pdf-protect|convert-media|add-reminder|add-event|"
    "embed|llm|html-markdown|office-markdown> ...";

// Every line is one compact JSON object ended by exactly one line feed.
void expect_json_lines(const HelperRun& run) {
    // A failed ASSERT returns from this function only: the test that called it is marked as failed
    // but runs on.
    ASSERT_FALSE(run.out.empty());
    EXPECT_TRUE(run.out.ends_with('\n'));
    for (const auto& line : run.lines) {
        auto parsed = parse_json(line);
        ASSERT_TRUE(parsed && parsed->is_object()) << line;
        // Writing the parsed value out again must give the same bytes, so a stray space as in
        // {"a": 1} fails although it is valid JSON.
        EXPECT_EQ(dump(*parsed), line);
    }
}

// The cast makes the size signed like the frame counts it is compared with. A missing file throws
// out of file_size, which GoogleTest reports as a failure of the test.
std::int64_t size_of(const fs::path& p) { return static_cast<std::int64_t>(fs::file_size(p)); }

}  // namespace

TEST(Trellick, FailuresOfTheCommandLine) {
    // The arguments that follow the program's name, the whole error text and the exit code.
    struct Case {
        std::vector<std::string> args;
        std::string error;
        int code;
    };
    // Commands are case-sensitive, and a missing operand or --out is answered with that
    // subcommand's own usage. Text that starts with dashes counts as text only after "--": "--- a
    // rule" without it ends in the usage of tts, while "--- hello" after it gets as far as the
    // missing model and exit code 5. embed without any text still complains about the language
    // first.
    const Case cases[] = {
        {{}, kUsage, 1},
        {{"CAPS"}, "unknown command CAPS", 1},
        {{"tts", "hello"}, "tts <text> --out file.wav [--voice id] [--rate 0.5]", 1},
        {{"tts", "--out", "x.wav", "--- a rule"}, "tts <text> --out file.wav [--voice id] [--rate 0.5]", 1},
        {{"tts-speak"}, "tts-speak <text> [--voice id] [--rate 0.5]", 1},
        {{"stt"}, "stt <audio> [--locale en-US]", 1},
        {{"extract-audio", "movie.mp4"}, "extract-audio <movie-or-audio> --out track.m4a", 1},
        {{"llm"}, "llm <prompt> [--system instructions]", 1},
        {{"llm", "--", "--- hello"}, "no system language model is available on Linux", 5},
        {{"embed", "--lang", "de"}, "no sentence embedding for de", 1},
        {{"ocr"}, "ocr <image> [--lang en,de]", 1},
        {{"record-screen", "--mic"},
         "record-screen --out file.mp4 [--stop-file path] [--max-seconds 7200] [--mic] [--display 0] [--region x,y,w,h]", 1},
    };
    for (const auto& c : cases) {
        auto run = run_trellick(c.args);
        EXPECT_EQ(run.exit_code, c.code) << testing::PrintToString(c.args);
        // Exactly one line, so neither progress nor a second error may be printed beside it.
        // ASSERT ends the test here, and the remaining cases are not run.
        ASSERT_EQ(run.lines.size(), 1u) << run.out;
        // value() gives "" when the object has no "error" key, so an unexpected success shows up
        // as a plain mismatch instead of an exception.
        EXPECT_EQ(run.last.value("error", ""), c.error) << testing::PrintToString(c.args);
    }
}

// What differs between machines is checked loosely (macos is only not empty, the voice count is
// held against a second command), and the rest exactly. The expected arch ties the test to x86_64.
TEST(Trellick, CapsReportsThisMachine) {
    // Options and operands the subcommand does not read are ignored, also before it.
    auto run = run_trellick({"--lang", "en", "caps", "extra", "--size", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    expect_json_lines(run);
    const Json& caps = run.last;
    // The keys are collected in the order the object yields them and compared as a list, so a
    // moved key fails as well as a missing one. The expected order is not alphabetical: it holds
    // only while Json keeps keys as they were inserted.
    std::vector<std::string> keys;
    for (auto it = caps.begin(); it != caps.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"macos", "arch", "ocr", "pdf", "tts", "embed", "removeBg", "translation",
                                              "foundationModels", "voices", "sttOnDevice", "sttAuth", "sttLocales",
                                              "sttLocaleIds", "dictationEnabled", "ocrLanguages", "calendar"}));
    EXPECT_FALSE(caps["macos"].get<std::string>().empty());
    EXPECT_EQ(caps["arch"], "x86_64");
    EXPECT_EQ(caps["foundationModels"], false);
    EXPECT_EQ(caps["embed"], false);
    EXPECT_EQ(caps["pdf"], true);
    EXPECT_EQ(caps["sttLocaleIds"], Json::array({"en-US"}));
    EXPECT_EQ(caps["sttLocales"], 1);
    // Either eng alone or at least two languages will do. An empty list, or a single language
    // other than eng, fails.
    EXPECT_TRUE(caps["ocrLanguages"].get<std::vector<std::string>>() == std::vector<std::string>{"eng"} ||
                caps["ocrLanguages"].size() > 1);

    auto voices = run_trellick({"voices"});
    EXPECT_EQ(caps["voices"], voices.last["voices"].size());

    // A German user's locale has no recogniser here.
    auto german = run_trellick({"caps"}, {{"LC_ALL", "de_DE.UTF-8"}});
    EXPECT_EQ(german.last["sttOnDevice"], false);
}

// The report counts espeak-ng's voices without loading the library; the library's own list
// (`voices`) is the measure, over data folders holding the files its listing passes over.
TEST(Trellick, CapsCountsTheVoicesEspeakNgLists) {
    // Only the phoneme files are borrowed from the installed data, through links made further
    // down. The voice files are all written by the test, so the expected count does not depend on
    // what is installed.
    const fs::path system_data = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
    TempDir dir;
    fs::path data = dir / "espeak-ng-data";
    // The five that count are en, fr (once, despite two language lines), nn from a deeper folder,
    // yy and the split qq. In lang/split "name " and 114 letters fill the 119 bytes of one read,
    // so the next read starts exactly at "language qq". In lang/unsplit the letters end at byte
    // 118, the "l" goes with the first read and the rest begins "anguage qq", which is no language
    // line. Priority 256 leaves 0 in one byte, so pp is passed over like eo.
    std::vector<std::pair<std::string, std::string>> files{
        {"lang/gmw/en", "name English\nlanguage en\n"},
        {"lang/roa/fr", "language fr 5\nlanguage fr-fr 2\n"},
        {"lang/sub/deeper/nn", "language nn 5\n"},
        {"lang/comment", "# language xx\nlanguage yy // a comment\n"},
        // The library reads 119 bytes at a time: the rest of a long line reads as a line of its own.
        {"lang/split", "name " + std::string(114, 'a') + "language qq\n"},
        {"lang/unsplit", "name " + std::string(113, 'a') + "language qq\n"},
        {"lang/indented", " language ii\n#language zz\n"},
        {"lang/priority-zero", "language eo 0\n"},
        {"lang/priority-wraps", "language pp 256\n"},
        {"lang/nolang", "name Nothing\n"},
        {"lang/empty", ""},
        {"lang/.hidden", "language hh\n"},
        {"voices/!v/m1", "language variant\nname m1\n"},
        {"voices/mb/mb-en1", "name mb\nlanguage en 8\n"},
    };
    for (const auto& [name, text] : files) write_text(data / name, text);
    // Runs both commands over the same data folder and returns the two counts as a pair, so one
    // comparison checks that they agree and that the number is right. The first half stays Json
    // because caps reports a number, the second is the length of the list.
    auto counts = [&](const fs::path& where) {
        auto caps = run_trellick({"caps"}, {{"ESPEAK_DATA_PATH", where.string()}});
        auto voices = run_trellick({"voices"}, {{"ESPEAK_DATA_PATH", where.string()}});
        return std::pair{caps.last["voices"], voices.last["voices"].size()};
    };
    // Without its phoneme data the library lists nothing.
    EXPECT_EQ(counts(dir.path()), std::pair(Json(0), size_t{0}));
    // Links, not copies: the step below that replaces phondata must therefore remove the link
    // before it writes.
    for (const char* name : {"phontab", "phonindex", "phondata", "intonations"}) fs::create_symlink(system_data / name, data / name);
    // en, fr, nn, yy and the split line's qq; both spellings of the data path.
    EXPECT_EQ(counts(dir.path()), std::pair(Json(5), size_t{5}));
    EXPECT_EQ(counts(data), std::pair(Json(5), size_t{5}));
    // Phoneme data of another version does not load.
    fs::remove(data / "phondata");
    // Written while the link was still there, these bytes would go into the system's own phondata.
    // The length is given because the literal holds zero bytes: without it the string would end
    // after the first three.
    write_text(data / "phondata", std::string("\x01\x49\x01\x00\x22\x56\x00\x00", 8));
    EXPECT_EQ(counts(dir.path()), std::pair(Json(0), size_t{0}));
}

// The count is kept in the cache folder for as long as the voice folders keep their times: a file
// changed in place is not seen, one added (which changes its folder's time) is.
TEST(Trellick, CapsKeepsTheVoiceCountUntilAVoiceFolderChanges) {
    const fs::path system_data = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
    TempDir dir;
    fs::path data = dir / "espeak-ng-data";
    write_text(data / "lang/gmw/en", "language en\n");
    write_text(data / "lang/roa/fr", "language fr\n");
    // Without these four files the count would be 0 whatever the voice files say, as the test
    // above shows.
    for (const char* name : {"phontab", "phonindex", "phondata", "intonations"}) fs::create_symlink(system_data / name, data / name);
    fs::path cache = dir / "cache";
    // The cache folder is a parameter so that the last step can pass one that cannot be used. The
    // exit code is checked with EXPECT because ASSERT returns without a value and does not compile
    // in a lambda that returns one.
    auto voices = [&](const fs::path& cache_home) {
        auto caps = run_trellick({"caps"}, {{"ESPEAK_DATA_PATH", data.string()}, {"XDG_CACHE_HOME", cache_home.string()}});
        EXPECT_EQ(caps.exit_code, 0) << caps.out;
        return caps.last["voices"];
    };
    EXPECT_EQ(voices(cache), 2);
    fs::path kept = cache / "harlum" / "espeak-voices";
    ASSERT_TRUE(fs::is_regular_file(kept));
    // Exactly 0600: the mask drops the set-id and sticky bits, and any permission for group or
    // others fails.
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // From here a fresh count would give 1, only fr, so the 2 below can only be the kept number.
    // This needs write_text to write into the existing file: a new file renamed into place would
    // change the folder's time.
    write_text(data / "lang/gmw/en", "name no longer a voice\n");
    EXPECT_EQ(voices(cache), 2);  // from the cache: no folder changed

    write_text(data / "lang/gmw/de", "language de\n");
    // The folder's time moves on with the new file; set apart from the first so that a coarse
    // clock cannot hide it.
    fs::last_write_time(data / "lang/gmw", fs::last_write_time(data / "lang/gmw") + std::chrono::seconds(10));
    EXPECT_EQ(voices(cache), 2);  // de and fr, counted again
    // The kept number is 2 at this point, so the 3 below (de, fr and it) can only come from
    // counting again.
    write_text(data / "lang/roa/it", "language it\n");
    fs::last_write_time(data / "lang/roa", fs::last_write_time(data / "lang/roa") + std::chrono::seconds(10));
    EXPECT_EQ(voices(cache), 3);

    // A damaged cache is counted over and written again; a cache folder that cannot be made costs
    // only the time.
    for (const char* damaged : {"", "espeak-ng voices 1\n99", "espeak-ng voices 1\nx9\n", "garbage"}) {
        // In turn: an empty file, a number with no line feed after it, a number that is not one,
        // and a file without the heading. A 99 in the result would mean that the cut-off line had
        // been believed. Each run starts from the file the run before it wrote again, damaged anew
        // here.
        write_text(kept, damaged);
        EXPECT_EQ(voices(cache), 3) << damaged;
    }
    // Shows that the last damaged file was replaced: the heading, then the count on a line of its
    // own. What follows the count is left open.
    EXPECT_TRUE(read_text(kept).starts_with("espeak-ng voices 1\n3\n"));
    // A plain file in the place of the cache folder: no folder can be made below it, whatever the
    // user's rights.
    write_text(dir / "a-file", "");
    EXPECT_EQ(voices(dir / "a-file"), 3);
}

TEST(Trellick, VoicesListEspeakVoicesWithLanguageTags) {
    auto run = run_trellick({"voices"});
    ASSERT_EQ(run.exit_code, 0);
    expect_json_lines(run);
    const Json& voices = run.last["voices"];
    // Keeps the loop below from passing over an empty or nearly empty list.
    ASSERT_GT(voices.size(), 10u);
    // Stays false when no voice has the id gmw/en-US, so the check after the loop covers both a
    // missing voice and a wrong language tag.
    bool us_english = false;
    for (const auto& v : voices) {
        EXPECT_TRUE(v["id"].is_string() && v["name"].is_string() && v["language"].is_string());
        EXPECT_EQ(v["quality"], 1);
        EXPECT_TRUE(v["gender"] == 0 || v["gender"] == 1 || v["gender"] == 2);
        if (v["id"] == "gmw/en-US") us_english = v["language"] == "en-US";
    }
    EXPECT_TRUE(us_english);
}

TEST(Trellick, TtsWritesAWavFile) {
    TempDir dir;
    auto out = dir / "speech.wav";
    // At 22050 Hz with two bytes a frame this is over 11 seconds of sound, longer than the phrase
    // takes. A tail left from the old file would break the size check below.
    write_text(out, std::string(500000, 'x'));  // replaced, never appended to

    auto run = run_trellick({"tts", "--out", out.string(), "--voice", "gmw/en-US", "--", "--- a rule, then some words"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    expect_json_lines(run);
    const Json& r = run.last;
    EXPECT_EQ(r["path"], out.string());
    EXPECT_EQ(r["voice"], "gmw/en-US");
    EXPECT_EQ(r["sampleRate"], 22050.0);
    auto frames = r["frames"].get<std::int64_t>();
    // At least half a second of sound, which rules out a file with a header and hardly any speech.
    EXPECT_GT(frames, 22050 / 2);
    EXPECT_DOUBLE_EQ(r["duration"].get<double>(), frames / 22050.0);
    // A 44-byte WAV header and two bytes for each mono frame: 22050 frames make 44 + 44100 = 44144
    // bytes.
    EXPECT_EQ(size_of(out), 44 + 2 * frames);
    // soxi -s prints the number of samples. It reads the file independently, so a header that
    // disagrees with the reported frames is noticed.
    auto probe = run_program({"soxi", "-s", out.string()});
    EXPECT_EQ(std::stoll(probe.out), frames);

    // Nothing to say leaves no file, and removes an earlier one; an unknown voice is "default".
    write_text(dir / "empty.wav", "earlier speech");
    auto empty = run_trellick({"tts", "", "--out", (dir / "empty.wav").string(), "--voice", "no/such"});
    ASSERT_EQ(empty.exit_code, 0) << empty.out;
    EXPECT_EQ(empty.last["frames"], 0);
    EXPECT_EQ(empty.last["sampleRate"], 22050.0);
    EXPECT_EQ(empty.last["duration"], 0.0);
    EXPECT_EQ(empty.last["voice"], "default");
    EXPECT_FALSE(fs::exists(dir / "empty.wav"));

    // The folder "missing" does not exist. Only the start of the message is fixed.
    auto unwritable = run_trellick({"tts", "hello", "--out", (dir / "missing" / "x.wav").string()});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_TRUE(unwritable.last["error"].get<std::string>().starts_with("tts write failed: ")) << unwritable.out;
}

TEST(Trellick, TtsRateAndTextFile) {
    TempDir dir;
    // Speaks with the given extra arguments and returns the number of frames. For the same text
    // more frames mean slower speech, so the rates can be compared without listening. Each call
    // writes over the same r.wav.
    auto frames = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"tts", "--out", (dir / "r.wav").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto run = run_trellick(args);
        EXPECT_EQ(run.exit_code, 0) << run.out;
        return run.last["frames"].get<std::int64_t>();
    };
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    auto slowest = frames({"--rate", "-1", "--", text});
    auto normal = frames({"--", text});
    // A rate that is not a number falls back to the normal speed, whereas "nan" does convert and
    // comes out as the fastest. The equalities below also rely on the same text giving the same
    // number of frames each time.
    auto unconvertible = frames({"--rate", "soon", "--", text});
    auto fastest = frames({"--rate", "2", "--", text});
    auto nan_rate = frames({"--rate", "nan", "--", text});
    EXPECT_GT(slowest, normal);
    EXPECT_GT(normal, fastest);
    EXPECT_EQ(unconvertible, normal);
    EXPECT_EQ(nan_rate, fastest);

    // Text from a file: the way long texts travel.
    write_text(dir / "text.txt", "--fix login\n" + text);
    // The file's first line starts with dashes, yet it is spoken and not read as an option: the
    // two extra words make the result longer than the text alone.
    auto from_file = frames({"--file", (dir / "text.txt").string()});
    EXPECT_GT(from_file, normal);
    auto unreadable = run_trellick({"tts", "--out", (dir / "r.wav").string(), "--file", (dir / "nope.txt").string()});
    EXPECT_EQ(unreadable.exit_code, 1);
    EXPECT_EQ(unreadable.last["error"], "could not read the text file " + (dir / "nope.txt").string() + " as UTF-8 text");
}

TEST(Trellick, TtsSpeakPlaysThroughPulseAudio) {
    TempDir dir;
    // A sound server for this test alone. Its address goes to both the recorder and the helper, so
    // neither uses the user's own sound output.
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    // Record the sink's monitor while speaking; the null sink's monitor is silent otherwise.
    auto capture = dir / "capture.raw";
    ProcessOptions rec;
    rec.argv = {"parec", "--server=" + pulse.server(), "-d", std::string(PrivatePulse::kSink) + ".monitor", "--raw", "--format=s16le", "--channels=1",
                "--rate=16000", "--file-format=wav", capture.string()};
    // parec writes its sound to the file named in its arguments, so no pipes are needed that
    // somebody would have to empty.
    rec.capture_stdout = rec.capture_stderr = false;
    auto recorder = Process::spawn(rec);
    ASSERT_TRUE(recorder);
    // The recorder must be running before anything is spoken, or the start of the speech is lost.
    // 3200 bytes are about 0.1 seconds at 16000 Hz and two bytes a sample, and the wait ends after
    // 5 seconds at the latest. exists() is asked first because file_size throws for a missing
    // file.
    for (int i = 0; i < 100 && (!fs::exists(capture) || fs::file_size(capture) < 3200); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto run = run_trellick({"tts-speak", "--", "hello from the speaker"}, {{"PULSE_SERVER", pulse.server()}});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.last, Json({{"spoken", true}, {"voice", "default"}}));
    // The capture trails the sink a little: its file is read until the speech is there.
    auto loud_samples = [&] {
        auto bytes = read_text(capture);
        size_t loud = 0;
        // Starts after the 44-byte WAV header and skips an odd last byte, since the file may still
        // be growing. The low byte goes through uint8_t because a negative char would set all the
        // bits above it. The bytes E8 03 give 232 + 768 = 1000, which is just not loud.
        for (size_t i = 44; i + 1 < bytes.size(); i += 2)
            loud += std::abs(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (bytes[i + 1] << 8))) > 1000;
        return loud;
    };
    // More than 1000 loud samples is about a sixteenth of a second of sound. Running out of time
    // does not fail here, the check after the recorder has stopped does.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         loud_samples() <= 1000 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (*recorder)->kill(15);
    (*recorder)->wait(std::chrono::seconds(5));
    EXPECT_GT(loud_samples(), 1000u) << "the speech did not reach the sink";

    auto no_server = run_trellick({"tts-speak", "hello"}, {{"PULSE_SERVER", "unix:" + (dir / "none").string()}});
    EXPECT_EQ(no_server.exit_code, 1);
    EXPECT_EQ(no_server.last["error"], std::string(harlum::sound_words::kNoServer)) << no_server.out;
}

TEST(Trellick, SttRecognisesSpokenEnglish) {
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "the quick brown fox jumps over the lazy dog", "hello.wav");
    // Any format FFmpeg reads: the same speech as AAC in M4A.
    run_ffmpeg({"-i", speech.string(), "-c:a", "aac", (dir / "hello.m4a").string()});

    // The recording itself and its compressed copy must pass the same checks.
    for (const auto& file : {speech, dir / "hello.m4a"}) {
        auto run = run_trellick({"stt", file.string(), "--locale", "en-US", "--vocab", "fox, dog"});
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        expect_json_lines(run);
        const Json& r = run.last;
        EXPECT_EQ(r["locale"], "en-US");
        EXPECT_EQ(r["onDevice"], true);
        auto text = r["text"].get<std::string>();
        // Five of the seven words are enough, because a recogniser need not get each one right.
        int hits = 0;
        for (const char* w : {"quick", "brown", "fox", "jumps", "over", "lazy", "dog"}) hits += text.find(w) != std::string::npos;
        EXPECT_GE(hits, 5) << text;
        double previous_end = 0;
        std::string joined;
        for (const auto& s : r["segments"]) {
            // Segments come in order and do not overlap. The tiny allowance is for rounding, since
            // the previous end is a sum of two floating-point numbers.
            EXPECT_GE(s["start"].get<double>() + 1e-9, previous_end);
            EXPECT_GT(s["duration"].get<double>(), 0);
            EXPECT_GE(s["confidence"].get<double>(), 0);
            EXPECT_LE(s["confidence"].get<double>(), 1);
            previous_end = s["start"].get<double>() + s["duration"].get<double>();
            joined += (joined.empty() ? "" : " ") + s["text"].get<std::string>();
        }
        // The full text is exactly the segments' texts with one space between them, so the two
        // parts of the answer cannot drift apart.
        EXPECT_EQ(joined, text);
        EXPECT_LT(previous_end, 5.0);
    }
}

TEST(Trellick, SttFailures) {
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "hello", "s.wav");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string error_start;
    };
    // A locale taken from the environment is named without its encoding: fr_FR.UTF-8 becomes fr_FR
    // in the message. A missing file and a file without sound have different errors.
    const Case cases[] = {
        {{"stt", speech.string(), "--locale", "de-DE"}, {}, "no recognizer for locale de-DE"},
        {{"stt", speech.string()}, {{"LC_ALL", "fr_FR.UTF-8"}}, "no recognizer for locale fr_FR"},
        {{"stt", (dir / "missing.wav").string()}, {}, "stt failed: "},
        {{"stt", (dir / "notes.txt").string()}, {}, "this file has no audio track we can read"},
    };
    // The table above holds only the path, so it is enough that the file exists before the loop
    // runs.
    write_text(dir / "notes.txt", "not audio at all");
    for (const auto& c : cases) {
        auto run = run_trellick(c.args, c.env);
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_TRUE(run.last["error"].get<std::string>().starts_with(c.error_start)) << run.out;
    }
    // A file name that is not UTF-8 still gives a whole line, with the bad byte replaced.
    auto odd = run_trellick({"stt", (dir / "caf\xE9.wav").string()});
    EXPECT_EQ(odd.exit_code, 1);
    ASSERT_EQ(odd.lines.size(), 1u);
    // E9 followed by a dot is not a UTF-8 sequence. EF BF BD is U+FFFD, the replacement character,
    // and the rest of the name must come through unchanged.
    EXPECT_NE(odd.last["error"].get<std::string>().find("caf\xEF\xBF\xBD.wav"), std::string::npos) << odd.out;

    // The current locale is used and named as the system names it.
    auto run = run_trellick({"stt", speech.string()}, {{"LC_ALL", "en_US.UTF-8"}});
    EXPECT_EQ(run.last["locale"], "en_US") << run.out;
}

TEST(Trellick, ExtractAudioWritesAacInM4a) {
    TempDir dir;
    auto movie = dir / "movie.mp4";
    // Two seconds of test picture and a tone, so that there is a video track to leave out.
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=2:s=160x120", "-f", "lavfi", "-i", "sine=f=440:d=2", "-shortest", "-c:v",
                "libx264", "-c:a", "aac", movie.string()});
    auto out = dir / "track.aac";  // the container is M4A whatever the name says
    write_text(out, "an older file");
    auto run = run_trellick({"extract-audio", movie.string(), "--out", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    expect_json_lines(run);
    EXPECT_EQ(run.last["path"], out.string());
    // AAC stores sound in whole frames, so the length need not be exactly two seconds.
    EXPECT_NEAR(run.last["duration"].get<double>(), 2.0, 0.1);
    auto probe = run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type:format=format_name",
                              "-of", "compact", out.string()});
    EXPECT_NE(probe.out.find("codec_name=aac|codec_type=audio"), std::string::npos) << probe.out;
    EXPECT_EQ(probe.out.find("video"), std::string::npos) << probe.out;
    // FFmpeg gives this list of names to the whole MP4 family. It goes by the content, so the name
    // ending in .aac does not count.
    EXPECT_NE(probe.out.find("format_name=mov,mp4,m4a"), std::string::npos) << probe.out;
    // No scratch file is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Trellick, ExtractAudioNeverDestroysFiles) {
    TempDir dir;
    auto silent = dir / "silent.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=160x120", "-c:v", "libx264", silent.string()});
    auto speech = spoken_wav(dir.path(), "keep this file", "speech.wav");
    // Kept to compare at the end, after three attempts to write over this file.
    auto speech_bytes = read_text(speech);
    auto old_out = dir / "old.m4a";
    write_text(old_out, "previous export");

    // This input has a picture but no sound. The error must come without the older output being
    // emptied or removed.
    auto run = run_trellick({"extract-audio", silent.string(), "--out", old_out.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.last, Json({{"error", "this file has no audio track we can read"}}));
    EXPECT_EQ(read_text(old_out), "previous export");

    write_text(dir / "notes.txt", "not media");
    run = run_trellick({"extract-audio", (dir / "notes.txt").string(), "--out", old_out.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.last["error"], "this file has no audio track we can read") << run.out;
    EXPECT_EQ(read_text(old_out), "previous export");

    // The output named as the input, also through another spelling or a hard link.
    fs::create_hard_link(speech, dir / "link.wav");
    // The second path differs only in its text, but the hard link is another name for the same
    // file: comparing paths, even tidied ones, would not catch it.
    for (auto out : {speech.string(), (dir / "." / "speech.wav").string(), (dir / "link.wav").string()}) {
        run = run_trellick({"extract-audio", speech.string(), "--out", out});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.last, Json({{"error", "the output file must not be the input file"}}));
    }
    EXPECT_EQ(read_text(speech), speech_bytes);
}

TEST(Trellick, ConvertMediaByPreset) {
    TempDir dir;
    auto movie = dir / "movie.mkv";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=320x180:r=10", "-f", "lavfi", "-i", "sine=f=440:d=1", "-shortest", "-c:v",
                "libx264", "-preset", "ultrafast", "-c:a", "aac", movie.string()});
    auto probe = [](const fs::path& file) {
        return run_program({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format_tags=major_brand",
                            "-of", "compact", file.string()})
            .out;
    };
    struct Case {
        const char* preset;
        std::vector<std::string> expected;  // pieces of ffprobe's report
    };
    // Each piece is looked for on its own, because ffprobe reports every stream and the format on
    // separate lines. "MOV" shows that the case of a preset does not matter.
    const Case cases[] = {
        {"mp4", {"codec_name=h264|width=320|height=180", "codec_name=aac", "major_brand=isom"}},
        {"MOV", {"codec_name=h264|width=320|height=180", "codec_name=aac", "major_brand=qt"}},
        {"720", {"codec_name=h264|width=320|height=180"}},  // never enlarged
        {"audio", {"codec_name=aac", "major_brand=M4A"}},
        {"webm", {"codec_name=h264", "major_brand=isom"}},  // an unknown preset is MPEG-4
    };
    for (const auto& c : cases) {
        // The names have no extension (out-mp4, out-720), so the container can only come from the
        // preset.
        auto out = dir / (std::string("out-") + c.preset);
        auto run = run_trellick({"convert-media", movie.string(), "--out", out.string(), "--preset", c.preset});
        ASSERT_EQ(run.exit_code, 0) << run.out;
        // The reported size must be that of the finished file, so it has to be taken after the
        // last byte is written.
        EXPECT_EQ(run.last, Json({{"out", out.string()}, {"bytes", static_cast<std::int64_t>(fs::file_size(out))}}));
        auto report = probe(out);
        for (const auto& piece : c.expected) EXPECT_NE(report.find(piece), std::string::npos) << c.preset << ": " << report;
        if (std::string(c.preset) == "audio") { EXPECT_EQ(report.find("h264"), std::string::npos) << report; }
    }

    // A large picture fits the preset's box, in even sizes.
    auto tall = dir / "tall.mp4";
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=0.3:s=500x800:r=10", "-c:v", "libx264", "-preset", "ultrafast", tall.string()});
    auto fitted = dir / "fitted.mp4";
    ASSERT_EQ(run_trellick({"convert-media", tall.string(), "--out", fitted.string(), "--preset", "720"}).exit_code, 0);
    // The height sets the scale: 720 / 800 = 0.9, and 500 * 0.9 = 450, which is already even.
    EXPECT_NE(probe(fitted).find("width=450|height=720"), std::string::npos) << probe(fitted);

    // A phone's portrait clip is stored on its side with a turn for the player: the turn is kept.
    auto turned = dir / "turned.mp4";
    run_ffmpeg({"-i", tall.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()});
    auto upright = dir / "upright.mp4";
    ASSERT_EQ(run_trellick({"convert-media", turned.string(), "--out", upright.string(), "--preset", "mp4"}).exit_code, 0);
    auto rotation = run_program({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                 "stream=width,height:stream_side_data=rotation", "-of", "compact", upright.string()})
                        .out;
    // The stored size is still 500 by 800 with the turn beside it. Had the picture itself been
    // turned, the two numbers would have changed places.
    EXPECT_NE(rotation.find("width=500|height=800|side_data|rotation=90"), std::string::npos) << rotation;

    // Failures exit 1; the input and an older output survive them.
    auto kept = dir / "kept.m4a";
    write_text(kept, "older");
    // The m4a preset needs sound and this clip has none.
    auto silent = run_trellick({"convert-media", tall.string(), "--out", kept.string(), "--preset", "m4a"});
    EXPECT_EQ(silent.exit_code, 1);
    EXPECT_EQ(silent.last, Json({{"error", "that file cannot be converted on this computer"}}));
    EXPECT_EQ(read_text(kept), "older");
    auto bytes = read_text(movie);
    auto self = run_trellick({"convert-media", movie.string(), "--out", movie.string()});
    EXPECT_EQ(self.exit_code, 1);
    EXPECT_EQ(self.last, Json({{"error", "the output file must not be the input file"}}));
    EXPECT_EQ(read_text(movie), bytes);
}

TEST(Trellick, SttKeepsTimesAcrossLongRecordings) {
    // Speech, half a minute of silence, speech: long recordings are recognised in pieces, and the
    // second phrase must keep its place in time.
    TempDir dir;
    auto first = spoken_wav(dir.path(), "the quick brown fox jumps over the lazy dog", "first.wav");
    auto second = spoken_wav(dir.path(), "thank you very much", "second.wav");
    auto gap = dir / "gap.wav";
    // sox joins only files with the same rate and number of channels, so the gap is made to match
    // the speech files: 16000 Hz, mono.
    ASSERT_EQ(run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", gap.string(), "trim", "0", "30"}).exit_code, 0);
    auto joined = dir / "joined.wav";
    ASSERT_EQ(run_program({"sox", first.string(), gap.string(), second.string(), joined.string()}).exit_code, 0);

    auto run = run_trellick({"stt", joined.string(), "--locale", "en-US"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const Json& segments = run.last["segments"];
    ASSERT_FALSE(segments.empty()) << run.out;
    // Both stay false when the word is not heard at all. If a word comes more than once, its last
    // segment decides.
    bool thank = false, fox = false;
    for (const auto& s : segments) {
        // The gap alone lasts 30 seconds and the first phrase comes before it, so this word cannot
        // start earlier. If a later piece counted its time from its own start, the word would show
        // up within the first seconds.
        if (s["text"] == "thank") thank = s["start"].get<double>() > 30.5;
        if (s["text"] == "fox") fox = s["start"].get<double>() < 3.0;
    }
    EXPECT_TRUE(thank) << run.out;
    EXPECT_TRUE(fox) << run.out;
}

TEST(Trellick, SttHearsNoWordsInSilence) {
    // The recogniser invents words for digital silence (the system-audio recorder writes exact
    // zeros whenever nothing plays) and for a quiet hiss: the words on either side of the silence
    // are those of each phrase alone, at their own times, and none falls inside the silence.
    TempDir dir;
    // Half a second of silence on each side keeps the words away from the joins, so that each
    // phrase sounds the same alone as in the joined file.
    auto padded = [&](const std::string& words, const std::string& name) {
        auto raw = spoken_wav(dir.path(), words, name + ".raw.wav");
        auto out = dir / (name + ".wav");
        EXPECT_EQ(run_program({"sox", raw.string(), out.string(), "pad", "0.5", "0.5"}).exit_code, 0);
        return out;
    };
    auto first = padded("the weather is nice today and the garden looks green", "first");
    auto second = padded("please send the report to the office tomorrow morning", "second");
    // The words with their start times in seconds, in the order of the segments.
    auto words_of = [](const fs::path& file) {
        auto run = run_trellick({"stt", file.string(), "--locale", "en-US"});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        std::vector<std::pair<std::string, double>> words;
        for (const auto& s : run.last["segments"]) words.emplace_back(s["text"], s["start"].get<double>());
        return words;
    };
    auto alone_first = words_of(first), alone_second = words_of(second);
    // Without a fair number of words in each phrase alone, the comparisons below would prove
    // little.
    ASSERT_GE(alone_first.size(), 6u);
    ASSERT_GE(alone_second.size(), 6u);
    // The length in seconds with the padding included, which is where the gap starts in the joined
    // file.
    const double first_length = std::stod(run_program({"soxi", "-D", first.string()}).out);

    struct Gap {
        const char* name;
        std::vector<std::string> sox;  // makes the gap's file, after "sox"
        double seconds;
    };
    // "GAP" marks the place of the output path, which is filled in when the command is put
    // together. The seconds repeat the length given to sox and must change with it, because the
    // second phrase's place is worked out from them.
    const Gap gaps[] = {
        {"a minute of zeros", {"-n", "-r", "16000", "-c", "1", "-b", "16", "GAP", "trim", "0", "60"}, 60},
        {"a quiet hiss", {"-n", "-r", "16000", "-c", "1", "-b", "16", "GAP", "synth", "20", "whitenoise", "vol", "0.003"}, 20},
    };
    for (const auto& gap : gaps) {
        SCOPED_TRACE(gap.name);
        auto gap_file = dir / "gap.wav";
        std::vector<std::string> argv{"sox"};
        for (const auto& a : gap.sox) argv.push_back(a == "GAP" ? gap_file.string() : a);
        ASSERT_EQ(run_program(argv).exit_code, 0);
        auto joined = dir / "joined.wav";
        ASSERT_EQ(run_program({"sox", first.string(), gap_file.string(), second.string(), joined.string()}).exit_code, 0);

        // With a first part of 4 seconds and a gap of 60 the second phrase starts at 64, so a word
        // heard at 64.7 is kept as 0.7 and can be held against the phrase alone.
        const double second_at = first_length + gap.seconds;
        std::vector<std::pair<std::string, double>> before, after;
        for (auto [word, start] : words_of(joined)) {
            EXPECT_TRUE(start < first_length || start >= second_at) << "\"" << word << "\" at " << start << " s is in the silence";
            if (start < first_length) before.emplace_back(word, start);
            else if (start >= second_at) after.emplace_back(word, start - second_at);
        }
        // Words and times must match exactly here, as nothing comes before the first phrase that
        // could shift it.
        EXPECT_EQ(before, alone_first);
        // The loop below uses one index for both lists, so their lengths must agree first.
        ASSERT_EQ(after.size(), alone_second.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].first, alone_second[i].first) << i;
            // A small tolerance, because these times are the result of a subtraction and the
            // phrase need not fall on the same step of the recogniser as it does alone.
            EXPECT_NEAR(after[i].second, alone_second[i].second, 0.02) << i;
        }
    }
}
