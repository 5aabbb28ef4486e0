// A note that is a link leading out of the vault, or that is swapped for one while it is being
// written: no read answers with the file outside and no write lands in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/dates.hpp"
#include "notes/notes.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::test;

// A second thread keeps swapping the note between a file and a link to a file outside the vault
// (each swap one rename, as an attacker would) while appends run. Every append either lands in
// the vault or is refused; the file outside never changes.
TEST(VaultLinks, AppendsRacingASwapToALinkNeverLandOutside) {
    VaultFixture v;
    auto outside = v.home / "outside.md";
    write_text(outside, "private\n");
    auto note = v.note("Inbox/n.md", "start\n");
    constexpr int kAppends = 300;

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        auto spare = v.root / "Inbox/.swap";
        for (int i = 0; !done; ++i) {
            std::error_code ec;
            fs::remove(spare, ec);
            if (i % 2 == 0) fs::create_symlink(outside, spare, ec);
            else write_text(spare, "swapped in\n");
            if (!ec && ::rename(spare.c_str(), note.c_str()) == 0) ++swaps;
        }
    });
    int landed = 0, refused = 0;
    std::vector<std::string> other;
    for (int i = 0; i < kAppends; ++i) {
        auto r = notes::append_to_note("Inbox/n.md", "line " + std::to_string(i));
        if (r) ++landed;
        else if (r.error().message == kEscapesVault) ++refused;
        else other.push_back(r.error().message);
    }
    done = true;
    swapper.join();

    EXPECT_EQ(read_text(outside), "private\n") << "an append landed outside the vault";
    EXPECT_EQ(landed + refused + static_cast<int>(other.size()), kAppends);
    EXPECT_TRUE(other.empty()) << other.front();
    EXPECT_GT(swaps.load(), 0);
}

// Reads refuse a note leading out of the vault as writes do: today's daily note, opening a note
// by its place in the vault or by its path, listings and search.
TEST(VaultLinks, NotesLeadingOutsideAreNotRead) {
    VaultFixture v;
    auto outside = v.home / "outside";
    write_text(outside / "diary.md", "# Diary\nsecret words\n");
    auto today = daily_note_path(v.root, dates::local_now());
    fs::create_symlink(outside / "diary.md", today);
    fs::create_symlink("../Daily/" + today.filename().string(), v.root / "Inbox/today.md");  // by way of another link
    v.note("Meetings/inside.md", "# Inside\nsecret words too\n");
    fs::create_symlink(v.root / "Meetings/inside.md", v.root / "Inbox/absolute.md");  // full path, into the vault

    EXPECT_EQ(v.error("notes_daily", {}), kEscapesVault);
    EXPECT_EQ(v.error("notes_append", {{"rel", "Daily/" + today.filename().string()}, {"text", "x"}}), kEscapesVault);
    EXPECT_EQ(v.error("notes_read", {{"rel", "Inbox/today.md"}}), kEscapesVault);
    EXPECT_EQ(v.error("read_note", {{"path", today.string()}}), kEscapesVault);
    EXPECT_EQ(read_text(outside / "diary.md"), "# Diary\nsecret words\n");

    // A link to a note inside the vault, however it is written, still reads and writes through.
    EXPECT_EQ(v.ok("notes_read", {{"rel", "Inbox/absolute.md"}})["title"], "Inside");
    v.ok("notes_append", {{"rel", "Inbox/absolute.md"}, {"text", "more"}});
    EXPECT_EQ(v.text("Meetings/inside.md"), "# Inside\nsecret words too\nmore\n");
    EXPECT_TRUE(fs::is_symlink(v.root / "Inbox/absolute.md"));

    std::vector<std::string> listed;
    for (const auto& n : v.ok("notes_list", {{"folder", ""}, {"recursive", true}})) listed.push_back(n["rel"]);
    EXPECT_EQ(listed.size(), 2u) << Json(listed).dump();
    auto hits = v.ok("notes_search", {{"query", "secret"}});
    EXPECT_EQ(hits.size(), 2u) << hits.dump();
    for (const auto& hit : hits) EXPECT_TRUE(hit["rel"] == "Inbox/absolute.md" || hit["rel"] == "Meetings/inside.md") << hit.dump();
}
