/*
 * Runs the note commands by name against a vault that each test builds afresh through its fixture.
 * Files are planted directly on disk, some with a chosen modification time, and then listed or
 * read back through the commands; saved notes are checked the other way round, by reading the
 * files. The tests also pin the limits: which folders are listed, which paths are refused, and how
 * titles turn into file names.
 */
#include <gtest/gtest.h>

#include <regex>

#include "notes/flat_notes.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

// The third argument is the modification time that sets the order. Sub/deep.md (400) and
// .harlum/h.md (500) would come first if listed, so their absence shows that subfolders and the
// .harlum folder are skipped, while a note whose own name starts with a dot is kept.
TEST(FlatNotes, ListsTheStandardFoldersNewestFirst) {
    VaultFixture v;
    v.note("Inbox/old.md", "old", 100);
    v.note("Daily/new.md", "new", 300);
    v.note("Inbox/mid.md", "---\ntitle: x\n---\n# Head\n  Text  \n", 200);
    v.note("Inbox/Sub/deep.md", "x", 400);
    v.note(".harlum/h.md", "x", 500);
    v.note("Inbox/.hidden.md", "shown", 50);
    v.note("Inbox/bad.md", "\xff", 10);
    auto list = v.ok("list_notes", {{"folder", "all"}});
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e["folder"].get<std::string>() + "/" + e["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Daily/new", "Inbox/mid", "Inbox/old", "Inbox/.hidden", "Inbox/bad"}));
    // The preview drops the heading line and joins the others with single spaces, keeping their
    // own blanks: "---", a space and "  Text  " give the three spaces before "Text".
    EXPECT_EQ(list[1].dump(), Json({{"path", (v.root / "Inbox/mid.md").string()},
                                    {"name", "mid"},
                                    {"folder", "Inbox"},
                                    {"modified", 200},
                                    {"preview", "--- title: x ---   Text  "}})
                                  .dump());
    // The byte 0xff is not valid UTF-8; such a note stays in the list with an empty preview.
    EXPECT_EQ(list[4]["preview"], "");
}

TEST(FlatNotes, ListsOneFolder) {
    VaultFixture v;
    v.note("Projects/p.md", "p");
    // Entries are picked by name, so a directory ending in .md counts as the second one.
    fs::create_directories(v.root / "Projects/dir.md");
    auto list = v.ok("list_notes", {{"folder", "Projects"}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["folder"], "Projects");
    // A folder that does not exist is an empty list, whereas one outside the vault is an error.
    EXPECT_EQ(v.ok("list_notes", {{"folder", "Nope"}}), Json::array());
    EXPECT_EQ(v.error("list_notes", {{"folder", "../x"}}), "path escapes the vault");
    std::string long_line(200, 'y');
    v.note("Inbox/long.md", long_line);
    EXPECT_EQ(v.ok("list_notes", {{"folder", "Inbox"}})[0]["preview"], std::string(160, 'y'));
}

TEST(FlatNotes, ReadsOnlyNotesInsideTheVault) {
    VaultFixture v;
    auto note = v.note("Inbox/a.md", "text");
    EXPECT_EQ(v.ok("read_note", {{"path", note.string()}}), "text");
    v.note("../secret.md", "secret");
    v.note("../Harlum Vault2/a.md", "sibling");
    // The third path starts with the vault root and leaves it only once its ".." parts are
    // resolved, and the sibling folder guards against comparing paths as bare string prefixes. A
    // relative path is refused even though the note exists.
    const std::string refused[] = {"/etc/hosts", (v.root / "../secret.md").string(),
                                   (v.root / "Inbox/../../secret.md").string(), "Inbox/a.md",
                                   (v.home / "Harlum Vault2/a.md").string()};
    for (const auto& p : refused) EXPECT_EQ(v.error("read_note", {{"path", p}}), "only notes inside the vault can be opened here") << p;
    EXPECT_FALSE(v.error("read_note", {{"path", v.root.string()}}).empty());
    EXPECT_FALSE(v.error("read_note", {{"path", (v.root / "Inbox/missing.md").string()}}).empty());
}

TEST(FlatNotes, SaveNoteWritesATimeStampedNote) {
    VaultFixture v;
    // "Work" is not a folder notes are saved to, so the note lands in Inbox. The colon becomes "-"
    // in the file name only; the heading keeps the title as typed, and the body loses its trailing
    // blanks before one newline is added.
    auto path = v.ok("save_note", {{"folder", "Work"}, {"title", "Q3: plan"}, {"body", "text  \n\n"}}).get<std::string>();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(path, m, std::regex(R"((.*)/Inbox/(\d{4}-\d\d-\d\d \d\d\.\d\d) Q3- plan\.md)"))) << path;
    EXPECT_EQ(read_text(path), "# Q3: plan\n\ntext\n");
    // A blank title leaves just the time stamp as the name, without a trailing space.
    auto daily = v.ok("save_note", {{"folder", "Daily"}, {"title", " "}, {"body", "x"}}).get<std::string>();
    EXPECT_TRUE(std::regex_match(daily, std::regex(R"(.*/Daily/\d{4}-\d\d-\d\d \d\d\.\d\d\.md)"))) << daily;
    EXPECT_EQ(read_text(daily), "# \n\nx\n");
    auto lower = v.ok("save_note", {{"folder", "inbox"}, {"title", "?!"}, {"body", ""}}).get<std::string>();
    EXPECT_NE(lower.find("/Inbox/"), std::string::npos);
    EXPECT_TRUE(lower.ends_with(" --.md")) << lower;
}

