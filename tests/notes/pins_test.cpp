#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include "notes/pins.hpp"
#include "support/small_disk.hpp"
#include "support/support.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

bool listed_as_pinned(VaultFixture& v, const std::string& rel) {
    for (const auto& note : v.ok("notes_list", {{"folder", ""}, {"recursive", true}}))
        if (note["rel"] == rel) return note["pinned"].get<bool>();
    ADD_FAILURE() << rel << " is not listed";
    return false;
}

}  // namespace

// A pin goes where its note goes, by a rename or a move, and no note made later at the old name
// takes it over.
TEST(Pins, FollowTheirNote) {
    VaultFixture v;
    v.note("Inbox/a.md", "A");
    v.note("Inbox/b.md", "B");
    ASSERT_TRUE(save_notes_meta({"Inbox/b.md", "Inbox/a.md", "Inbox/a.md"}));

    auto moved = v.ok("notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Projects"}});
    EXPECT_EQ(moved["rel"], "Projects/a.md");
    EXPECT_TRUE(moved["pinned"].get<bool>());
    // The pin keeps its place in the list; a repeat of the old name goes with it.
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Inbox/b.md", "Projects/a.md"}));
    auto made = v.ok("notes_create", {{"folder", "Inbox"}, {"title", "a"}, {"body", "new"}});
    EXPECT_EQ(made["rel"], "Inbox/a.md");
    EXPECT_FALSE(made["pinned"].get<bool>());

    EXPECT_TRUE(v.ok("notes_rename", {{"rel", "Projects/a.md"}, {"title", "c"}})["pinned"].get<bool>());
    v.ok("notes_trash", {{"rel", "Inbox/b.md"}});
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Projects/c.md"}));
    EXPECT_TRUE(listed_as_pinned(v, "Projects/c.md"));
    EXPECT_FALSE(listed_as_pinned(v, "Inbox/a.md"));
}

// What a kill between the list's write and the rename leaves: the list with a record of the move.
// Whichever side of the rename the kill fell on, the pin is read where the note is.
TEST(Pins, AMoveCutShortIsReadWhereTheNoteIs) {
    const std::string trashed = ".harlum/trash/20250303-140509 a.md";
    struct Case {
        std::string what;
        std::string note_at;  // where the note is
        std::string to;       // the record's destination
        bool unpin;           // the trash
        std::vector<std::string> pinned;
        std::string made_since = {};  // a note made at the destination since, the note still in place
        bool identity = true;         // the record names the note's file (a record written before it did not)
    };
    const Case cases[] = {
        {"killed before the rename", "Inbox/a.md", "Inbox/b.md", false, {"x.md", "Inbox/a.md"}},
        {"killed before the rename, a note made there since", "Inbox/a.md", "Inbox/b.md", false, {"x.md", "Inbox/a.md"}, "Inbox/b.md"},
        {"killed before trashing, a note made there since", "Inbox/a.md", trashed, true, {"x.md", "Inbox/a.md"}, trashed},
        {"an older record, a note made there since", "Inbox/a.md", "Inbox/b.md", false, {"x.md", "Inbox/a.md"}, "Inbox/b.md", false},
        {"an older record, killed after the rename", "Inbox/b.md", "Inbox/b.md", false, {"x.md", "Inbox/b.md"}, {}, false},
        {"killed after the rename", "Inbox/b.md", "Inbox/b.md", false, {"x.md", "Inbox/b.md"}},
        {"killed after a move", "Projects/a.md", "Projects/a.md", false, {"x.md", "Projects/a.md"}},
        {"killed before trashing", "Inbox/a.md", trashed, true, {"x.md", "Inbox/a.md"}},
        {"killed after trashing", trashed, trashed, true, {"x.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultFixture v;
        auto note = v.note(c.note_at, "A");
        if (!c.made_since.empty()) v.note(c.made_since, "B");
        Json moving = {{"from", "Inbox/a.md"}, {"to", c.to}, {"unpin", c.unpin}};
        struct stat st{};
        ASSERT_EQ(::lstat(note.c_str(), &st), 0);
        if (c.identity) {
            moving["dev"] = static_cast<std::uint64_t>(st.st_dev);
            moving["ino"] = static_cast<std::uint64_t>(st.st_ino);
        }
        v.note(".harlum/meta.json", Json{{"pinned", Json::array({"x.md", "Inbox/a.md"})}, {"moving", moving}}.dump());
        EXPECT_EQ(load_notes_meta(), c.pinned);
        if (c.note_at != trashed) {
            EXPECT_TRUE(listed_as_pinned(v, c.note_at));
        }
        if (c.made_since == "Inbox/b.md") {
            EXPECT_FALSE(listed_as_pinned(v, c.made_since));
        }
        // A note made afterwards under a name the pinned note no longer has is not pinned.
        if (c.note_at != "Inbox/a.md" && c.identity) {
            EXPECT_FALSE(v.ok("notes_create", {{"folder", "Inbox"}, {"title", "a"}, {"body", "x"}})["pinned"].get<bool>());
        }
        // The next change of the list writes it without the record.
        v.ok("notes_toggle_pin", {{"rel", "x.md"}});
        EXPECT_EQ(parse_json(v.text(".harlum/meta.json"))->contains("moving"), false);
    }
}

// However the page spells a note's path, its pin is found and goes with it: none is left at the
// old name for a later note to take.
TEST(Pins, AnySpellingOfARelFindsItsPin) {
    VaultFixture v;
    v.note("Inbox/Alpha.md", "A");
    ASSERT_TRUE(save_notes_meta({"Inbox/Alpha.md"}));
    auto renamed = v.ok("notes_rename", {{"rel", "Inbox//Alpha.md"}, {"title", "Beta"}});
    EXPECT_EQ(renamed["rel"], "Inbox/Beta.md");
    EXPECT_TRUE(renamed["pinned"].get<bool>());
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Inbox/Beta.md"}));
    EXPECT_FALSE(v.ok("notes_create", {{"folder", "Inbox"}, {"title", "Alpha"}, {"body", "new"}})["pinned"].get<bool>());

    EXPECT_TRUE(v.ok("notes_move", {{"rel", "./Inbox/./Beta.md"}, {"folder", "Projects"}})["pinned"].get<bool>());
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Projects/Beta.md"}));
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "Projects//Beta.md"}}), false);
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "Projects/./Beta.md"}}), true);
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Projects/Beta.md"}));
    v.ok("notes_trash", {{"rel", "Projects//Beta.md"}});
    EXPECT_EQ(load_notes_meta(), std::vector<std::string>{});
}

