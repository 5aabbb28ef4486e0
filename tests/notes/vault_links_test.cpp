// A note that is a link leading out of the vault, or that is swapped for one while it is being
// written: no read answers with the file outside and no write lands in it.
#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
            // The note stays a plain file for a moment now and then, so that appends land between
            // swaps however slowly they run (an instrumented build): both outcomes are met.
            if (i % 16 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    // A walk that meets the folder mid-rename may also fail with the system's reason: a failure,
    // never a write outside, which is what the checks above hold.
    if (!other.empty()) std::cout << other.size() << " placings failed otherwise, e.g. " << other.front() << "\n";
    // Both outcomes were met, so the swaps did race the appends.
    EXPECT_GT(landed, 0);
    EXPECT_GT(refused, 0);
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

// Attachments, a folder below it and a note, each a link to a folder or file outside the vault:
// a tool's output, a new folder, a new note and renaming, moving or trashing the note are all
// refused in one sentence, and nothing appears outside.
TEST(VaultLinks, WritersRefuseLinkedFoldersOutside) {
    VaultFixture v;
    auto outside = v.home / "outside";
    write_text(outside / "diary.md", "private\n");
    auto scratch = v.home / "finished.wav";
    write_text(scratch, "RIFF whole output");
    fs::remove_all(v.root / "Attachments");
    fs::create_directory_symlink(outside, v.root / "Attachments");
    fs::create_directory(v.root / "Inbox/Projects");
    fs::create_directory_symlink(outside, v.root / "Inbox/Projects/elsewhere");
    fs::create_symlink(outside / "diary.md", v.root / "Inbox/diary.md");
    v.note("Inbox/a.md", "a\n");
    fs::create_directories(v.root / ".harlum");
    fs::create_directory_symlink(outside, v.root / ".harlum/trash");

    auto placed = place_attachment("speech", "wav", scratch);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, kEscapesVault);
    const Json cases[][2] = {
        {"notes_create_folder", {{"parent", "Attachments"}, {"name", "sub"}}},
        {"notes_create_folder", {{"parent", "Inbox/Projects/elsewhere"}, {"name", "sub"}}},
        {"notes_create", {{"folder", "Inbox/Projects/elsewhere/new"}, {"title", "t"}, {"body", ""}}},
        {"notes_rename", {{"rel", "Inbox/diary.md"}, {"title", "renamed"}}},
        {"notes_move", {{"rel", "Inbox/diary.md"}, {"folder", "Meetings"}}},
        {"notes_trash", {{"rel", "Inbox/diary.md"}}},
        {"notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Attachments"}}},
        {"notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Inbox/Projects/elsewhere/deeper"}}},
        {"notes_trash", {{"rel", "Inbox/a.md"}}},
    };
    for (const auto& [command, args] : cases)
        EXPECT_EQ(v.error(command.get<std::string>(), args), kEscapesVault) << command << " " << args.dump();
    EXPECT_EQ(sorted_names(outside), std::vector<std::string>{"diary.md"});
    EXPECT_EQ(read_text(outside / "diary.md"), "private\n");
    EXPECT_EQ(v.text("Inbox/a.md"), "a\n");

    // A link to a folder inside the vault is still written through, full path or not.
    fs::remove(v.root / "Attachments");
    fs::create_directory(v.root / "Meetings/files");
    fs::create_directory_symlink(v.root / "Meetings/files", v.root / "Attachments");
    auto inside = place_attachment("speech", "wav", scratch);
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(inside->parent_path(), v.root / "Attachments");
    EXPECT_EQ(read_text(v.root / "Meetings/files" / inside->filename()), "RIFF whole output");
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "Attachments"}, {"name", "sub"}}), "Attachments/sub");
    EXPECT_TRUE(fs::is_directory(v.root / "Meetings/files/sub"));
}

// A second thread keeps exchanging Attachments with a link to a folder outside while outputs are
// placed: each output lands in the vault's folder or is refused, and none lands outside.
TEST(VaultLinks, PlacingRacingASwapToALinkNeverLandsOutside) {
    VaultFixture v;
    auto outside = v.home / "outside";
    fs::create_directories(outside);
    auto scratch = v.home / "finished.wav";
    write_text(scratch, std::string(64 << 10, 'w'));
    auto real = v.root / "Attachments";
    auto spare = v.root / "Inbox/.spare";
    fs::create_directory_symlink(outside, spare);
    constexpr int kPlacements = 200;

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!done)
            if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    int landed = 0, refused = 0;
    std::vector<std::string> other;
    for (int i = 0; i < kPlacements; ++i) {
        auto r = place_attachment("race", "wav", scratch);
        if (r) ++landed;
        else if (r.error().message == kEscapesVault) ++refused;
        else other.push_back(r.error().message);
    }
    done = true;
    swapper.join();
    // The real folder is whichever of the two names is not the link now.
    auto folder = fs::is_symlink(real) ? spare : real;

    EXPECT_TRUE(fs::is_empty(outside)) << "an output landed outside the vault: " << sorted_names(outside).front();
    EXPECT_EQ(sorted_names(folder).size(), static_cast<size_t>(landed)) << "every output placed is in the vault";
    for (const auto& name : sorted_names(folder)) EXPECT_EQ(fs::file_size(folder / name), 64u << 10) << name;
    // A walk that meets the folder mid-rename may also fail with the system's reason: a failure,
    // never a write outside, which is what the checks above hold.
    if (!other.empty()) std::cout << other.size() << " placings failed otherwise, e.g. " << other.front() << "\n";
    EXPECT_GT(landed, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(swaps.load(), 0);
}

// A process killed while it places an output leaves either the whole file or nothing in
// Attachments: never an empty or partly written file, not even a hidden one.
TEST(VaultLinks, KilledWhilePlacingLeavesNoPartFile) {
    VaultFixture v;
    constexpr std::uintmax_t kSize = 32u << 20;
    auto scratch = v.home / "finished.wav";
    write_text(scratch, std::string(kSize, 'w'));
    auto folder = v.root / "Attachments";
    for (int delay_ms : {0, 1, 3, 10, 30}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)place_attachment("killed", "wav", scratch);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    for (const auto& name : sorted_names(folder)) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        EXPECT_EQ(fs::file_size(folder / name), kSize) << name;
    }
}
