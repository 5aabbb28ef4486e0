/*
 * Checks the path from a sound or video file to a plain 16-bit WAV, and on to an outline or a
 * transcript. Inputs are made on the spot, with ffmpeg or byte by byte, then given to the decoder,
 * to the app's commands or to the helper program, and the result is judged by its WAV header, its
 * error text and the scratch files left behind. Each test has a temporary home of its own, whose
 * run folder holds the scratch files, so leftovers can be counted without interference from
 * another test.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/settings.hpp"
#include "base/process.hpp"
#include "speech/audio.hpp"
#include "media/audio_convert.hpp"
#include "support/audio_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Holds for 16-bit samples, as the 2.0 is bytes per sample: 64,000 data bytes at 16,000 Hz mono
// are 2 seconds. A header with no rate or no channels gives 0 instead of a division by zero.
double seconds_of(const WavHeader& h) {
    return h.rate && h.channels ? static_cast<double>(h.data_bytes) / (2.0 * h.channels * h.rate) : 0;
}

// A folder that was not created yet counts as empty, because the error code keeps the iterator
// from throwing. Directory order is unspecified, so comparing two returned lists is reliable for
// at most one entry.
std::vector<std::string> scratch_files(const TempHome& home, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "run" / "harlum", ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
}

// A WAV whose "fmt " chunk is `fmt_size` bytes: 18 (with cbSize) or 40 (WAVE_FORMAT_EXTENSIBLE).
fs::path wav_with_long_fmt(const fs::path& path, std::uint32_t fmt_size, const std::vector<std::int16_t>& samples) {
    std::string b;
    // RIFF numbers are little-endian: the low byte goes first here, and the low half first in u32.
    auto u16 = [&](std::uint16_t v) { b.push_back(static_cast<char>(v & 0xFF)); b.push_back(static_cast<char>(v >> 8)); };
    auto u32 = [&](std::uint32_t v) { u16(static_cast<std::uint16_t>(v & 0xFFFF)); u16(static_cast<std::uint16_t>(v >> 16)); };
    auto data = static_cast<std::uint32_t>(samples.size() * 2);
    b += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 8 plus fmt_size for the format
    // chunk, 8 plus the samples for the data chunk. With 1600 samples and an 18-byte format that
    // is 4 + 8 + 18 + 8 + 3200 = 3238.
    u32(4 + 8 + fmt_size + 8 + data);
    b += "WAVEfmt ";
    u32(fmt_size);
    // 0xFFFE marks the extensible layout, where the real sample format stands in the GUID further
    // on; 1 is plain PCM.
    u16(fmt_size == 40 ? 0xFFFE : 1);
    u16(1);
    u32(16000);
    // Bytes per second must agree with the fields around it: 16,000 frames of one 2-byte sample.
    u32(32000);
    u16(2);
    u16(16);
    // Counts the bytes after this field: 0 for the 18-byte form, 22 for the 40-byte one, which are
    // the 2 + 4 + 16 written below.
    u16(static_cast<std::uint16_t>(fmt_size - 18));  // cbSize
    if (fmt_size == 40) {
        u16(16);  // valid bits
        u32(4);   // channel mask: front centre
        // KSDATAFORMAT_SUBTYPE_PCM
        const unsigned char guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        b.append(reinterpret_cast<const char*>(guid), 16);
    }
    b += "data";
    u32(data);
    b.append(reinterpret_cast<const char*>(samples.data()), data);
    write_text(path, b);
    return path;
}

}  // namespace

TEST(DecodeToWav, EveryAudioFormatBecomesPlainPcm) {
    TempHome home;
    TestApp app;
    auto speech = spoken_wav(home.home(), "The quick brown fox jumps over the lazy dog.");
    double length = seconds_of(read_wav_header(speech));
    // An empty codec list lets ffmpeg choose by the file extension. The WAV row asks for 32-bit
    // float, so handing the input through unchanged would fail the checks on format and bits;
    // Talk.MP3 shows that the extension's case does not matter.
    struct Case {
        std::string name;
        std::vector<std::string> codec;
    } cases[] = {
        {"a.mp3", {}}, {"Talk.MP3", {}}, {"a.flac", {}}, {"a.ogg", {"-c:a", "libvorbis"}},
        {"a.m4a", {}}, {"a.aiff", {}}, {"a.wav", {"-c:a", "pcm_f32le"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-i", speech.string()};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back((home / c.name).string());
        run_ffmpeg(args);
        auto wav = decode_to_wav(app.app(), home / c.name, 16000, 1);
        ASSERT_TRUE(wav) << c.name << ": " << wav.error().message;
        EXPECT_TRUE(std::regex_match(wav->path().filename().string(), std::regex(R"(audio16k-\d{9}-\d+(-\d+)?\.wav)"))) << wav->path();
        auto h = read_wav_header(wav->path());
        EXPECT_EQ(h.fmt_size, 16u) << c.name;
        EXPECT_EQ(h.format, 1u) << c.name;
        EXPECT_EQ(h.channels, 1u) << c.name;
        EXPECT_EQ(h.rate, 16000u) << c.name;
        EXPECT_EQ(h.bits, 16u) << c.name;
        // Lossy codecs can pad the sound at its ends, so lengths are compared with a tolerance.
        EXPECT_NEAR(seconds_of(h), length, 0.1) << c.name;
    }
    // Without a channel count the source's is kept.
    run_ffmpeg({"-i", speech.string(), "-ac", "2", "-ar", "48000", (home / "stereo.flac").string()});
    auto wav = decode_to_wav(app.app(), home / "stereo.flac", 44100, std::nullopt);
    ASSERT_TRUE(wav) << wav.error().message;
    // The label in the name follows the requested rate in thousands: 44100 gives 44k, as 16000
    // gives 16k above.
    EXPECT_TRUE(wav->path().filename().string().starts_with("audio44k-"));
    auto h = read_wav_header(wav->path());
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.rate, 44100u);
    EXPECT_NEAR(seconds_of(h), length, 0.1);
}

TEST(DecodeToWav, RefusesWhatItCannotRead) {
    TempHome home;
    TestApp app;
    write_text(home / "notes.txt", "hello");
    // Without an extension the message quotes an empty string; the refusal goes by the name, as
    // the text inside is the same as in notes.txt.
    write_text(home / "noext", "hello");
    // A known extension gets this one past the check on the name, so the failure has to come from
    // reading the content.
    write_text(home / "broken.mp3", "this is no mp3 at all");
    auto txt = decode_to_wav(app.app(), home / "notes.txt", 16000, 1);
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error().message, "'txt' is not an audio or video format we can read");
    auto none = decode_to_wav(app.app(), home / "noext", 16000, 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "'' is not an audio or video format we can read");
    auto broken = decode_to_wav(app.app(), home / "broken.mp3", 16000, 1);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "this file has no audio track we can read");
    EXPECT_TRUE(scratch_files(home, "audio16k").empty()) << "a failed decode leaves no WAV behind";
}

// A pipe (or a link to one) would keep the decoder waiting for a writer; links in a circle are
// named as such, not as a missing file.
TEST(AudioInputs, PipesAndLinkLoopsAreRefusedAtOnce) {
    TempHome home;
    TestApp t;
    auto pipe = home / "talk.wav";
    // Nothing ever opens this pipe for writing, so a reader that simply opened it would block and
    // the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, home / "linked.mp3");
    // A link may be created before its target exists, which is what lets the two point at each
    // other.
    fs::create_symlink(home / "loop-b.wav", home / "loop-a.wav");
    fs::create_symlink(home / "loop-a.wav", home / "loop-b.wav");
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {pipe, pipe.string() + " is not a regular file"},
        {home / "linked.mp3", (home / "linked.mp3").string() + " is not a regular file"},
        {home / "loop-a.wav", (home / "loop-a.wav").string() + " is a link loop"},
    };
    // Four entry points meet the same path, so a check placed in just one of them would not pass.
    // The messages name the path that was asked for, not the target of the link.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto transcript = t.call("transcribe_file", {{"path", c.path.string()}, {"engine", "apple"}});
        ASSERT_FALSE(transcript);
        EXPECT_EQ(transcript.error().message, c.error);
        auto peaks = t.call("audio_peaks", {{"path", c.path.string()}});
        ASSERT_FALSE(peaks);
        EXPECT_EQ(peaks.error().message, c.error);
        auto decoded = decode_to_wav(t.app(), c.path, 16000, 1);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().is(ErrorKind::not_regular));
        auto converted = convert_to_wav(c.path, home / "out.wav", 16000, 1);
        ASSERT_FALSE(converted);
        EXPECT_TRUE(converted.error().is(ErrorKind::not_regular));
    }
    EXPECT_TRUE(scratch_files(home, "audio16k").empty());
    EXPECT_FALSE(fs::exists(home / "out.wav"));
}

TEST(DecodeToWav, VideoGoesThroughTheHelper) {
    TempHome home;
    TestApp app;
    auto speech = spoken_wav(home.home(), "Hello there.");
    video_with_sound(home.home(), speech, "clip.mkv");
    // One second of picture with no sound: a valid video, yet it must give the same message as a
    // file that cannot be read.
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=1", "-c:v", "libx264", (home / "silent.mov").string()});
    auto wav = decode_to_wav(app.app(), home / "clip.mkv", 16000, 1);
    ASSERT_TRUE(wav) << wav.error().message;
    EXPECT_NEAR(seconds_of(read_wav_header(wav->path())), seconds_of(read_wav_header(speech)), 0.15);
    EXPECT_TRUE(scratch_files(home, "track").empty()) << "the extracted track is gone once decoded";
    // The path is copied first, because the owner is emptied next and can no longer be asked for
    // it.
    fs::path decoded = wav->path();
    *wav = {};
    EXPECT_FALSE(fs::exists(decoded)) << "the owner removes the decoded file";
    auto silent = decode_to_wav(app.app(), home / "silent.mov", 16000, 1);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "this file has no audio track we can read");
}

// Every reader of sound meets an unreadable or lying file quickly and with the same words: the
// outline of a memo, decoding for transcription, and the helper's stt and extract-audio.
TEST(AudioInputs, HostileFilesGetOneAnswerFromEveryReader) {
    TempHome home;
    TestApp app;
    const std::string trellick = std::string(HARLUM_BUILD_DIR) + "/trellick";
    for (const auto& [name, file] : hostile_audio(home.home())) {
        // One minute covers the four readers together for a file, so a single one that trusts a
        // huge declared length is enough to fail.
        auto started = std::chrono::steady_clock::now();
        auto peaks = app.call("audio_peaks", {{"path", file.string()}});
        auto decoded = decode_to_wav(app.app(), file, 16000, 1);
        auto stt = run_program({trellick, "stt", file.string(), "--locale", "en-US"});
        auto extract = run_program({trellick, "extract-audio", file.string(), "--out", (home / "track.m4a").string()});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1)) << name;
        // An answer that mentions bad_alloc would mean that a reader ran out of memory and passed
        // the raw exception text on.
        for (const auto& answer : {peaks ? std::string() : peaks.error().message, stt.out, extract.out})
            EXPECT_EQ(answer.find("bad_alloc"), std::string::npos) << name << ": " << answer;
        // A file with a false header still holds some sound, so success and refusal are both
        // accepted, but success has bounds: 96 outline values, and a WAV under 1,000,000 bytes,
        // about 31 seconds at 32,000 bytes a second.
        if (name.starts_with("lying")) {
            // What the file really holds is read, or the lie is named; never hours of samples.
            if (peaks) {
                EXPECT_EQ((*peaks)["peaks"].size(), 96u) << name;
            } else {
                EXPECT_EQ(peaks.error().message, "this file holds less audio than its header declares") << name;
            }
            if (decoded) {
                EXPECT_LT(fs::file_size(decoded->path()), 1'000'000u) << name;
            }
            continue;
        }
        ASSERT_FALSE(peaks) << name;
        ASSERT_FALSE(decoded) << name;
        std::string sentence = peaks.error().message;
        // The outline's sentence may go on after this opening; whatever it says in full, the
        // decoder and both helper commands must repeat it exactly.
        EXPECT_TRUE(sentence.starts_with("this file has no audio track we can read")) << name << ": " << sentence;
        EXPECT_EQ(decoded.error().message, sentence) << name;
        // The helper reports failure in two ways at once, a non-zero exit code and a JSON object
        // with "error" on standard output, and callers may rely on either.
        for (const auto* run : {&stt, &extract}) {
            EXPECT_NE(run->exit_code, 0) << name;
            auto line = parse_json(run->out);
            ASSERT_TRUE(line && line->is_object()) << name << ": " << run->out;
            EXPECT_EQ((*line)["error"], sentence) << name;
        }
    }
    EXPECT_TRUE(scratch_files(home, "audio16k").empty()) << "a refused decode leaves no WAV behind";
}

TEST(DecodeToWav, LongFmtChunksAreRewrittenPlain) {
    TempHome home;
    std::vector<std::int16_t> samples(1600);
    // Neighbouring samples differ by 37, so a lost or shifted byte shows in the comparison. The
    // ramp starts at -20000 and passes 32767 at i = 1427, where the cast wraps it to -32737.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 20000);
    for (std::uint32_t size : {18u, 40u}) {
        auto path = wav_with_long_fmt(home / ("long" + std::to_string(size) + ".wav"), size, samples);
        // The file is rewritten under its own path, so the checks below read the same name again.
        ASSERT_TRUE(ensure_plain_wav(path));
        auto h = read_wav_header(path);
        EXPECT_EQ(h.fmt_size, 16u);
        EXPECT_EQ(h.format, 1u);
        EXPECT_EQ(h.data_bytes, samples.size() * 2);
        // A plain header is 44 bytes: 12 for RIFF and WAVE, 8 + 16 for the format chunk and 8 for
        // the head of the data chunk. What follows must be the samples, byte for byte.
        EXPECT_EQ(read_text(path).substr(44), std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
        // No sibling with the .plain.wav name may remain beside the finished file.
        EXPECT_FALSE(fs::exists(path.parent_path() / ("long" + std::to_string(size) + ".plain.wav")));
    }
}

TEST(TranscribeWav, NumbersFollowLanguageModeAndSetting) {
    TempHome home;
    SpeechPackFixture packs(home.home());
    home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
    // The fixture engine returns this fixed sentence, so any difference between the rows comes
    // from the handling of numbers and not from recognition.
    packs.set_mode("text:meet me at nine thirty");
    TestApp app;
    auto wav = tone_wav(home / "a.wav", 1, 16000, 1);
    // Digits need a language that counts as English and a mode that allows them. No locale and a
    // blank one both pass, and EN_gb shows that case and underscore are accepted, but " en" with
    // its leading space is not. Off wins over a setting that is on, while Auto follows the
    // setting.
    struct Case {
        std::optional<std::string> locale;
        NumberMode mode;
        bool setting;
        const char* text;
    } cases[] = {
        {std::nullopt, NumberMode::On, true, "meet me at 9:30"},
        {"en-US", NumberMode::On, true, "meet me at 9:30"},
        {"EN_gb", NumberMode::Auto, true, "meet me at 9:30"},
        {" ", NumberMode::Auto, true, "meet me at 9:30"},
        {"de-DE", NumberMode::On, true, "meet me at nine thirty"},
        {" en", NumberMode::On, true, "meet me at nine thirty"},
        {"en-US", NumberMode::Off, true, "meet me at nine thirty"},
        {"en-US", NumberMode::Auto, false, "meet me at nine thirty"},
    };
    auto store = settings_store(app.app());
    ASSERT_TRUE(store);
    for (const auto& c : cases) {
        // Written anew for each row, so no row inherits the value of the one before.
        set_setting(**store, "numbers_as_digits", c.setting);
        auto t = transcribe_wav(app.app(), wav, "model.fx-plain", c.locale, c.mode);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ((*t)["text"], c.text) << c.locale.value_or("(none)");
    }
    // The input belongs to the caller and must outlive the transcription, unlike a scratch copy.
    EXPECT_TRUE(fs::exists(wav));
}

TEST(TranscribeFile, SpokenVideoThroughTheSystemRecogniser) {
    TempHome home;
    TestApp app;
    auto speech = spoken_wav(home.home(), "Good morning. Please call me back tomorrow.");
    auto path = video_with_sound(home.home(), speech, "talk.mkv").string();
    auto t = app.call("transcribe_file", {{"path", path}, {"engine", "apple"}});
    ASSERT_TRUE(t) << t.error().message;
    // One word is enough: a real recogniser may vary in wording and punctuation.
    EXPECT_NE((*t)["text"].get<std::string>().find("morning"), std::string::npos) << (*t)["text"];
    EXPECT_FALSE((*t)["segments"].empty());
    // The transcript names the video the user chose, not the scratch WAV that was read in its
    // place.
    EXPECT_EQ((*t)["source"], path);
    EXPECT_TRUE(scratch_files(home, "audio16k").empty()) << "the scratch WAV is removed";

    auto gone = app.call("transcribe_file", {{"path", (home / "gone.mp3").string()}, {"engine", "apple"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, (home / "gone.mp3").string() + " does not exist");
    EXPECT_TRUE(gone.error().is(ErrorKind::not_found));
    write_text(home / "notes.txt", "hello");
    auto txt = app.call("transcribe_file", {{"path", (home / "notes.txt").string()}, {"engine", "apple"}});
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error().message, "'txt' is not an audio or video format we can read");
}

// The 16 kHz copy of a file being transcribed belongs to the program at work: a second program
// that starts meanwhile leaves it alone; once the first is killed, the next start removes it.
TEST(TranscribeFile, AKilledRunsScratchFileGoesAtTheNextStart) {
    TempHome home;
    SpeechPackFixture packs(home.home());
    home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
    // The hanging engine keeps the first program at work, so its scratch copy is still in use when
    // the second one starts.
    packs.set_mode("hang");
    auto input = tone_wav(home / "talk.wav", 2.0, 16000, 1);
    const auto call = (build_dir() / "harlum-call").string();
    auto first = Process::spawn(ProcessOptions{
        .argv = {call, "transcribe_file", dump(Json{{"path", input.string()}, {"engine", "model.fx-plain"}})}});
    ASSERT_TRUE(first) << first.error().message;
    // At work: the copy is written and the engine has it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for the arguments file in the engine's folder. The 30-second deadline ends the wait if
    // the engine is never reached, and the checks after it then decide.
    while (!fs::exists(packs.engine_dir() / "args.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto copies = scratch_files(home, "audio16k-");
    // Exactly one copy is required here, since the later steps compare against this list and an
    // empty one would prove nothing.
    ASSERT_EQ(copies.size(), 1u);

    // The command itself does not matter; the program's start is what could clear away scratch
    // files.
    auto second = run_program({call, "get_hotkey", "{}"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(scratch_files(home, "audio16k-"), copies) << "a running program's file stays";

    (*first)->kill(SIGKILL);
    (*first)->wait();
    // SIGKILL leaves the first program no chance to clean up, and wait returns after it has ended,
    // so from here on the file has no living owner.
    EXPECT_EQ(scratch_files(home, "audio16k-"), copies) << "nobody removed it when the program was killed";
    auto third = run_program({call, "get_hotkey", "{}"});
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(scratch_files(home, "audio16k-"), std::vector<std::string>{});
}

// Recordings whose header gives no length, or one that time does not follow, each with a 1 kHz
// tone at known times and silence elsewhere: the outline reads them to their real end and draws
// the tone where it sounds; transcription decodes the WAVs whose sizes were never filled in whole.
// The compressed ones are 20 minutes at 22.05 kHz mono (about 1.5 MB): more frames than an outline
// reads whole when the header does state the length.
TEST(AudioInputs, RecordingsOfUnknownLengthAreOutlinedWhole) {
    TempHome home;
    TestApp app;
    using Spans = std::vector<std::pair<double, double>>;
    // Builds an ffmpeg volume filter that is 1 inside the spans and 0 outside. Spans 120-900 and
    // 1000-1200 give if(between(t,120,900)+between(t,1000,1200),1,0). Without eval=frame the
    // expression would be worked out once at the start instead of following t, and the single
    // quotes keep its commas from splitting the filter.
    auto loud_at = [](const Spans& spans) {
        std::string sum;
        for (auto [from, to] : spans) sum += (sum.empty() ? "" : "+") + fmt::format("between(t,{},{})", from, to);
        return "volume='if(" + sum + ",1,0)':eval=frame";
    };
    auto made = [&](const std::string& name, double seconds, const Spans& loud, std::vector<std::string> codec) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", fmt::format("sine=frequency=1000:sample_rate=22050:duration={}", seconds),
                                          "-af", loud_at(loud), "-ac", "1"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back((home / name).string());
        run_ffmpeg(args);
        return home / name;
    };
    // A FLAC written to a pipe cannot go back to fill in its total of samples: it stays 0.
    auto piped_flac = [&](const std::string& name, double seconds, const Spans& loud) {
        // The filter text carries single quotes of its own, so the shell command wraps it in
        // double quotes.
        auto r = run_program({"sh", "-c", fmt::format("ffmpeg -nostdin -loglevel error -f lavfi -i "
                                                      "sine=frequency=1000:sample_rate=22050:duration={} -af \"{}\" -ac 1 -f flac - > '{}'",
                                                      seconds, loud_at(loud), (home / name).string())});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return home / name;
    };
    // What a recorder stopped before it rewrote its header leaves: RIFF and data sizes of 0 (or
    // the 0xFFFFFFFF of a writer that never knew the length).
    auto unsized_wav = [&](const std::string& name, unsigned char fill) {
        // The spans passed here are the reverse of what the table expects to be loud: 0-30 and
        // 40-60 leave the tone at 30-40.
        auto path = tone_wav(home / name, 60, 8000, 1, {{0, 30}, {40, 60}});
        auto bytes = read_text(path);
        // Overwriting bytes 4 and 40 is right only for a 44-byte header, where "data" stands at 36
        // and its size follows at 40.
        EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
        for (std::size_t at : {std::size_t{4}, std::size_t{40}}) bytes.replace(at, 4, 4, static_cast<char>(fill));
        write_text(path, bytes);
        return path;
    };
    // Tone and silence compress to different bit rates, so a length guessed from the opening of a
    // variable-rate file goes wrong: too long after opening silence, too short after an opening
    // tone. Hence one recording starts with each.
    const Spans middle = {{900, 1000}};
    const Spans after_silence = {{120, 900}, {1000, 1200}};
    const Spans from_start = {{0, 900}, {1000, 1200}};
    struct Case {
        std::string name;
        fs::path file;
        double seconds;
        Spans loud;
    };
    const Case cases[] = {
        {"VBR MP3 with its frame count", made("counted.mp3", 1200, middle, {"-c:a", "libmp3lame", "-q:a", "4"}), 1200, middle},
        {"VBR MP3 without one, silence first",
         made("quiet-first.mp3", 1200, after_silence, {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"}), 1200, after_silence},
        {"VBR MP3 without one, sound first",
         made("loud-first.mp3", 1200, from_start, {"-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "0"}), 1200, from_start},
        {"FLAC written to a pipe", piped_flac("piped.flac", 1200, middle), 1200, middle},
        {"WAV with sizes of 0", unsized_wav("killed.wav", 0), 60, {{30, 40}}},
        {"WAV with sizes of 0xFFFFFFFF", unsized_wav("streamed.wav", 0xFF), 60, {{30, 40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = app.call("audio_peaks", {{"path", c.file.string()}});
        // Failures are recorded and the loop goes on, so one unreadable recording does not hide
        // the results of the others.
        if (!got) {
            ADD_FAILURE() << got.error().message;
            continue;
        }
        EXPECT_NEAR((*got)["seconds"].get<double>(), c.seconds, 0.2);
        const auto& peaks = (*got)["peaks"];
        if (peaks.size() != 96u) {
            ADD_FAILURE() << peaks.size() << " values";
            continue;
        }
        // Slices wholly inside a loud span are drawn loud, slices clear of every one silent (the
        // filter switches the tone on and off by blocks of samples: a second's leeway).
        for (std::size_t k = 0; k < 96; ++k) {
            // A slice of a 1200-second file lasts 12.5 seconds. With the tone at 900-1000, slices
            // 72 to 79 lie inside and must be loud; 71 and 80 border on it, fall within the leeway
            // and are not judged; 70 and 81 must be silent.
            double from = c.seconds * k / 96, to = c.seconds * (k + 1) / 96;
            bool inside = false, touches = false;
            for (auto [a, b] : c.loud) {
                inside = inside || (from >= a && to <= b);
                touches = touches || (to > a - 1 && from < b + 1);
            }
            if (inside) {
                EXPECT_GT(peaks[k].get<double>(), 0.7) << "slice " << k << " at " << from << " s";
            }
            if (!touches) {
                EXPECT_LT(peaks[k].get<double>(), 0.05) << "slice " << k << " at " << from << " s";
            }
        }
        if (c.file.extension() == ".wav") {
            auto wav = decode_to_wav(app.app(), c.file, 16000, 1);
            ASSERT_TRUE(wav) << wav.error().message;
            EXPECT_NEAR(seconds_of(read_wav_header(wav->path())), c.seconds, 0.1);
        }
    }
}
