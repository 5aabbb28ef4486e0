#include <gtest/gtest.h>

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
    };
    const Case cases[] = {
        {"killed before the rename", "Inbox/a.md", "Inbox/b.md", false, {"x.md", "Inbox/a.md"}},
        {"killed after the rename", "Inbox/b.md", "Inbox/b.md", false, {"x.md", "Inbox/b.md"}},
        {"killed after a move", "Projects/a.md", "Projects/a.md", false, {"x.md", "Projects/a.md"}},
        {"killed before trashing", "Inbox/a.md", trashed, true, {"x.md", "Inbox/a.md"}},
        {"killed after trashing", trashed, trashed, true, {"x.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultFixture v;
        v.note(c.note_at, "A");
        v.note(".harlum/meta.json", Json{{"pinned", Json::array({"x.md", "Inbox/a.md"})},
                                         {"moving", {{"from", "Inbox/a.md"}, {"to", c.to}, {"unpin", c.unpin}}}}
                                        .dump());
        EXPECT_EQ(load_notes_meta(), c.pinned);
        if (c.note_at != trashed) {
            EXPECT_TRUE(listed_as_pinned(v, c.note_at));
        }
        // A note made afterwards under a name the pinned note no longer has is not pinned.
        if (c.note_at != "Inbox/a.md") {
            EXPECT_FALSE(v.ok("notes_create", {{"folder", "Inbox"}, {"title", "a"}, {"body", "x"}})["pinned"].get<bool>());
        }
        // The next change of the list writes it without the record.
        v.ok("notes_toggle_pin", {{"rel", "x.md"}});
        EXPECT_EQ(parse_json(v.text(".harlum/meta.json"))->contains("moving"), false);
    }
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
