#include <gtest/gtest.h>

#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "support/small_disk.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

void expect_disk_full(const Result<Json>& r, const fs::path& folder) {
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().message, "the disk holding " + folder.string() + " is full");
    EXPECT_EQ(r.error().missing, "disk_space");
}

}  // namespace

// A command whose purpose is to store a setting answers once the file holds it: on a full disk it
// fails with the disk's sentence, and nothing of it is seen then or after the next start.
TEST(StoredAnswers, ASettingIsAnsweredOnlyOnceItIsStored) {
    TempHome home;
    auto folder = home / ".config" / paths::kAppIdentifier;
    SmallDisk disk(folder, "size=64k");
    if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
    disk.fill_until(0);
    Json rule{{"id", "r1"}, {"folder", (home / "in").string()}, {"action", "shrink"}, {"enabled", false}};
    {
        TestApp t;
        auto shortcuts = *t.call("hotkeys_get");
        expect_disk_full(t.call("api_apply", {{"enabled", true}, {"port", 7331}, {"regenerate", true}}), folder);
        expect_disk_full(t.call("automations_save", {{"rules", Json::array({rule})}}), folder);
        expect_disk_full(t.call("hotkeys_set", {{"dictation", "Alt+D"}, {"screen", "Alt+S"}, {"rewrite", "Alt+R"}}), folder);
        auto api = *t.call("api_status");
        EXPECT_EQ(api["enabled"], false);
        EXPECT_EQ(api["token"], "");
        EXPECT_EQ(api["running"], nullptr);
        EXPECT_EQ(*t.call("automations_list"), Json::array());
        EXPECT_EQ(*t.call("hotkeys_get"), shortcuts);
    }
    {
        TestApp next_start;
        EXPECT_EQ((*next_start.call("api_status"))["token"], "");
        EXPECT_EQ(*next_start.call("automations_list"), Json::array());
    }
    // With room, the answer comes once the file holds the rules.
    fs::remove(folder / ".filler");
    TestApp t;
    ASSERT_TRUE(t.call("automations_save", {{"rules", Json::array({rule})}}));
    EXPECT_EQ((*parse_json(read_text(folder / "settings.json")))["automations"], Json::array({rule}));
}

// A write that replaces a file of the vault needs no room on any other disk: with the private
// scratch folder full every one of them is done whole, and nothing hidden is left beside it.
TEST(StoredAnswers, AFullScratchFolderTakesNoWriteOfTheVault) {
    TempHome home;
    SmallDisk scratch(home / "run" / "harlum", "size=64k");
    if (!scratch.why_not.empty()) GTEST_SKIP() << scratch.why_not;
    scratch.fill_until(0);
    TestApp t;
    auto root = *ensure_vault();
    write_text(root / "Inbox/a.md", "# A\n");
    const std::pair<std::string, Json> calls[] = {
        {"notes_write", {{"rel", "Inbox/a.md"}, {"body", "# A\n\nnew"}}},
        {"notes_append", {{"rel", "Inbox/a.md"}, {"text", "more"}}},
        {"notes_toggle_pin", {{"rel", "Inbox/a.md"}}},
        {"notes_create", {{"folder", "Inbox"}, {"title", "b"}, {"body", "B"}}},
        {"chats_save", {{"id", "c1"}, {"model", "m"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}}},
    };
    for (const auto& [command, args] : calls) {
        auto r = t.call(command, args);
        EXPECT_TRUE(r) << command << ": " << r.error().message;
    }
    EXPECT_EQ(read_text(root / "Inbox/a.md"), "# A\n\nnew\nmore\n");
    EXPECT_EQ(sorted_names(root / "Inbox"), (std::vector<std::string>{"a.md", "b.md"}));
    EXPECT_EQ(sorted_names(root / ".harlum/chats"), std::vector<std::string>{"c1.json"});
}

// With no file left to make on the vault's disk, the writers of notes say so in one sentence.
TEST(StoredAnswers, NoFilesLeftIsAFullDisk) {
    TempHome home;
    auto root = *vault_root();
    SmallDisk disk(root, "size=1m,nr_inodes=64");
    if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
    TestApp t;
    ASSERT_TRUE(ensure_vault());
    disk.use_up_files();
    for (const auto& [command, args] : {std::pair<std::string, Json>{"notes_write", {{"rel", "Inbox/a.md"}, {"body", "A"}}},
                                        {"notes_create", {{"folder", "Inbox"}, {"title", "b"}, {"body", "B"}}}}) {
        auto r = t.call(command, args);
        ASSERT_FALSE(r) << command;
        EXPECT_TRUE(r.error().message.starts_with("the disk holding " + root.string())) << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with(" is full")) << r.error().message;
        EXPECT_EQ(r.error().missing, "disk_space") << command;
    }
}

// A job over pages whose output folder cannot take even a small file says so before it reads:
// here the input is not a PDF at all, and the full disk is the answer all the same.
TEST(StoredAnswers, ALongJobLooksForRoomFirst) {
    TempHome home;
    SmallDisk disk(home / "out", "size=64k");
    if (!disk.why_not.empty()) GTEST_SKIP() << disk.why_not;
    disk.fill_until(0);
    write_text(home / "scan.pdf", "not a PDF");
    TestApp t;
    expect_disk_full(t.call("extract_data", {{"inputs", Json::array({(home / "scan.pdf").string()})}, {"mode", "table"}, {"outDir", disk.dir.string()}}),
                     disk.dir);
    expect_disk_full(t.call("pdf_operation", {{"op", "split"}, {"inputs", Json::array({(home / "scan.pdf").string()})}, {"outDir", disk.dir.string()}}),
                     disk.dir);
}
