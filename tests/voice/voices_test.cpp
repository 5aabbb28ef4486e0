// Enrolled voices through the real dispatcher, with samples decoded by the real decoder.
#include <gtest/gtest.h>

#include "app/vault.hpp"
#include "voice/voices.hpp"
#include "support/audio_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// The folder is asked for at each call and not kept, because each test that uses it has a HOME of
// its own.
fs::path voices_dir() { return *enrolled_voices_dir(); }

// Unwanted characters are removed, not replaced, so "a/b\c" becomes "abc". Spaces at the ends go
// while inner ones stay, as do hyphens and underscores. With dots and slashes gone, a cleaned name
// cannot lead out of the folder.
TEST(Voices, NamesKeepLettersAndDigitsOfAnyScript) {
    const std::pair<const char*, const char*> cases[] = {
        {"Dr. O'Neil", "Dr ONeil"}, {"../x", "x"}, {"  Анна-Мария_2 ", "Анна-Мария_2"}, {"李 明", "李 明"},
        {"محمد", "محمد"}, {"a/b\\c", "abc"}, {" .,;!? ", ""}, {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(clean_voice_name(in), out) << in;
}

TEST(Voices, EnrolsTheFirstTwentySecondsAndReplacesByName) {
    TempHome home;
    TestApp t;
    // 45 seconds of stereo at 44100 Hz: the length, rate and channel count must all change on the
    // way to 20 seconds of mono at 16000 Hz.
    auto long_sample = tone_wav(home / "long.wav", 45, 44100, 2);
    auto voice = t.call("voice_enroll", {{"name", "../x"}, {"path", long_sample.string()}});
    ASSERT_TRUE(voice) << voice.error().message;
    EXPECT_EQ(*voice, (Json{{"name", "x"}, {"path", (voices_dir() / "x.wav").string()}, {"seconds", 20.0}}));
    auto header = read_wav_header(voices_dir() / "x.wav");
    EXPECT_EQ(header.rate, 16000u);
    EXPECT_EQ(header.channels, 1);

    auto short_sample = spoken_wav(home.home(), "Hello there.");
    auto replaced = t.call("voice_enroll", {{"name", "x"}, {"path", short_sample.string()}});
    ASSERT_TRUE(replaced);
    EXPECT_LT((*replaced)["seconds"].get<double>(), 3);
    auto listed = *t.call("voices_list");
    // Still one voice: "../x" was stored as "x", so the second enrolment replaced it.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], *replaced);

    // A failed enrolment keeps the voice stored before and leaves nothing behind.
    write_text(home / "broken.mp3", "not audio");
    auto broken = t.call("voice_enroll", {{"name", "x"}, {"path", (home / "broken.mp3").string()}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "this file has no audio track we can read");
    EXPECT_EQ(*t.call("voices_list"), listed);
    // Counts files of whatever name, so a leftover that the listing would pass over is noticed
    // too.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(voices_dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(fs::is_empty(home / "run" / "harlum"));

    // This name holds only marks and spaces, so nothing is left of it after cleaning.
    auto unnamed = t.call("voice_enroll", {{"name", " .'! "}, {"path", short_sample.string()}});
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message, "give the voice a name");
}

TEST(Voices, ListsWavFilesByNameAndDeletesOnlyInsideTheFolder) {
    TempHome home;
    TestApp t;
    EXPECT_EQ(*t.call("voices_list"), Json::array());
    EXPECT_TRUE(fs::is_directory(voices_dir()));
    auto sample = tone_wav(home / "s.wav", 2, 16000, 1);
    for (const char* name : {"bob", "Ann", "ann"}) ASSERT_TRUE(t.call("voice_enroll", {{"name", name}, {"path", sample.string()}}));
    write_text(voices_dir() / "notes.txt", "x");
    // Files count as voices only with a lower-case ".wav", so neither this copy nor notes.txt
    // appears in the list below.
    fs::copy_file(voices_dir() / "bob.wav", voices_dir() / "LOUD.WAV");
    write_text(voices_dir() / "damaged.wav", "RIFF");
    auto listed = *t.call("voices_list");
    std::vector<std::string> names;
    for (const auto& v : listed) names.push_back(v["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Ann", "ann", "bob", "damaged"}));
    // A file whose header cannot be read is still listed, with a length of 0, so it can be seen
    // and deleted.
    EXPECT_EQ(listed[3]["seconds"], 0.0);
    EXPECT_EQ(listed[0]["seconds"], 2.0);

    write_text(home / "outside.wav", "x");
    // Gives "../x" something real to hit if the name were joined to the folder as it stands.
    fs::create_directories(voices_dir().parent_path() / "x");
    for (const char* name : {"../x", "..", ".", "../../../outside", "nobody"}) {
        auto r = t.call("voice_delete", {{"name", name}});
        ASSERT_TRUE(r) << name;
        // Deleting a voice that does not exist succeeds with null, just like a real deletion, so a
        // repeated request does no harm.
        EXPECT_EQ(*r, Json(nullptr));
    }
    EXPECT_TRUE(fs::exists(home / "outside.wav"));
    EXPECT_EQ(*t.call("voice_delete", {{"name", "bob"}}), Json(nullptr));
    EXPECT_EQ(*t.call("voice_delete", {{"name", "bob"}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(voices_dir() / "bob.wav"));
    // "Ann", "ann" and "damaged" remain.
    EXPECT_EQ(t.call("voices_list")->size(), 3u);
}

}  // namespace
