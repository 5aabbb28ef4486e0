/*
 * Checks that a WAV given to run_transcription_engine comes back as a transcript with timed
 * segments, or as an error with a fixed message. EngineFixture pairs a temporary home with a
 * catalogue of fixture packs; a test starts an engine through run() and then reads from packs
 * which arguments and input files it got. set_mode() has to come before the run whose answer it
 * shapes. Some tests need no packs: they call the piece cutter, the cut point search or the
 * deadline calculation directly, or send speech to the system recogniser.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "app/settings.hpp"
#include "engines/packs.hpp"
#include "engines/speech_pieces.hpp"
#include "engines/transcription_engine.hpp"
#include "support/audio_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Members are built in the order they stand, and packs takes its folder from home, so home must
// come first. The catalogue variable is set before a test can start a run.
struct EngineFixture {
    TempHome home;
    SpeechPackFixture packs{home.home()};
    TestApp app;
    EngineFixture() { home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string()); }

    Result<Transcript> run(const fs::path& wav, const std::string& engine, std::optional<std::string> locale = {}) {
        return run_transcription_engine(app.app(), wav, engine, locale);
    }
    // The arguments the engine got, without the input files at the end.
    std::vector<std::string> options() const {
        auto args = packs.args();
        std::erase_if(args, [](const std::string& a) { return !a.starts_with("--"); });
        return args;
    }
    size_t scratch_pieces() const {
        size_t n = 0;
        std::error_code ec;
        // With ec, a missing folder reads as an empty one, so the count is 0 both when the pieces
        // were removed and when none was ever cut.
        for (const auto& e : fs::directory_iterator(home / "run" / "harlum", ec))
            n += e.path().filename().string().starts_with("piece");
        return n;
    }
};

std::vector<double> starts(const Json& transcript) {
    std::vector<double> out;
    for (const auto& s : transcript["segments"]) out.push_back(s["start"].get<double>());
    return out;
}

}  // namespace

TEST(TranscriptionEngine, LongInputIsCutAtQuietPointsAndRunOnce) {
    EngineFixture f;
    // 100 s at 16 kHz with P = 60: the only silence in the search range (45.0-45.3 s) holds the cut.
    auto wav = tone_wav(f.home / "long.wav", 100, 16000, 1, {{45.0, 45.3}, {80.0, 80.3}});
    auto t = f.run(wav, "model.fx-plain");
    ASSERT_TRUE(t) << t.error().message;
    auto args = f.packs.args();
    ASSERT_EQ(args.size(), 4u) << "two options and two pieces in one run";
    EXPECT_EQ(args[0], "--nemo-ctc-model=" + (pack_content_dir("model.fx-plain") / "model.onnx").string());
    // The silence holds ten-frame windows starting at 2250 to 2255; the cut lies in the middle of
    // the latest, 2255 + 5 = 2260. That gives 723,200 and 876,800 samples of two bytes, each
    // behind a 44-byte header. The remaining 54.8 s fit in one piece, so the silence at 80 s
    // causes no second cut.
    EXPECT_EQ(f.packs.sizes(), (std::vector<std::uintmax_t>{44 + 2 * 723200, 44 + 2 * 876800}));
    // Token timestamps 0 and 1 of each piece, shifted by the piece's start (frame 2260 = 45.2 s).
    auto s = starts(*t);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_DOUBLE_EQ(s[0], 0);
    EXPECT_DOUBLE_EQ(s[1], 1);
    EXPECT_DOUBLE_EQ(s[2], 45.2);
    EXPECT_DOUBLE_EQ(s[3], 46.2);
    // This segment runs until the next one starts: 45.2 - 1 = 44.2 s. The last has no successor
    // and gets 0.3 s, compared with a tolerance because such decimals are not exact in binary.
    EXPECT_DOUBLE_EQ((*t)["segments"][1]["duration"].get<double>(), 44.2);
    EXPECT_NEAR((*t)["segments"][3]["duration"].get<double>(), 0.3, 1e-9);
    EXPECT_EQ((*t)["text"], "piece 0 piece 1");
    EXPECT_EQ((*t)["engine"], "model.fx-plain");
    EXPECT_EQ((*t)["onDevice"], true);
    EXPECT_EQ(f.scratch_pieces(), 0u) << "piece files are removed after the run";
    EXPECT_TRUE(fs::exists(wav));
}

TEST(TranscriptionEngine, PieceLengthFollowsTheModelFamily) {
    EngineFixture f;
    // moonshine: P = 40. 40.4 s stays whole and goes to the engine as the input itself.
    auto short_wav = tone_wav(f.home / "short.wav", 40.4, 16000, 1);
    ASSERT_TRUE(f.run(short_wav, "model.fx-moon"));
    EXPECT_EQ(f.packs.args().back(), short_wav.string());
    auto long_wav = tone_wav(f.home / "long.wav", 59, 16000, 1);
    ASSERT_TRUE(f.run(long_wav, "model.fx-moon"));
    // With P = 60 these 59 s would stay whole, so two files show that the shorter limit was used.
    EXPECT_EQ(f.packs.sizes().size(), 2u);
    // Stereo 44.1 kHz is mixed to mono: piece data adds up to one channel of 16-bit samples.
    auto stereo = tone_wav(f.home / "stereo.wav", 70, 44100, 2);
    ASSERT_TRUE(f.run(stereo, "model.fx-plain"));
    auto sizes = f.packs.sizes();
    ASSERT_EQ(sizes.size(), 2u);
    // 88 is two 44-byte headers. The rest is 70 s × 44,100 samples × 2 bytes = 6,174,000; unmixed
    // stereo would give twice that.
    EXPECT_EQ(sizes[0] + sizes[1] - 88, 2u * 70 * 44100);
}

TEST(TranscriptionEngine, LocaleSetsTheLanguageOptions) {
    EngineFixture f;
    auto wav = tone_wav(f.home / "a.wav", 2, 16000, 1);
    auto dir = pack_content_dir("model.fx-canary");
    struct Case {
        std::string engine;
        std::optional<std::string> locale;
        std::vector<std::string> tail;  // the options after the pack's own file options
    } cases[] = {
        {"model.fx-canary", "en-US", {"--tokens=" + (dir / "tokens.txt").string(), "--canary-src-lang=en", "--canary-tgt-lang=en"}},
        {"model.fx-canary", " DE_de ", {"--tokens=" + (dir / "tokens.txt").string(), "--canary-src-lang=de", "--canary-tgt-lang=de"}},
        {"model.fx-canary", "it-IT", {"--canary-src-lang=en", "--canary-tgt-lang=de", "--tokens=" + (dir / "tokens.txt").string()}},
        {"model.fx-whisper", "ja_JP", {"--whisper-language=ja"}},
        {"model.fx-whisper", "yue", {"--tokens=" + (pack_content_dir("model.fx-whisper") / "tokens.txt").string()}},
        {"model.fx-whisper", std::nullopt, {"--tokens=" + (pack_content_dir("model.fx-whisper") / "tokens.txt").string()}},
    };
    // A locale is trimmed, lowercased and reduced to its language: " DE_de " gives de. The canary
    // pack gets it as source and target alike, after the file options; for Italian the pack's own
    // pair en and de stays in its place. The whisper pack gets a language option for ja, but not
    // for yue or without a locale, which shows in --tokens still being last.
    for (const auto& c : cases) {
        ASSERT_TRUE(f.run(wav, c.engine, c.locale)) << c.engine;
        auto opts = f.options();
        // A shorter list would make the subtraction below point before the start of the vector.
        ASSERT_GE(opts.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(opts.end() - static_cast<long>(c.tail.size()), opts.end()), c.tail)
            << c.engine << " " << c.locale.value_or("(none)");
    }
}

TEST(TranscriptionEngine, SentenceSegmentsWithoutTimestamps) {
    EngineFixture f;
    f.packs.set_mode("text:Yes. That is all. Thank you very much.");
    auto t = f.run(tone_wav(f.home / "six.wav", 6, 16000, 1), "model.fx-plain");
    ASSERT_TRUE(t) << t.error().message;
    const auto& segs = (*t)["segments"];
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0]["text"], "Yes. That is all.");
    EXPECT_EQ(segs[1]["text"], "Thank you very much.");
    // The short "Yes." was joined to the sentence after it. With no token times, the 6 s are
    // shared out by length of text: 17 and 20 characters, the space between the segments not
    // counted, so the first gets about 2.76 s and the second about 3.24 s, with no gap.
    EXPECT_DOUBLE_EQ(segs[0]["duration"].get<double>(), 6.0 * 17 / 37);
    EXPECT_DOUBLE_EQ(segs[1]["start"].get<double>(), 6.0 * 17 / 37);
    EXPECT_DOUBLE_EQ(segs[1]["duration"].get<double>(), 6.0 * 20 / 37);
    // An input that is no WAV goes whole with duration 0: text, but no sentence segments.
    write_text(f.home / "junk.wav", "not audio");
    auto junk = f.run(f.home / "junk.wav", "model.fx-plain");
    ASSERT_TRUE(junk);
    EXPECT_EQ((*junk)["text"], "Yes. That is all. Thank you very much.");
    EXPECT_TRUE((*junk)["segments"].empty());
}

TEST(TranscriptionEngine, Failures) {
    EngineFixture f;
    auto wav = tone_wav(f.home / "long.wav", 100, 16000, 1);
    struct Case {
        std::string engine, mode, message;
    } cases[] = {
        {"model.nope", "tokens", "unknown model model.nope"},
        {"model.fx-missing", "tokens", "the model 'Missing model' is not downloaded yet"},
        {"model.fx-plain", "silent", "no transcript in engine output: " + (f.home / "run" / "harlum" / "piece-").string()},
        // An engine that dies part-way, or answers fewer pieces than it got, is no transcript.
        {"model.fx-plain", "die", "the speech engine failed: error: model crashed"},
        {"model.fx-plain", "short", "the speech engine answered 1 of 2 pieces of audio: "},
    };
    for (const auto& c : cases) {
        f.packs.set_mode(c.mode);
        auto t = f.run(wav, c.engine);
        ASSERT_FALSE(t) << c.engine << " " << c.mode;
        // Only the start is compared, since some messages go on with text not fixed here, such as
        // the rest of a piece file's name.
        EXPECT_TRUE(t.error().message.starts_with(c.message)) << t.error().message;
        EXPECT_EQ(f.scratch_pieces(), 0u);
    }
    // This step comes last because it breaks the engine pack for any later run in this fixture.
    fs::remove(f.packs.engine_dir() / "sherpa-onnx-offline");
    auto gone = f.run(wav, "model.fx-plain");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "sherpa-onnx-offline not found in pack engine.sherpa");
}

TEST(TranscriptionEngine, ConcurrentCutsNeverSharePieceFiles) {
    TempHome home;
    auto wav = tone_wav(home / "long.wav", 130, 16000, 1);
    std::vector<AudioPiece> a, b;
    // Both threads cut the same file in the same home, but each fills only its own vector, which
    // is read after the joins.
    std::thread t1([&] { a = cut_into_pieces(wav, 60); });
    std::thread t2([&] { b = cut_into_pieces(wav, 60); });
    t1.join();
    t2.join();
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    std::set<fs::path> paths;
    for (const auto& p : a) paths.insert(p.path);
    for (const auto& p : b) paths.insert(p.path);
    EXPECT_EQ(paths.size(), 6u);
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p));
}

TEST(TranscriptionEngine, CutPointsPickTheLatestQuietestWindow) {
    // T = 3000 frames: the window starts are searched in 1500 ... 2989.
    std::vector<double> energy(5000, 1.0);
    for (size_t k = 2000; k < 2012; ++k) energy[k] = 0.0;  // windows starting 2000, 2001, 2002 tie
    // Three tied starts in twelve silent frames mean a window of ten. The cut lies five frames
    // into the latest, 2002 + 5 = 2007, and the 2993 frames after it fit in one piece.
    EXPECT_EQ(quiet_cut_points(energy, 60), (std::vector<size_t>{0, 2007, 5000}));
    std::vector<double> flat(7000, 1.0);  // no quiet place: ties everywhere, the last start wins
    // The search starts anew from each cut: 2989 + 5 = 2994, then 2994 + 2994 = 5988, which leaves
    // 1012 frames.
    EXPECT_EQ(quiet_cut_points(flat, 60), (std::vector<size_t>{0, 2994, 5988, 7000}));
    EXPECT_EQ(quiet_cut_points(std::vector<double>(3000, 1.0), 60), (std::vector<size_t>{0, 3000}));
}

TEST(TranscriptionEngine, SystemRecogniserThroughTheHelper) {
    TempHome home;
    TestApp app;
    auto wav = spoken_wav(home.home(), "Good morning. Please call me back tomorrow.");
    auto t = run_transcription_engine(app.app(), wav, "apple", std::string("en-US"));
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_NE((*t)["text"].get<std::string>().find("morning"), std::string::npos) << (*t)["text"];
    EXPECT_EQ((*t)["locale"], "en-US");
    EXPECT_FALSE((*t)["segments"].empty());
    auto de = run_transcription_engine(app.app(), wav, "apple", std::string("de-DE"));
    ASSERT_FALSE(de);
    EXPECT_EQ(de.error().message, "no recogniser for German on this computer; get a speech pack for it in Models");
}

// A recording of several hours is not cut off by the helper's usual limit of an hour. The WAV
// files are sparse: only their headers are written.
TEST(TranscriptionEngine, TheRecognisersLimitGrowsWithTheAudio) {
    TempDir dir;
    auto sparse_wav = [&](const std::string& name, std::uint32_t seconds) {
        const std::uint32_t data = seconds * 16000u * 2u;
        auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        // The explicit length 4 keeps the zero bytes, at which a plain C string would end. The 36
        // counts the header bytes that follow the RIFF size field.
        std::string head = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + std::string("\x01\x00\x01\x00", 4) + u32(16000) +
                           u32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + u32(data);
        write_text(dir / name, head);
        fs::resize_file(dir / name, head.size() + data);
        return dir / name;
    };
    using namespace std::chrono_literals;
    const auto usual = std::chrono::milliseconds(1h);
    // Three hours of audio must add at least twice their length: 1 h + 6 h = 7 h. A minute adds
    // less than ten minutes, and a missing file adds nothing.
    EXPECT_GE(recogniser_deadline(sparse_wav("three-hours.wav", 3 * 3600)), usual + 3 * 3600s * 2);
    EXPECT_GE(recogniser_deadline(sparse_wav("minute.wav", 60)), usual);
    EXPECT_LT(recogniser_deadline(sparse_wav("minute.wav", 60)), usual + 10min);
    EXPECT_EQ(recogniser_deadline(dir / "missing.wav"), usual);
}
