/*
 * Checks the home_stats and home_recent commands through the app's own command calls, against
 * files the tests lay out on disk. The helpers write dictation history lines, set modification
 * times and reduce a listing to its kinds and titles. Stats are compared as one JSON string, while
 * the recent list is checked for its order, its limit and what it leaves out.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "engines/packs.hpp"
#include "notes/pins.hpp"
#include "speech/history.hpp"
#include "support/pack_fixtures.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Lines go in verbatim, so a test can plant blank or malformed ones among real entries.
void write_history(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_text(*dictation_history_path(), text);
}

std::string entry(std::time_t ts, const std::string& text) {
    return dump(history_entry_json(HistoryEntry{ts, text, "apple", true, 1.5f, false}));
}

void touch(const fs::path& path, std::time_t mtime) {
    // Access and modification time in whole seconds; zero nanoseconds let two files tie exactly.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Kind and title are joined so that one comparison covers order, kind and name.
std::vector<std::string> titles(const Json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["kind"].get<std::string>() + ":" + i["title"].get<std::string>());
    return out;
}

}  // namespace

TEST(Home, StatsCountTodaysWordsNotesAndInstalledPacks) {
    VaultFixture v;
    auto now = std::time(nullptr);
    // The four real entries count as dictations, even the one with empty text; the blank line, the
    // foreign object and the broken JSON are skipped. Words today: 2 + 0 + 3 = 5, runs of white
    // space counting as one gap; yesterday's 5 bring the total to 10.
    write_history({
        entry(now, "two words"),
        entry(now, ""),
        entry(now, "   three   spaced\t words  "),
        "",
        "{\"not\": \"an entry\"}",
        "[1, 2",
        entry(now - 86400, "yesterday counts in words only"),
    });
    v.note("Inbox/a.md", "# A\n");
    v.note("Inbox/Deeper/b.md", "# B\n");
    v.note("Inbox/.hidden.md", "# hidden\n");

    TempDir dir;
    use_test_catalogue(v.home.env(), dir / "catalogue.json",
                       Json::array({test_pack("model.big", "http://127.0.0.1:9/a.tar", "tar", 120),
                                    test_pack("model.small", "http://127.0.0.1:9/b.tar", "tar", 45),
                                    test_pack("model.absent", "http://127.0.0.1:9/c.tar", "tar", 1000)}));
    // Only packs with an install marker add to the size: 120 + 45 = 165, without the 1000 of
    // model.absent.
    for (const char* id : {"model.big", "model.small"}) {
        fs::create_directories(pack_dir(id));
        ASSERT_TRUE(write_install_marker(pack_dir(id)));
    }

    EXPECT_EQ(v.ok("home_stats").dump(),
              R"({"dictations":4,"words":10,"words_today":5,"notes":2,"packs_mb":165,"engine_loaded":false})");
}

TEST(Home, StatsWithNothingOnDiskAreZero) {
    TempHome home;
    TestApp t;
    TempDir dir;
    // A pack in the catalogue without an install marker adds nothing.
    use_test_catalogue(home.env(), dir / "catalogue.json", Json::array({test_pack("model.x", "http://127.0.0.1:9/x.tar")}));
    auto r = t.call("home_stats");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dump(), R"({"dictations":0,"words":0,"words_today":0,"notes":0,"packs_mb":0,"engine_loaded":false})");
    auto recent = t.call("home_recent");
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->dump(), "[]");
}

TEST(Home, RecentListsRecordingsFilesAndNotesNewestFirst) {
    VaultFixture v;
    const std::time_t base = 1'700'000'000;
    auto file = [&](const std::string& rel, std::time_t mtime) { touch(v.note(rel, "x"), mtime); };
    file("Recordings/Meeting.wav", base + 50);
    // Shares its stem with the .wav, so both make one entry, which keeps the path and time of the
    // .wav.
    file("Recordings/Meeting.srt", base + 60);
    file("Recordings/.partial.wav", base + 70);
    file("Recordings/Screen.stop", base + 70);
    file("Recordings/Old.SRT", base + 10);
    file("Recordings/Nested/inner.wav", base + 80);
    // Must follow the creation of inner.wav, which changes the folder's own time. The folder is
    // listed at base + 20, not at its file's base + 80.
    touch(v.root / "Recordings/Nested", base + 20);
    file("Attachments/Scan.pdf", base + 40);
    // Same time as Meeting.wav: on a tie the recording comes before the note.
    v.note("Inbox/Same second.md", "# Same second\n\nBody text.", base + 50);
    v.note("Inbox/Newest.md", "# Newest\n", base + 90);

    auto all = v.ok("home_recent", Json{{"limit", 10}});
    EXPECT_EQ(titles(all), (std::vector<std::string>{"note:Newest", "recording:Meeting", "note:Same second",
                                                     "file:Scan", "recording:Nested", "recording:Old"}));
    EXPECT_EQ(all[1]["path"], (v.root / "Recordings/Meeting.wav").string());
    EXPECT_EQ(all[1]["when"], base + 50);
    EXPECT_EQ(all[2]["rel"], "Inbox/Same second.md");
    EXPECT_EQ(all[2]["preview"], "Body text.");
    EXPECT_FALSE(all[2].contains("path"));

    EXPECT_EQ(v.ok("home_recent", Json{{"limit", 0}}).dump(), "[]");
    EXPECT_EQ(v.ok("home_recent", Json{{"limit", 2}}).size(), 2u);
    // A null limit acts like a missing one.
    EXPECT_EQ(v.ok("home_recent", Json{{"limit", nullptr}}).size(), 6u);
    EXPECT_EQ(v.ok("home_recent").size(), 6u);
}

TEST(Home, RecentConsidersOnlyTheFirstFortyNotesOfTheListing) {
    VaultFixture v;
    std::vector<std::string> pinned;
    for (int i = 0; i < 50; ++i) {
        auto rel = "Inbox/Old " + std::to_string(i) + ".md";
        v.note(rel, "# Old\n", 1'600'000'000 + i);
        pinned.push_back(rel);
    }
    // Pinned notes lead the listing, so the newer unpinned note comes 51st, past the forty
    // considered, whatever its date.
    ASSERT_TRUE(notes::save_notes_meta(pinned));
    v.note("Inbox/New.md", "# New\n", 1'700'000'000);
    auto items = v.ok("home_recent", Json{{"limit", 100}});
    ASSERT_EQ(items.size(), 40u);
    for (const auto& i : items) EXPECT_NE(i["title"], "New");
}
