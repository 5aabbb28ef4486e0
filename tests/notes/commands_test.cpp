/*
 * Runs the note commands by name on a temporary vault and checks both their answers and the files
 * they leave. A test seeds notes, calls commands through ok or error, and reads the files back.
 * The pins are kept as a list of paths apart from the notes, so renaming, moving and trashing must
 * update it in step. The later tests put special files, oversized notes and a full disk in the
 * way, where a refused command must leave the folder as it was.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <iostream>
#include <regex>

#include "app/tray.hpp"
#include "notes/notes.hpp"
#include "notes/pins.hpp"
#include "support/locales.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

// Sorted because directory order is not fixed. Hidden files are listed too, which lets the tests
// see temporary files left behind; a folder that does not exist gives an empty list.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "w ";
    return s;
}

}  // namespace

TEST(NoteCommands, TreeOfAFreshVault) {
    VaultFixture v;
    // The vault's own folder .harlum must not show up in the tree.
    v.note(".harlum/meta.json", "{}");
    auto tree = v.ok("notes_tree");
    // Comparing the dumped text also fixes the order of the keys and of the folders.
    EXPECT_EQ(tree.dump(),
              R"({"name":"Vault","rel":"","count":0,"children":[)"
              R"({"name":"Attachments","rel":"Attachments","count":0,"children":[]},)"
              R"({"name":"Daily","rel":"Daily","count":0,"children":[]},)"
              R"({"name":"Inbox","rel":"Inbox","count":0,"children":[]},)"
              R"({"name":"Meetings","rel":"Meetings","count":0,"children":[]},)"
              R"({"name":"Templates","rel":"Templates","count":0,"children":[]}]})");
}

TEST(NoteCommands, TreeCountsNotesBelowAndStopsAtLinkCycles) {
    VaultFixture v;
    v.note("Inbox/a.md", "");
    v.note("Inbox/Sub/b.md", "");
    v.note("Inbox/Sub/c.txt", "");
    v.note("top.md", "");
    // Without this link the count is 3: a.md, b.md and top.md, as c.txt is no note. Each pass
    // through the loop finds a.md and b.md again, so a count above 4 shows that the link is
    // followed and one below 20 that the walk ends.
    fs::create_directory_symlink(v.root / "Inbox", v.root / "Inbox/Sub/loop");
    auto tree = v.ok("notes_tree");
    // Folders come in alphabetical order: Attachments, Daily, then Inbox.
    const auto& inbox = tree["children"][2];
    EXPECT_EQ(inbox["rel"], "Inbox");
    EXPECT_EQ(inbox["children"][0]["rel"], "Inbox/Sub");
    EXPECT_EQ(inbox["children"][0]["children"][0]["rel"], "Inbox/Sub/loop");
    // The cycle is followed only down to the listing's depth limit.
    EXPECT_GT(tree["count"].get<int>(), 4);
    EXPECT_LT(tree["count"].get<int>(), 20);
}

TEST(NoteCommands, ReadGivesSummaryBodyFrontMatterAndReadingTime) {
    VaultFixture v;
    v.note("Inbox/n.md", "---\ntitle: T\ncount: 3\n---\nhello world");
    auto note = v.ok("notes_read", {{"rel", "Inbox/n.md"}});
    std::vector<std::string> keys;
    for (const auto& [k, val] : note.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"rel", "path", "title", "folder", "modified", "created", "words", "preview",
                                              "tags", "pinned", "body", "frontmatter", "read_minutes"}));
    EXPECT_EQ(note["body"], "hello world");
    // The front matter comes back with its keys sorted, not in the order of the file, and its
    // number as a double.
    EXPECT_EQ(note["frontmatter"].dump(), R"({"count":3.0,"title":"T"})");

    // Reading time is the word count divided by 220, rounded up and at least 1: 220 words take one
    // minute and 221 take two.
    const std::pair<int, int> minutes[] = {{0, 1}, {220, 1}, {221, 2}, {440, 2}, {441, 3}};
    for (auto [n, expect] : minutes) {
        v.note("Inbox/w.md", words(n));
        EXPECT_EQ(v.ok("notes_read", {{"rel", "Inbox/w.md"}})["read_minutes"], expect) << n;
    }
    EXPECT_FALSE(v.error("notes_read", {{"rel", "Inbox/missing.md"}}).empty());
    EXPECT_EQ(v.error("notes_read", {{"rel", "/etc/hosts"}}), "path escapes the vault");
}

TEST(NoteCommands, WriteRendersOrKeepsTheFrontMatter) {
    VaultFixture v;
    v.note("Inbox/p.md", "old");
    // A given front matter replaces the whole block. Its keys are written in sorted order and the
    // list in brackets on one line; the body follows without an added newline.
    v.ok("notes_write", {{"rel", "Inbox/p.md"},
                         {"body", "Body"},
                         {"frontmatter", {{"title", "Plan"}, {"tags", {"a", "b"}}, {"n", 2}}}});
    EXPECT_EQ(v.text("Inbox/p.md"), "---\nn: 2\ntags: [a, b]\ntitle: Plan\n---\nBody");
    // An empty object removes the block, whereas a missing or null front matter, tested below,
    // keeps it.
    v.ok("notes_write", {{"rel", "Inbox/p.md"}, {"body", "Only"}, {"frontmatter", Json::object()}});
    EXPECT_EQ(v.text("Inbox/p.md"), "Only");

    // Without a front matter the block stays exactly as written, lines the grammar drops included.
    const std::string block = "---\ncount: 3\naliases:\n  - one\n# a comment\n---\n";
    v.note("Inbox/k.md", block + "old body");
    v.ok("notes_write", {{"rel", "Inbox/k.md"}, {"body", "new body"}});
    EXPECT_EQ(v.text("Inbox/k.md"), block + "new body");
    v.ok("notes_write", {{"rel", "Inbox/k.md"}, {"body", "again"}, {"frontmatter", nullptr}});
    EXPECT_EQ(v.text("Inbox/k.md"), block + "again");

    v.ok("notes_write", {{"rel", "Inbox/new.md"}, {"body", "fresh"}});
    EXPECT_EQ(v.text("Inbox/new.md"), "fresh");
    // Exactly the three notes remain, so the saves left no temporary file in the folder.
    EXPECT_EQ(files_in(v.root / "Inbox"), (std::vector<std::string>{"k.md", "new.md", "p.md"}));

    // A front matter that is not an object is refused, and the message names the argument.
    EXPECT_NE(v.error("notes_write", {{"rel", "Inbox/p.md"}, {"body", "x"}, {"frontmatter", "title: x"}})
                  .find("frontmatter"),
              std::string::npos);
    // Writing creates a new note but not a new folder, unlike notes_move.
    EXPECT_FALSE(v.error("notes_write", {{"rel", "NoFolder/x.md"}, {"body", "x"}}).empty());
    EXPECT_FALSE(fs::exists(v.root / "NoFolder"));
}

TEST(NoteCommands, AppendAddsLines) {
    VaultFixture v;
    struct Case {
        std::optional<std::string> before;
        std::string text;
        std::string after;
    };
    // A newline goes in first unless the note already ends with one. An empty or missing note does
    // not, so its text starts with an empty line. The added text ends with one newline: "x\n" is
    // not given a second, and an empty text adds just the newline.
    const Case cases[] = {
        {"abc", "x", "abc\nx\n"},
        {"abc\n", "x", "abc\nx\n"},
        {std::nullopt, "x", "\nx\n"},
        {"", "x\n", "\nx\n"},
        {"abc\n", "", "abc\n\n"},
    };
    for (const auto& c : cases) {
        // Removes the previous row's note, so that the row without a before really starts from a
        // missing file.
        fs::remove(v.root / "Inbox/a.md");
        if (c.before) v.note("Inbox/a.md", *c.before);
        v.ok("notes_append", {{"rel", "Inbox/a.md"}, {"text", c.text}});
        EXPECT_EQ(v.text("Inbox/a.md"), c.after) << c.before.value_or("(missing)") << " + " << c.text;
    }
}

TEST(NoteCommands, AppendLeavesAnUnreadableNoteAlone) {
    VaultFixture v;
    // The bytes FF and FE never occur in UTF-8, so the note cannot be read as text. If append took
    // that for an empty note, its save would wipe out the content.
    const std::string binary = "keep \xff\xfe this";
    v.note("Inbox/bin.md", binary);
    EXPECT_FALSE(v.error("notes_append", {{"rel", "Inbox/bin.md"}, {"text", "x"}}).empty());
    EXPECT_EQ(v.text("Inbox/bin.md"), binary);
    // A folder named like a note cannot be read either and must give an error.
    fs::create_directories(v.root / "Inbox/folder.md");
    EXPECT_FALSE(v.error("notes_append", {{"rel", "Inbox/folder.md"}, {"text", "x"}}).empty());
}

TEST(NoteCommands, RenameKeepsPinsAndNeverReplaces) {
    VaultFixture v;
    v.note("Inbox/a.md", "A");
    v.note("Inbox/b.md", "B");
    ASSERT_TRUE(save_notes_meta({"Other.md", "Inbox/a.md"}).has_value());
    // The title "b" is taken, so the note becomes "b 2". The pin is changed in place and stays
    // second in the list.
    auto s = v.ok("notes_rename", {{"rel", "Inbox/a.md"}, {"title", "b"}});
    EXPECT_EQ(s["rel"], "Inbox/b 2.md");
    EXPECT_TRUE(s["pinned"].get<bool>());
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Other.md", "Inbox/b 2.md"}));
    EXPECT_EQ(v.text("Inbox/b.md"), "B");
    EXPECT_EQ(v.text("Inbox/b 2.md"), "A");
    // The note's own file counts as taken as well: "b" is itself, "b 2" came from the rename
    // above, so the next free name is "b 3".
    EXPECT_EQ(v.ok("notes_rename", {{"rel", "Inbox/b.md"}, {"title", "b"}})["rel"], "Inbox/b 3.md");
}

TEST(NoteCommands, MovePicksAFreeNameAndCarriesThePin) {
    VaultFixture v;
    v.note("Inbox/a.md", "A");
    v.note("Projects/a.md", "P");
    ASSERT_TRUE(save_notes_meta({"Inbox/a.md"}).has_value());
    auto s = v.ok("notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Projects"}});
    EXPECT_EQ(s["rel"], "Projects/a 2.md");
    EXPECT_TRUE(s["pinned"].get<bool>());
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Projects/a 2.md"}));
    // Unlike a write, a move makes the missing folders on the way.
    EXPECT_EQ(v.ok("notes_move", {{"rel", "Projects/a.md"}, {"folder", "New/Deep"}})["rel"], "New/Deep/a.md");
    // Moving a note to the folder it is already in meets its own name and so adds a number.
    EXPECT_EQ(v.ok("notes_move", {{"rel", "New/Deep/a.md"}, {"folder", "New/Deep"}})["rel"], "New/Deep/a 2.md");
    // For a move, an empty folder means the top of the vault.
    EXPECT_EQ(v.ok("notes_move", {{"rel", "New/Deep/a 2.md"}, {"folder", ""}})["rel"], "a 2.md");
    EXPECT_EQ(v.error("notes_move", {{"rel", "a 2.md"}, {"folder", "../x"}}), "path escapes the vault");
}

TEST(NoteCommands, TheVaultItselfIsNeverRenamedMovedOrTrashed) {
    VaultFixture v;
    v.note("Inbox/a.md", "A");
    // All four spellings lead to the vault's root; "Inbox/./.." does so only once the path is
    // resolved, so comparing with an empty string would not be enough.
    for (std::string rel : {"", ".", "./", "Inbox/./.."}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(v.error("notes_rename", {{"rel", rel}, {"title", "gone"}}).empty());
        EXPECT_FALSE(v.error("notes_move", {{"rel", rel}, {"folder", "Inbox"}}).empty());
        EXPECT_FALSE(v.error("notes_trash", {{"rel", rel}}).empty());
    }
    EXPECT_EQ(v.text("Inbox/a.md"), "A");
}

TEST(NoteCommands, TrashKeepsNotesOfTheSameName) {
    VaultFixture v;
    v.note("Inbox/a.md", "one");
    v.note("Daily/a.md", "two");
    // The pin is listed twice on purpose: trashing must remove both entries and leave the one of
    // the other note alone.
    ASSERT_TRUE(save_notes_meta({"Inbox/a.md", "Daily/x.md", "Inbox/a.md"}).has_value());
    v.ok("notes_trash", {{"rel", "Inbox/a.md"}});
    v.ok("notes_trash", {{"rel", "Daily/a.md"}});
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"Daily/x.md"}));
    // The trash lies inside the vault, yet even a recursive listing must not show what is in it.
    EXPECT_EQ(v.ok("notes_list", {{"folder", ""}, {"recursive", true}}), Json::array());
    auto trashed = files_in(v.root / ".harlum/trash");
    ASSERT_EQ(trashed.size(), 2u);
    std::set<std::string> contents;
    for (const auto& name : trashed) {
        // A name starts with the date and time. Both notes are called a.md, so if they are trashed
        // within the same second the second one gets " 2"; otherwise the times differ and no
        // number is needed. Either outcome passes.
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6} a( 2)?\.md)"))) << name;
        contents.insert(read_text(v.root / ".harlum/trash" / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"one", "two"}));
    EXPECT_FALSE(v.error("notes_trash", {{"rel", "Inbox/a.md"}}).empty());
}

TEST(NoteCommands, TogglePin) {
    VaultFixture v;
    ASSERT_TRUE(save_notes_meta({"a.md", "b.md"}).has_value());
    // Toggling twice gives back the list as it was.
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "c.md"}}), true);
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "c.md"}}), false);
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"a.md", "b.md"}));
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "b.md"}}), false);
    // A new pin goes to the front: b.md was last, and after being unpinned and pinned again it
    // comes before a.md.
    EXPECT_EQ(v.ok("notes_toggle_pin", {{"rel", "b.md"}}), true);
    EXPECT_EQ(load_notes_meta(), (std::vector<std::string>{"b.md", "a.md"}));
}

TEST(NoteCommands, DailyNoteIsWrittenOnce) {
    VaultFixture v;
    auto s = v.ok("notes_daily");
    auto rel = s["rel"].get<std::string>();
    EXPECT_TRUE(std::regex_match(rel, std::regex(R"(Daily/\d{4}-\d\d-\d\d\.md)"))) << rel;
    auto content = v.text(rel);
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(# [A-Z][a-z]+day, [1-9]\d? [A-Z][a-z]+ \d{4}\n\n)"))) << content;
    // The title is the heading without "# " in front and the two newlines at the end, four
    // characters in all.
    EXPECT_EQ(s["title"], content.substr(2, content.size() - 4));
    // The new note ends with a newline, so the text is added without another in front. The second
    // notes_daily must find this note and leave it, or the added line would be lost.
    v.ok("notes_append", {{"rel", rel}, {"text", "later"}});
    v.ok("notes_daily");
    EXPECT_EQ(v.text(rel), content + "later\n");
}

TEST(NoteCommands, DailyNoteHeadingIsEnglishUnderDesktopLocales) {
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        VaultFixture v;
        auto rel = v.ok("notes_daily")["rel"].get<std::string>();
        EXPECT_EQ(rel, "Daily/" + c_locale_now("%Y-%m-%d") + ".md");
        // Names of days and months from strftime follow the locale, so the expected heading is
        // made in the C locale. The form %-d gives the day without a leading zero, as in "5 May".
        EXPECT_EQ(v.text(rel), "# " + c_locale_now("%A, %-d %B %Y") + "\n\n");
    }
}

TEST(NoteCommands, WritesKeepTheNotesModeAndItsLink) {
    VaultFixture v;
    auto secret = v.note("Inbox/secret.md", "a");
    // A save puts a new file in the note's place, and that file would get default permissions
    // unless the old mode is carried over.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    v.ok("notes_write", {{"rel", "Inbox/secret.md"}, {"body", "b"}});
    EXPECT_EQ(v.text("Inbox/secret.md"), "b");
    struct stat st{};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600) << "a private note became readable by others";

    // A note linked from another folder of the vault is changed where it lies (one linked from
    // outside the vault is refused: HostileVault).
    auto target = v.note("Meetings/linked.md", "one");
    fs::create_symlink(target, v.root / "Inbox/linked.md");
    // Renaming a new file onto the link would replace the link and leave the target unchanged, so
    // the save has to follow it first. The append then adds a newline after "two" before its own
    // line.
    v.ok("notes_write", {{"rel", "Inbox/linked.md"}, {"body", "two"}});
    v.ok("notes_append", {{"rel", "Inbox/linked.md"}, {"text", "three"}});
    EXPECT_TRUE(fs::is_symlink(v.root / "Inbox/linked.md"));
    EXPECT_EQ(read_text(target), "two\nthree\n");
}

TEST(NoteCommands, TheCommandAndTheMenuItemCreateTheVaultAndOpenIt) {
    TempHome home;
    TempDir bin;
    // A stand-in for the desktop's opener that notes what it was asked to open.
    write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // The folder with the script comes first in PATH, so it is found before a real xdg-open; the
    // system folders stay because the script itself needs dirname.
    home.env().set("PATH", bin.path().string() + ":/usr/bin:/bin");
    TestApp t;
    fs::path root = *vault_root();
    ASSERT_TRUE(t.call("open_vault"));
    EXPECT_TRUE(fs::is_directory(root / "Inbox"));
    // With the vault gone again, the menu item has to create it by itself and cannot profit from
    // the command before it.
    fs::remove_all(root);
    handle_tray_menu(t.app(), "vault");
    EXPECT_TRUE(fs::is_directory(root / "Templates"));
    // One line for the command and one for the menu item: each opened the vault once.
    EXPECT_EQ(read_text(bin / "opened"), root.string() + "\n" + root.string() + "\n");
}

// A save renames a new file over its target: onto a FIFO or a device node (or a link to one)
// that would put a regular file where the node was. Such a target is refused and stays.
TEST(NoteCommands, SavesRefuseWhatIsNotARegularFile) {
    VaultFixture v;
    auto dir = v.root / "Inbox";
    struct Node {
        const char* name;
        mode_t type;
    };
    // The link is listed as a FIFO because stat follows it to fifo.md.
    std::vector<Node> nodes = {{"fifo.md", S_IFIFO}, {"link.md", S_IFIFO}};
    ASSERT_EQ(::mkfifo((dir / "fifo.md").c_str(), 0600), 0);
    fs::create_symlink("fifo.md", dir / "link.md");
    // Only root can make a device node; the node is the one /dev/null is.
    if (::mknod((dir / "device.md").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) nodes.push_back({"device.md", S_IFCHR});
    else std::cout << "[ SKIPPED  ] the device node row needs root\n";
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.name);
        auto path = (dir / node.name).string();
        // The first two rows write a note with and without a new front matter; the second has to
        // look at the old note for its block, and reading from a FIFO could wait forever. The last
        // two save to a path given in full, outside the notes commands.
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"notes_write", {{"rel", std::string("Inbox/") + node.name}, {"body", "x"}, {"frontmatter", {{"a", 1}}}}},
                 {"notes_write", {{"rel", std::string("Inbox/") + node.name}, {"body", "x"}}},
                 {"save_text_file", {{"path", path}, {"content", "x"}}},
                 {"save_docx", {{"path", path}, {"markdown", "x"}}}}) {
            SCOPED_TRACE(command);
            EXPECT_TRUE(v.error(command, args).ends_with("it is not a regular file"));
            // Asked again after each command, to show that the node is still there and was not
            // replaced by a regular file.
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, node.type);
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
    // As many entries as nodes: the refused saves left nothing beside them.
    EXPECT_EQ(files_in(dir).size(), nodes.size()) << "a temporary file was left";
}

// A note too large to be read back is refused by every command that writes one, with the kind
// too_large and before anything is written: no folder made, no file named, no note changed.
TEST(NoteCommands, ANoteTooLargeToReadBackIsRefusedBeforeAnythingIsWritten) {
    VaultFixture v;
    v.note("Inbox/kept.md", "# Kept\n");
    // One byte over the bound, so it is the limit itself that is tested.
    std::string huge(kMaxNoteBytes + 1, 'x');
    const std::string sentence = "the note is too large: a note holds at most 64 MiB";
    // The body goes in last, moved: the rows hold no copy of it.
    const std::pair<std::string, Json> cases[] = {
        {"notes_create", {{"folder", "Projects/New"}, {"title", "big"}}},
        {"save_note", {{"folder", "Inbox"}, {"title", "big"}}},
        {"notes_write", {{"rel", "Inbox/kept.md"}}},
        {"notes_write", {{"rel", "Inbox/new.md"}}},
    };
    // The listing of the vault's top shows whether a refused notes_create still made the folder
    // Projects.
    auto before = files_in(v.root);
    for (const auto& [command, rest] : cases) {
        SCOPED_TRACE(command + " " + rest.dump());
        Json args = rest;
        args["body"] = std::move(huge);
        auto r = v.t.call(command, std::move(args));
        // The string was moved into the arguments and its content can no longer be relied on, so
        // it is filled again for the next row.
        huge.assign(kMaxNoteBytes + 1, 'x');
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(ErrorKind::too_large)) << kind_name(r.error().kind);
        EXPECT_EQ(r.error().message, sentence);
    }
    EXPECT_EQ(files_in(v.root), before);
    EXPECT_EQ(files_in(v.root / "Inbox"), std::vector<std::string>{"kept.md"});
    EXPECT_EQ(v.text("Inbox/kept.md"), "# Kept\n");
    EXPECT_FALSE(fs::exists(v.root / ".harlum/trash"));

    // Just under the bound a note is written, and its summary read back from it.
    huge.resize(kMaxNoteBytes - 16);
    auto made = v.t.call("notes_create", {{"folder", ""}, {"title", "largest"}, {"body", std::move(huge)}});
    ASSERT_TRUE(made) << made.error().message;
    // For a new note an empty folder means the Inbox, not the top of the vault as it does for a
    // move.
    EXPECT_EQ((*made)["rel"], "Inbox/largest.md");
    EXPECT_EQ(fs::file_size(v.root / "Inbox/largest.md"), kMaxNoteBytes - 16);
}

// On a nearly full disk every writer of the vault, and a text saved where the user chose, either
// writes its file whole or answers that the disk is full, naming the folder; nothing half written
// and no hidden file is left, and the note that was there keeps its text.
TEST(NoteCommands, AFullDiskTakesAWholeFileOrNothing) {
    VaultFixture v;
    // Mounting needs root, so other users skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs superuser rights";
    auto out = v.home / "out";
    fs::create_directories(out);
    for (const auto& at : {v.root, out})
        if (::mount("harlum-test", at.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs here: " << strerror(errno);
    // Unmounts when the test ends, also when an assertion leaves it early. Declared after the
    // fixture, it is destroyed first, so the mounts are gone before the fixture's own cleanup.
    // MNT_DETACH lets go of the mount even if a file on it is still open.
    struct Unmount {
        std::vector<fs::path> at;
        ~Unmount() {
            for (const auto& p : at) ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount{{v.root, out}};
    // The new, empty tmpfs hides the folders the fixture had made, so the vault is set up again on
    // it.
    ASSERT_TRUE(ensure_vault());
    v.note("Inbox/kept.md", "# Kept\n");
    // Lies outside both small disks, so placing it as an attachment means copying 90,000 bytes
    // onto the full one.
    auto finished = v.home / "speech.wav";
    write_text(finished, std::string(90'000, 'w'));
    // About 40 KiB left on each.
    for (const auto& at : {v.root, out}) {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(at.c_str(), &st), 0);
        // Fills what is free except for 40 KiB: with 262,144 bytes available the filler would take
        // 221,184 and leave 40,960. The 90,000 byte texts cannot fit, while the small ones below
        // can.
        write_text(at / ".filler", std::string(st.f_bavail * st.f_frsize - (40u << 10), 'f'));
    }
    std::string big(90'000, 'a');
    auto full = [](const fs::path& folder) { return "the disk holding " + folder.string() + " is full"; };
    struct Case {
        std::string command;
        Json args;
        fs::path folder;
    };
    const Case cases[] = {
        {"notes_create", {{"folder", ""}, {"title", "big"}, {"body", big}}, v.root / "Inbox"},
        {"save_note", {{"folder", "Inbox"}, {"title", "big"}, {"body", big}}, v.root / "Inbox"},
        {"notes_write", {{"rel", "Inbox/kept.md"}, {"body", big}}, v.root / "Inbox"},
        {"save_text_file", {{"path", (out / "transcript.txt").string()}, {"content", big}}, out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = v.t.call(c.command, c.args);
        ASSERT_FALSE(r);
        // The folder named is the one the file would go to, not the vault or the mount; an empty
        // folder for notes_create again stands for the Inbox.
        EXPECT_EQ(r.error().message, full(c.folder));
        EXPECT_EQ(r.error().missing, "disk_space");
    }
    auto placed = place_attachment("speech", "wav", finished);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message, full(v.root / "Attachments"));
    EXPECT_EQ(placed.error().missing, "disk_space");

    // What fits is written whole.
    ASSERT_TRUE(v.t.call("notes_create", {{"folder", ""}, {"title", "small"}, {"body", "small"}}));
    // The same attachment call now has a short file. It succeeds only if the failed copies before
    // it gave back the space they had used.
    write_text(finished, "RIFF small");
    auto small = place_attachment("speech", "wav", finished);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(read_text(*small), "RIFF small");

    EXPECT_EQ(files_in(v.root / "Inbox"), (std::vector<std::string>{"kept.md", "small.md"}));
    EXPECT_EQ(v.text("Inbox/kept.md"), "# Kept\n");
    EXPECT_EQ(files_in(v.root / "Attachments"), std::vector<std::string>{small->filename().string()});
    // The refused transcript left nothing here, not even a hidden part of it; the filler is the
    // test's own.
    EXPECT_EQ(files_in(out), std::vector<std::string>{".filler"});
}
