#include <gtest/gtest.h>

#include "app/vault.hpp"
#include "base/dates.hpp"
#include "support/support.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

const std::string kTooLarge = "the note is too large: a note holds at most 64 MiB";

}  // namespace

// Every way text is added to a note stops at the bound before it writes: a note just under it
// stays as it was, byte for byte, whatever would have pushed it over.
TEST(NoteBound, HeldByEveryWriterBeforeItWrites) {
    VaultFixture v;
    std::string nearly(kMaxNoteBytes - 2, 'n');
    auto today = dates::local_now();
    auto daily = daily_note_path(v.root, today);
    v.note("Inbox/big.md", nearly);
    v.note(vault_relative_path(daily), nearly);
    struct Case {
        std::string what;
        std::function<Result<void>()> write;
        fs::path untouched;
    };
    const Case cases[] = {
        {"notes_append",
         [&]() -> Result<void> {
             TRY(v.t.call("notes_append", {{"rel", "Inbox/big.md"}, {"text", "xyz"}}));
             return {};
         },
         v.root / "Inbox/big.md"},
        // The way dictation adds its lines to today's note.
        {"daily line", [&] { return append_to_note_file(daily, "said", daily_note_heading(today)); }, daily},
        {"save_text_file",
         [&]() -> Result<void> {
             TRY(v.t.call("save_text_file", {{"path", (v.root / "Inbox/saved.txt").string()}, {"content", nearly + "xyz"}}));
             return {};
         },
         v.root / "Inbox/saved.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.write();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::too_large)) << r.error().message;
        EXPECT_EQ(r.error().message, kTooLarge);
        if (fs::exists(c.untouched)) {
            EXPECT_EQ(fs::file_size(c.untouched), nearly.size());
        }
    }
    EXPECT_FALSE(fs::exists(v.root / "Inbox/saved.txt"));
    // What fits is added.
    ASSERT_TRUE(v.t.call("notes_append", {{"rel", "Inbox/big.md"}, {"text", ""}}));
    EXPECT_EQ(fs::file_size(v.root / "Inbox/big.md"), kMaxNoteBytes);
}

// A note past the bound that another program wrote is listed and counted, said to be too large
// to open here; opening it is refused with that reason, and search passes over it.
TEST(NoteBound, ANoteAlreadyPastItIsListedNotHidden) {
    VaultFixture v;
    v.note("Inbox/small.md", "needle");
    v.note("Inbox/huge.md", "needle " + std::string(kMaxNoteBytes, 'h'));
    auto listed = v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}});
    ASSERT_EQ(listed.size(), 2u);
    Json huge;
    for (const auto& note : listed)
        if (note["rel"] == "Inbox/huge.md") huge = note;
    ASSERT_TRUE(huge.is_object()) << listed.dump();
    EXPECT_EQ(huge["title"], "huge");
    EXPECT_EQ(huge["preview"], "too large to open here");
    EXPECT_EQ(huge["too_large"], true);
    for (const auto& note : listed)
        if (note["rel"] == "Inbox/small.md") {
            EXPECT_FALSE(note.contains("too_large"));
        }
    EXPECT_EQ(v.ok("notes_tree")["children"][2]["count"], 2);
    bool flat = false;
    for (const auto& entry : v.ok("list_notes", {{"folder", "Inbox"}}))
        if (entry["name"] == "huge") flat = entry["preview"] == "too large to open here";
    EXPECT_TRUE(flat);

    auto read = v.t.call("notes_read", {{"rel", "Inbox/huge.md"}});
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(ErrorKind::too_large));
    EXPECT_EQ(read.error().message,
              "could not read " + (v.root / "Inbox/huge.md").string() + ": it is too large to open here: a note holds at most 64 MiB");
    auto hits = v.ok("notes_search", {{"query", "needle"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["rel"], "Inbox/small.md");
}