// A damaged list reads as no pins; before the next change writes over it, it is set aside beside
// the list (an earlier one is never replaced) and the log names where.
TEST(Pins, ADamagedListIsSetAsideBeforeItIsWrittenOver) {
    const std::string cases[] = {
        "{\n  \"pinned\": [\n    \"Inbox/a.md\",\n    \"Inb",
        "{\n  \"pinned\": [\"Inbox/a.md\", 3]\n}",
        "{\n  \"pinned\": [\"Inbox/caf\xe9.md\"]\n}",
    };
    VaultFixture v;
    v.note("Inbox/b.md", "B");
    std::vector<std::string> aside;
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        v.note(".harlum/meta.json", damaged);
        EXPECT_EQ(load_notes_meta(), std::vector<std::string>{});
        EXPECT_FALSE(listed_as_pinned(v, "Inbox/b.md"));
        testing::internal::CaptureStderr();
        EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "Inbox/b.md"}}), true);
        std::string log = testing::internal::GetCapturedStderr();
        aside.push_back(aside.empty() ? "meta (damaged).json" : "meta (damaged) " + std::to_string(aside.size() + 1) + ".json");
        EXPECT_NE(log.find((v.root / ".harlum" / aside.back()).string()), std::string::npos) << log;
        EXPECT_EQ(load_notes_meta(), std::vector<std::string>{"Inbox/b.md"});
        // A sound list is written over as it stands.
        EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "Inbox/b.md"}}), false);
    }
    for (std::size_t i = 0; i < aside.size(); ++i) EXPECT_EQ(v.text(".harlum/" + aside[i]), cases[i]);
    EXPECT_EQ(sorted_names(v.root / ".harlum"), (std::vector<std::string>{"meta (damaged) 2.json", "meta (damaged) 3.json",
                                                                         "meta (damaged).json", "meta.json", "write.lock"}));
}

// On a disk too full to take the list, a pinned note is not renamed, moved or trashed, and the
// answer says why; a note without a pin needs no room to be renamed.
TEST(Pins, AFullDiskLeavesAPinnedNoteWhereItIs) {
    VaultFixture v;
    SmallDisk disk(v.root, "size=256k");
    if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
    ASSERT_TRUE(ensure_vault());
    v.note("Inbox/a.md", "A");
    v.note("Inbox/plain.md", "P");
    ASSERT_TRUE(v.t.call("notes_toggle_pin", {{"rel", "Inbox/a.md"}}));
    disk.fill_until(0);

    const std::pair<std::string, Json> cases[] = {
        {"notes_rename", {{"rel", "Inbox/a.md"}, {"title", "b"}}},
        {"notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Daily"}}},
        {"notes_trash", {{"rel", "Inbox/a.md"}}},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(command);
        auto r = v.t.call(command, args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "the disk holding " + (v.root / ".harlum").string() + " is full");
        EXPECT_EQ(r.error().missing, "disk_space");
        EXPECT_EQ(v.text("Inbox/a.md"), "A");
        EXPECT_EQ(load_notes_meta(), std::vector<std::string>{"Inbox/a.md"});
    }
    EXPECT_EQ(v.ok("notes_rename", {{"rel", "Inbox/plain.md"}, {"title", "renamed"}})["rel"], "Inbox/renamed.md");
}

// Something left at the name of the vault's lock file stops every save; the answer says what is
// in the way rather than a system error that names none.
TEST(VaultLock, WhatStandsAtTheLockFileIsNamed) {
    VaultFixture v;
    v.note("Inbox/a.md", "A");
    TempDir outside;
    write_text(outside / "file", "x");
    auto lock = v.root / ".harlum" / "write.lock";
    struct Case {
        std::function<void()> make;
        std::string said;
    };
    const Case cases[] = {
        {[&] { fs::create_symlink(outside / "file", lock); }, "a symbolic link"},
        {[&] { fs::create_symlink(outside / "none", lock); }, "a symbolic link"},
        {[&] { fs::create_directory(lock); }, "a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        fs::create_directories(lock.parent_path());
        fs::remove(lock);
        c.make();
        EXPECT_EQ(v.error("notes_write", {{"rel", "Inbox/a.md"}, {"body", "B"}}),
                  "could not open the lock file " + lock.string() + ": " + c.said + " is in its place; remove it and try again");
        EXPECT_EQ(v.text("Inbox/a.md"), "A");
        fs::remove(lock);
        v.ok("notes_write", {{"rel", "Inbox/a.md"}, {"body", "A"}});
    }
    EXPECT_EQ(read_text(outside / "file"), "x");
}
