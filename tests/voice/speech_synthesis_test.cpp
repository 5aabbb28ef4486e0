#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <set>
#include <thread>

#include "app/vault.hpp"
#include "base/sound_words.hpp"
#include "media/wav.hpp"
#include "voice/speech_synthesis.hpp"
#include "support/desktop.hpp"
#include "support/support.hpp"
#include "voice_pack_fixture.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// The RMS amplitude sox measures over a sound file (0 for silence or an unreadable file).
double sox_rms(const fs::path& file) {
    // sox prints the "stat" figures to standard error, so the search below reads err and not the
    // normal output. The "-n" gives it no output file to write.
    auto out = run_program({"sox", file.string(), "-n", "stat"});
    auto at = out.err.find("RMS     amplitude:");
    if (at == std::string::npos) return 0;
    // The label is 18 characters long (3 letters, 5 spaces, then 10 for "amplitude:"). Cutting it
    // off leaves the padding and the number, and stod skips the padding.
    return std::stod(out.err.substr(at + 18));
}

// The sample count covers all channels together, so it is divided by the channels and then by the
// rate: 88200 samples in 2 channels at 44100 Hz last 1 second. An unreadable file gives 0, which
// fails the callers' lower bounds.
double seconds_of(const fs::path& wav) {
    auto w = read_wav(wav);
    if (!w) return 0;
    return static_cast<double>(w->samples.size()) / w->info.channels / w->info.sample_rate;
}

}  // namespace

TEST(SpeechSynthesis, SystemVoicesWriteSpeechIntoTheVault) {
    TempHome home;
    TestApp t;
    auto saved = t.call("tts_to_file", Json{{"text", "The quick brown fox jumps over the lazy dog and runs far away"},
                                            {"engine", "apple"}, {"voice", "gmw/en"}, {"rate", 0.5}});
    ASSERT_TRUE(saved) << saved.error().message;
    fs::path path = saved->get<std::string>();
    EXPECT_EQ(path.parent_path().filename(), "Attachments");
    // Only the end of the name is compared, because something else stands before the words.
    EXPECT_TRUE(path.filename().string().ends_with(" The quick brown fox jumps.wav")) << path;
    EXPECT_GT(sox_rms(path), 0.01) << "the file holds speech";
    EXPECT_GT(seconds_of(path), 2.0) << "all twelve words are spoken, not only the five of the name";

    // A text that begins like an option is spoken as text.
    auto dashed = t.call("tts_to_file", Json{{"text", "--help me"}, {"engine", "apple"}});
    ASSERT_TRUE(dashed) << dashed.error().message;
    EXPECT_GT(sox_rms(dashed->get<std::string>()), 0.01);

    for (const char* command : {"tts_to_file", "tts_speak"}) {
        // The blank text must be noticed before the engine is looked at: a complaint about the
        // engine would fail the message check.
        auto blank = t.call(command, Json{{"text", " \n\n \n"}, {"engine", "model.none"}});
        ASSERT_FALSE(blank);
        EXPECT_EQ(blank.error().message, "Nothing to read.") << command;
    }
    // A text with nothing to say aloud gives a moment of silence: it is not saved as speech.
    for (const char* text : {".", " ... "}) {
        auto silent = t.call("tts_to_file", Json{{"text", text}, {"engine", "apple"}});
        ASSERT_FALSE(silent) << text << ": " << silent->dump();
        EXPECT_EQ(silent.error().message, "Nothing to read.");
    }
    // The two are the fox sentence and "--help me".
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 2) << "no file is left for them";

    auto voices = t.call("voices");
    ASSERT_TRUE(voices) << voices.error().message;
    bool english = false;
    // This is the same id that was passed as the voice above, so what the list offers can be
    // handed back as a choice.
    for (const auto& v : (*voices)["voices"]) english = english || v["id"] == "gmw/en";
    EXPECT_TRUE(english) << voices->dump();
}

// A saved file is named after the text's first words, ending on a word.
TEST(SpeechSynthesis, FileNamesEndOnAWord) {
    // At most five words are taken in these cases. Punctuation goes from the end of the name
    // ("here," becomes "here", and the lone "?" is dropped) but a dash between words stays. A text
    // of marks alone gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"Paste or type anything here, then press Speak.", "Paste or type anything here"},
        {"Hi!", "Hi"},
        {"Grüße — aus Köln", "Grüße — aus Köln"},
        {"Ça va ?", "Ça va"},
        {"...", ""},
    };
    for (auto [text, name] : cases) EXPECT_EQ(first_words(text), name) << text;
}