TEST(FlatNotes, SaveNoteTwiceInOneMinuteKeepsBoth) {
    VaultFixture v;
    std::vector<std::string> paths;
    for (const char* body : {"first", "second", "third"})
        paths.push_back(v.ok("save_note", {{"folder", "Inbox"}, {"title", "Same"}, {"body", body}}).get<std::string>());
    // The clock may move to the next minute between saves, so distinct paths are all that can be
    // required in every run.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 3u);
    EXPECT_EQ(read_text(paths[0]), "# Same\n\nfirst\n");
    EXPECT_EQ(read_text(paths[2]), "# Same\n\nthird\n");
    // Within one minute the later ones are numbered like new notes.
    if (paths[0].substr(0, paths[0].size() - 3) + " 2.md" == paths[1]) { EXPECT_TRUE(paths[2].ends_with(" Same 3.md")); }
}

TEST(FlatNotes, CreateFolder) {
    VaultFixture v;
    // The name is trimmed and its slash replaced, so " a/b " makes one folder, not two levels. The
    // answer is the path relative to the vault.
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", " a/b "}}), "a-b");
    EXPECT_TRUE(fs::is_directory(v.root / "a-b"));
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "Inbox"}, {"name", "Sub"}}), "Inbox/Sub");
    // Creating a folder again succeeds with the same answer, an empty name stands for the parent
    // itself, and missing parents are created on the way.
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "Inbox"}, {"name", "Sub"}}), "Inbox/Sub");
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "Inbox"}, {"name", ""}}), "Inbox");
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "New/Deep"}, {"name", "x"}}), "New/Deep/x");
    EXPECT_EQ(v.error("notes_create_folder", {{"parent", "../x"}, {"name", "y"}}), "path escapes the vault");
    // A name of dots, two as much as one or three.
    EXPECT_EQ(v.error("notes_create_folder", {{"parent", ""}, {"name", " .. "}}),
              "A folder cannot be called \"..\": its name needs more than dots.");
}

TEST(FlatNotes, SaveTextFile) {
    VaultFixture v;
    auto target = v.home / "out.txt";
    EXPECT_EQ(v.ok("save_text_file", {{"path", target.string()}, {"content", "héllo"}}), Json(nullptr));
    EXPECT_EQ(read_text(target), "héllo");
    v.ok("save_text_file", {{"path", target.string()}, {"content", "again"}});
    EXPECT_EQ(read_text(target), "again");
    // The parent folder is not created here, unlike in notes_create_folder.
    EXPECT_FALSE(v.error("save_text_file", {{"path", (v.home / "missing/out.txt").string()}, {"content", "x"}}).empty());
}