TEST(SpeechSynthesis, VoicePacksGetTheirArgumentsAndFailClearly) {
    TempHome home;
    VoicePackFixture pack(home);
    TestApp t;
    auto out = home / "a.wav";
    auto dir = pack.content();
    // The choice holds engine, voice, rate and speaker in that order. A speaker of 3 becomes
    // --sid=3 and a missing one 0; a missing rate becomes --speed=1. A voice starting with "ref:"
    // replaces the pack's own reference audio, while a plain name such as "af_bella" leaves
    // /old.wav in place. The pack's {dir} becomes its content folder.
    struct Case {
        VoiceChoice choice;
        std::vector<std::string> args;
    } cases[] = {
        {{"model.fx-voice", std::nullopt, 1.25f, 3},
         {"--vits-model=" + (dir / "model.onnx").string(), "--reference-audio=/old.wav", "--sid=3", "--speed=1.25"}},
        {{"model.fx-voice", "ref:/r.wav", std::nullopt, std::nullopt},
         {"--vits-model=" + (dir / "model.onnx").string(), "--reference-audio=/r.wav", "--sid=0", "--speed=1"}},
        {{"model.fx-voice", "af_bella", 0.5f, std::nullopt},
         {"--vits-model=" + (dir / "model.onnx").string(), "--reference-audio=/old.wav", "--sid=0", "--speed=0.5"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(synthesize_speech(t.app(), "--x is spoken", c.choice, out));
        // runs.txt grows with each case, so the latest run is the last entry.
        auto run = pack.runs().back();
        auto expected = c.args;
        expected.insert(expected.end(), {"--output-filename=" + out.string(), "--", "--x is spoken"});
        EXPECT_EQ(run, expected);
        EXPECT_GT(sox_rms(out), 0.01);
    }

    // The three stages at which a request can fail here: an id the catalogue does not have, a pack
    // that is listed but not installed, and a program that starts and then exits with status 1.
    struct Failure {
        std::string engine, text, message;
    } failures[] = {
        {"model.nope", "hello", "unknown voice model.nope"},
        {"model.fx-absent", "hello", "the voice 'Absent voice' is not downloaded yet"},
        {"model.fx-voice", "FAIL here", "text-to-speech failed: error: model missing"},
    };
    for (const auto& f : failures) {
        auto r = synthesize_speech(t.app(), f.text, VoiceChoice{f.engine}, home / "b.wav");
        ASSERT_FALSE(r) << f.engine;
        EXPECT_EQ(r.error().message, f.message);
    }
}

// Saves within one second share their first words; each claims a name of its own on disk.
TEST(SpeechSynthesis, SavesAtOnceEachGetAFileOfTheirOwn) {
    TempHome home;
    VoicePackFixture pack(home);
    TestApp t;
    // "SLOW" holds each run for 1.5 s, so the four requests overlap while their names are being
    // claimed.
    std::vector<Json> four(4, Json{{"text", "SLOW river stone"}, {"engine", "model.fx-voice"}});
    auto answers = t.call_together("tts_to_file", four);
    std::set<std::string> paths;
    for (const auto& a : answers) {
        ASSERT_TRUE(a) << a.error().message;
        paths.insert(a->get<std::string>());
    }
    // The set merges equal paths, so two saves sharing a file would make it smaller than four.
    ASSERT_EQ(paths.size(), 4u);
    fs::path folder = fs::path(*paths.begin()).parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    for (const auto& p : paths) {
        // The words are searched for anywhere in the name, not just at its end, since names with
        // the same words need something to tell them apart.
        EXPECT_TRUE(fs::path(p).filename().string().find(" SLOW river stone") != std::string::npos) << p;
        EXPECT_GT(sox_rms(p), 0.01) << p;
    }

    // A name from a hundred characters of three bytes each still fits the file system; a failed
    // save leaves no empty file behind.
    std::string chinese;
    // 100 characters of 3 bytes make 300 bytes, more than the 255 that common Linux file systems
    // allow for one name.
    for (int i = 0; i < 100; ++i) chinese += "\u4e2d";
    auto long_name = t.call("tts_to_file", Json{{"text", chinese}, {"engine", "apple"}});
    ASSERT_TRUE(long_name) << long_name.error().message;
    fs::path saved = long_name->get<std::string>();
    EXPECT_LE(saved.filename().native().size(), 255u);
    // The cut must fall between characters: a name cut inside one would end in a broken byte
    // sequence, not in a whole character before ".wav".
    EXPECT_TRUE(saved.filename().native().ends_with("\u4e2d.wav")) << saved;
    // A plain WAV header takes 44 bytes, so a larger file also holds samples.
    EXPECT_GT(fs::file_size(saved), 44u);
    auto failed = t.call("tts_to_file", Json{{"text", "FAIL here"}, {"engine", "model.fx-voice"}});
    ASSERT_FALSE(failed);
    // Four saves at once and the long name make five; the failed one adds nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
}

TEST(SpeechSynthesis, LongTextsGoToAPackInPiecesJoinedIntoOneFile) {
    TempHome home;
    VoicePackFixture pack(home);
    TestApp t;
    // 150 KiB: more than one program argument may hold, so two runs whose sounds are joined.
    std::string text;
    while (text.size() < 150 * 1024) text += "Short words here. ";
    auto out = home / "long.wav";
    ASSERT_TRUE(synthesize_speech(t.app(), text, VoiceChoice{"model.fx-voice"}, out));
    // The loop above stops at 8534 repeats of 18 bytes, or 153612 bytes. With at most 102400 bytes
    // to a run, two runs are enough.
    auto runs = pack.runs();
    ASSERT_EQ(runs.size(), 2u);
    size_t spoken = 0;
    for (const auto& r : runs) {
        // The text is the last argument. It has no line breaks, so runs.txt holds it as one line
        // and its size here is exact.
        EXPECT_LE(r.back().size(), 100u * 1024);
        spoken += r.back().size();
    }
    EXPECT_EQ(spoken, text.size()) << "no text is lost or repeated at the cut";
    EXPECT_GT(seconds_of(out), 25.0) << "both pieces' sound is in the file";

    // Pieces of differing formats are not joined into nonsense.
    auto a = home / "p1.wav", b = home / "p2.wav";
    // Both files get the same samples and channel count and differ only in rate. Under a single
    // header one of them would play at the wrong speed.
    std::vector<std::int16_t> samples(100, 1000);
    ASSERT_TRUE(write_wav_pcm16(a, 1, 22050, samples));
    ASSERT_TRUE(write_wav_pcm16(b, 1, 16000, samples));
    auto joined = join_wav_files({a, b}, home / "j.wav");
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message, "text-to-speech failed: the pieces of speech came in differing audio formats");
}

TEST(SpeechSynthesis, SpeakingPlaysThroughTheSoundServer) {
    TempHome home;
    VoicePackFixture pack(home);
    TestApp t;
    {
        // The sound server lives only inside this block, so it is gone before the checks that need
        // it absent.
        PrivatePulse pulse;
        ASSERT_TRUE(pulse.ready());
        auto recording = home / "heard.wav";
        ProcessOptions rec;
        // A sink's monitor is a source that carries whatever is played into the sink, so the
        // speech can be recorded without a loudspeaker or microphone.
        rec.argv = {"parec", "--device", std::string(PrivatePulse::kSink) + ".monitor", "--file-format=wav", recording.string()};
        auto recorder = Process::spawn(rec);
        ASSERT_TRUE(recorder);
        // Gives the recorder time to connect; speech played before that would be missing from the
        // recording.
        std::this_thread::sleep_for(300ms);

        auto played = t.call("tts_speak", Json{{"text", "Hello from the voice pack"}, {"engine", "model.fx-voice"}});
        ASSERT_TRUE(played) << played.error().message;
        EXPECT_EQ((*played)["played"], true);
        EXPECT_TRUE(fs::exists((*played)["path"].get<std::string>()));
        auto spoken = t.call("tts_speak", Json{{"text", "And from the system voice"}, {"engine", "apple"}});
        ASSERT_TRUE(spoken) << spoken.error().message;
        EXPECT_EQ((*spoken)["spoken"], true);

        (*recorder)->kill(SIGINT);
        (*recorder)->wait(5s);
        // Read only after the recorder has been stopped and waited for. The figure covers the
        // whole recording, pauses included, which pulls it below that of the speech alone.
        EXPECT_GT(sox_rms(recording), 0.005) << "the sink's monitor heard the speech";
    }
    // No sound server: the player fails (played false); the helper reports its own error.
    home.env().set("PULSE_SERVER", "unix:" + (home / "no-server").string());
    // The call itself succeeds because the sound file could still be made; only the playing
    // failed. The system voice below has no such half result and returns an error.
    auto unplayed = t.call("tts_speak", Json{{"text", "Nobody hears this"}, {"engine", "model.fx-voice"}});
    ASSERT_TRUE(unplayed) << unplayed.error().message;
    EXPECT_EQ((*unplayed)["played"], false);
    auto unspoken = t.call("tts_speak", Json{{"text", "Nobody hears this"}, {"engine", "apple"}});
    ASSERT_FALSE(unspoken);
    EXPECT_EQ(unspoken.error().message, sound_words::kNoServer) << "the sentence a read-aloud job gives";
}

// Attachments made a link to a folder outside the vault: speech to a file is refused in one
// sentence, writes nothing there, and leaves no empty file in the vault either.
TEST(SpeechSynthesis, AttachmentsLinkedOutsideTheVaultAreRefused) {
    TempHome home;
    VoicePackFixture pack(home);
    TestApp t;
    auto root = *ensure_vault();
    auto outside = home / "outside";
    fs::create_directories(outside);
    // The name has to be free before the link can be made, since creating a link over an existing
    // folder fails.
    fs::remove_all(root / "Attachments");
    fs::create_directory_symlink(outside, root / "Attachments");
    // Both engines are tried because one speaks through the system helper and the other through a
    // pack's program, and neither may write through the link.
    for (const char* engine : {"apple", "model.fx-voice"}) {
        auto saved = t.call("tts_to_file", Json{{"text", "Hello there"}, {"engine", engine}});
        ASSERT_FALSE(saved) << engine << ": " << saved->dump();
        EXPECT_EQ(saved.error().message, "path escapes the vault") << engine;
    }
    EXPECT_TRUE(fs::is_empty(outside));
}
