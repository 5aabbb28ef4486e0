/*
 * Checks how notes in a vault are listed, created, renamed and moved, mostly by calling the notes
 * commands through a vault fixture and comparing their JSON replies with what is on disk. Each
 * test builds its own vault, fills it with files of known times and text, and then reads back
 * either the reply or the files. A few tests call the walk and the naming functions directly, so
 * that a command's result can be held against the function's own. Within a test the calls build on
 * each other: numbered names such as "Plan 2.md" depend on what was made before them.
 */
#include <gtest/gtest.h>
#include <set>

#include "base/text.hpp"
#include "notes/listing.hpp"
#include "notes/note_names.hpp"
#include "notes/pins.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

// Sorts by bytes, so expected lists must put capitals first: "Inbox/top.md" comes before
// "a/b/c/d/e/f/six.md". Use it where only membership matters, since it hides the order of the
// reply.
std::vector<std::string> rels(const Json& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n["rel"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the order of the reply, for tests where that order is the point.
std::vector<std::string> ordered_rels(const Json& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n["rel"].get<std::string>());
    return out;
}

}  // namespace

TEST(Listing, PinnedFirstThenNewestFirst) {
    VaultFixture v;
    v.note("Inbox/a.md", "a", 100);
    v.note("Inbox/b.md", "b", 300);
    v.note("Daily/c.md", "c", 200);
    v.note("Inbox/d.md", "d", 50);
    // The pins are saved with d before b, yet b (300) is expected ahead of d (50): pinned notes
    // are ordered by time among themselves, not by their place in the saved list. The unpinned c
    // (200) and a (100) follow, although both are newer than d.
    ASSERT_TRUE(save_notes_meta({"Inbox/d.md", "Inbox/b.md"}).has_value());
    auto list = v.ok("notes_list", {{"folder", ""}, {"recursive", false}});
    EXPECT_EQ(ordered_rels(list), (std::vector<std::string>{"Inbox/b.md", "Inbox/d.md", "Daily/c.md", "Inbox/a.md"}));
    EXPECT_TRUE(list[0]["pinned"].get<bool>());
    EXPECT_EQ(list[0]["modified"], 300);
}

// All 150 notes share one time, so sorting by time must leave ties as they were. An unstable sort
// can keep a short list in order by luck, which is much less likely with this many. The expected
// order comes from the walk itself, so nothing is assumed about how "10.md" and "2.md" compare.
TEST(Listing, EqualTimesKeepTheWalkOrder) {
    VaultFixture v;
    for (int i = 0; i < 150; ++i) v.note("Inbox/" + std::to_string(i) + ".md", "x", 1000);
    std::vector<fs::path> walk;
    collect_note_files(v.root, walk);
    auto list = v.ok("notes_list", {{"folder", ""}, {"recursive", true}});
    ASSERT_EQ(list.size(), walk.size());
    for (size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(list[i]["rel"], vault_relative_path(walk[i]));
}

TEST(Listing, WhichFilesCount) {
    VaultFixture v;
    v.note("Inbox/top.md", "x");
    v.note("Inbox/Sub/x.md", "x");
    v.note("Inbox/Readme.MD", "x");
    v.note("Inbox/a.markdown", "x");
    v.note("Inbox/.hidden.md", "x");
    v.note(".harlum/trash/t.md", "x");
    v.note(".private/p.md", "x");
    // Six folders deep is the last level that is read; the note one folder further down must be
    // missing from every list below.
    v.note("a/b/c/d/e/f/six.md", "x");
    v.note("a/b/c/d/e/f/g/seven.md", "x");
    // The byte 0xFF never occurs in UTF-8. The name is a normal one, so it is the content alone
    // that keeps this note out of the lists.
    v.note("Inbox/bad.md", "\xff");

    EXPECT_EQ(rels(v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}})),
              (std::vector<std::string>{"Inbox/top.md"}));
    EXPECT_EQ(rels(v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", true}})),
              (std::vector<std::string>{"Inbox/Sub/x.md", "Inbox/top.md"}));
    // An empty folder means the whole vault, and then recursive=false does not limit the depth:
    // notes in subfolders are still expected, unlike for "Inbox" above.
    EXPECT_EQ(rels(v.ok("notes_list", {{"folder", ""}, {"recursive", false}})),
              (std::vector<std::string>{"Inbox/Sub/x.md", "Inbox/top.md", "a/b/c/d/e/f/six.md"}));
    // A folder that does not exist is an empty list, not an error. A path leaving the vault and a
    // missing argument are errors, and the latter must name the argument.
    EXPECT_EQ(v.ok("notes_list", {{"folder", "Nope"}, {"recursive", false}}), Json::array());
    EXPECT_EQ(v.error("notes_list", {{"folder", "../x"}, {"recursive", true}}), "path escapes the vault");
    EXPECT_NE(v.error("notes_list", {{"folder", "Inbox"}}).find("recursive"), std::string::npos);
}

TEST(Listing, WalkIsDepthFirstAndSurvivesLinkCycles) {
    VaultFixture v;
    v.note("Inbox/x.md", "x");
    // The link points at the folder that holds it, so each pass through it reaches x.md again one
    // level deeper. Inbox itself and five times loop make the six levels.
    fs::create_directory_symlink(v.root / "Inbox", v.root / "Inbox/loop");
    std::vector<fs::path> found;
    collect_note_files(v.root, found);
    // Inbox/x.md, then Inbox/loop/x.md, Inbox/loop/loop/x.md, ... down to six levels.
    EXPECT_EQ(found.size(), 6u);
}

TEST(Listing, CreateNoteNamesAndContent) {
    VaultFixture v;
    // An empty folder means Inbox. In the file name ":" and "/" each become "-", while the title
    // keeps them, and an empty body is replaced by a heading with the title.
    auto first = v.ok("notes_create", {{"folder", ""}, {"title", "Meeting: 3/4"}, {"body", ""}});
    EXPECT_EQ(first["rel"], "Inbox/Meeting- 3-4.md");
    EXPECT_EQ(first["title"], "Meeting: 3/4");
    EXPECT_EQ(v.text("Inbox/Meeting- 3-4.md"), "# Meeting: 3/4\n\n");
    // Numbering starts at 2 for the second note of a name and goes on from there.
    EXPECT_EQ(v.ok("notes_create", {{"folder", ""}, {"title", "Meeting: 3/4"}, {"body", " \n"}})["rel"],
              "Inbox/Meeting- 3-4 2.md");
    EXPECT_EQ(v.ok("notes_create", {{"folder", ""}, {"title", "Meeting: 3/4"}, {"body", ""}})["rel"],
              "Inbox/Meeting- 3-4 3.md");

    // Missing folders are made on the way, and a body that has text is written as given, with no
    // heading added.
    auto nested = v.ok("notes_create", {{"folder", "Projects/New"}, {"title", "x"}, {"body", "body"}});
    EXPECT_EQ(nested["rel"], "Projects/New/x.md");
    EXPECT_EQ(v.text("Projects/New/x.md"), "body");

    auto blank = v.ok("notes_create", {{"folder", "Inbox"}, {"title", "  "}, {"body", ""}});
    EXPECT_EQ(blank["rel"], "Inbox/Untitled.md");
    EXPECT_EQ(v.text("Inbox/Untitled.md"), "# Untitled\n\n");

    std::string long_title(100, 'L');
    EXPECT_EQ(v.ok("notes_create", {{"folder", ""}, {"title", long_title}, {"body", "b"}})["rel"],
              "Inbox/" + std::string(80, 'L') + ".md");
    EXPECT_EQ(v.error("notes_create", {{"folder", "../out"}, {"title", "x"}, {"body", ""}}), "path escapes the vault");
}

TEST(Listing, CreateNoteNeverWritesThroughAnExistingName) {
    VaultFixture v;
    // A dangling link counts as free when names are checked, but the file is created exclusively.
    auto outside = v.home / "outside.md";
    // Making a link does not make its parent folder, so this relies on the fixture's vault already
    // having an Inbox.
    fs::create_symlink(outside, v.root / "Inbox/Plan.md");
    EXPECT_EQ(unique_note_file_name(v.root / "Inbox", "Plan"), v.root / "Inbox/Plan.md");
    // The free-name check follows the link, finds no target and offers "Plan.md". Exclusive
    // creation then fails on the link itself, and the note has to move on to the next number
    // instead of creating outside.md through it.
    auto s = v.ok("notes_create", {{"folder", ""}, {"title", "Plan"}, {"body", "mine"}});
    EXPECT_EQ(s["rel"], "Inbox/Plan 2.md");
    EXPECT_FALSE(fs::exists(outside));
}

TEST(Listing, UniqueNamesSkipFilesAndFolders) {
    VaultFixture v;
    v.note("Inbox/a.md", "x");
    // A folder takes up a name just as a file does, so with "a.md" and "a 2.md" both in use the
    // next free number is 3.
    fs::create_directories(v.root / "Inbox/a 2.md");
    EXPECT_EQ(unique_note_file_name(v.root / "Inbox", " a "), v.root / "Inbox/a 3.md");
    EXPECT_EQ(unique_note_file_name(v.root / "Inbox", "<why?> \"x\"|y\\z*"), v.root / "Inbox/-why-- -x--y-z-.md");
}

// A name that starts with "." is hidden and never listed: the dots are left out of the file's
// name, while the title stays as typed.
TEST(Listing, LeadingDotsNeverHideANote) {
    VaultFixture v;
    struct Case {
        const char* title;
        const char* rel;
    };
    // The order of the cases matters: "." and ".." both lose everything and fall back to Untitled,
    // so the second one gets the number 2. " . hidden" needs trimming again once its dot is gone,
    // or the file name would start with a space.
    const Case cases[] = {{".bashrc", "Inbox/bashrc.md"}, {".", "Inbox/Untitled.md"}, {"..", "Inbox/Untitled 2.md"},
                          {" . hidden", "Inbox/hidden.md"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto made = v.ok("notes_create", {{"folder", ""}, {"title", c.title}, {"body", ""}});
        EXPECT_EQ(made["rel"], c.rel);
        EXPECT_EQ(v.text(c.rel), "# " + std::string(text::trim(c.title)) + "\n\n");
    }
    // As many notes listed as were made shows that none of them ended up hidden.
    EXPECT_EQ(v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}}).size(), std::size(cases));

    // Renaming and moving follow the same rule as creating. The move strips the dot from a file
    // that already had one, and its title still comes from the heading.
    auto renamed = v.ok("notes_rename", {{"rel", "Inbox/bashrc.md"}, {"title", ".profile"}});
    EXPECT_EQ(renamed["rel"], "Inbox/profile.md");
    v.note("Inbox/.secret.md", "# Secret\n");  // made outside the program
    auto moved = v.ok("notes_move", {{"rel", "Inbox/.secret.md"}, {"folder", "Daily"}});
    EXPECT_EQ(moved["rel"], "Daily/secret.md");
    EXPECT_EQ(moved["title"], "Secret");
}

// A folder whose name starts with "." is hidden: its notes would appear in no listing or search.
// Folders made, created into and moved into lose their leading dots; a name of dots alone is refused.
TEST(Listing, LeadingDotsNeverHideAFolder) {
    VaultFixture v;
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", ".drafts"}}), "drafts");
    auto made = v.ok("notes_create", {{"folder", ".hidden"}, {"title", "a"}, {"body", "findme a"}});
    EXPECT_EQ(made["rel"], "hidden/a.md");
    v.note("Inbox/b.md", "findme b");
    auto moved = v.ok("notes_move", {{"rel", "Inbox/b.md"}, {"folder", "Projects/.secret"}});
    EXPECT_EQ(moved["rel"], "Projects/secret/b.md");
    // Both notes were sent to folders with dotted names, so finding the two of them shows that
    // search reaches the folders really made.
    EXPECT_EQ(v.ok("notes_search", {{"query", "findme"}}).size(), 2u);
    std::set<std::string> folders;
    auto tree = v.ok("notes_tree");
    for (const auto& child : tree["children"]) folders.insert(child["name"]);
    for (const char* name : {"drafts", "hidden", "Projects"}) EXPECT_TRUE(folders.contains(name)) << name;

    struct Case {
        const char* command;
        Json args;
    };
    // Dots alone are refused as a whole name, with spaces around them, and as one part of a longer
    // path. Two dots leading out are another case: "../out" is answered with "path escapes the
    // vault" in the create test above.
    const Case refused[] = {
        {"notes_create_folder", {{"parent", ""}, {"name", "..."}}},
        {"notes_create_folder", {{"parent", "Inbox"}, {"name", " . "}}},
        {"notes_create", {{"folder", "Inbox/..."}, {"title", "x"}, {"body", ""}}},
        {"notes_move", {{"rel", "hidden/a.md"}, {"folder", "."}}},
    };
    for (const auto& c : refused) {
        auto r = v.t.call(c.command, c.args);
        // Stops here on an unexpected success, because the next line reads the error, which only a
        // failed call has.
        ASSERT_FALSE(r) << c.command << " " << c.args.dump();
        EXPECT_TRUE(r.error().is(ErrorKind::invalid_input)) << r.error().message;
    }
    EXPECT_TRUE(fs::exists(v.root / "hidden/a.md"));

    // The refusal names the part that is only dots, within the path the user gave.
    const std::pair<Json, std::string> worded[] = {
        {{{"folder", "./.c"}, {"title", "x"}, {"body", ""}}, "A folder cannot be called \"./.c\": its part \".\" needs more than dots."},
        {{{"folder", "Inbox/..."}, {"title", "x"}, {"body", ""}},
         "A folder cannot be called \"Inbox/...\": its part \"...\" needs more than dots."},
        {{{"folder", "..."}, {"title", "x"}, {"body", ""}}, "A folder cannot be called \"...\": its name needs more than dots."},
    };
    // In "./.c" the leading "." is not skipped as the current folder; it is the part refused,
    // while ".c" alone would become "c". A path of one part is told "its name" instead of quoting
    // the part.
    for (const auto& [args, message] : worded) EXPECT_EQ(v.error("notes_create", args), message);
}

// Names are cut by characters, and then to what a file name can hold: a title of 80 emoji (320
// bytes) still makes a note.
TEST(Listing, ATitleOfEightyEmojiMakesANote) {
    VaultFixture v;
    std::string emoji;
    // Each emoji is four bytes, so 80 of them are within the 80 characters a name may have but
    // exceed the 255 bytes common file systems allow.
    for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
    auto made = v.ok("notes_create", {{"folder", ""}, {"title", emoji}, {"body", ""}});
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["title"], emoji);
    auto listed = v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}});
    ASSERT_EQ(listed.size(), 1u);
    // The file name cannot hold all 320 bytes, so the full title has to come from the heading in
    // the note.
    EXPECT_EQ(listed[0]["title"], emoji);
    auto renamed = v.ok("notes_rename", {{"rel", made["rel"]}, {"title", emoji + "!"}});
    EXPECT_TRUE(fs::exists(renamed["path"].get<std::string>()));
    auto folder = v.ok("notes_create_folder", {{"parent", ""}, {"name", emoji + emoji}});
    // 160 emoji are 640 bytes; the byte limit leaves 200 / 4 = 50 whole ones.
    EXPECT_EQ(folder, emoji.substr(0, 200)) << "cut to 200 bytes, between two characters";
    // Uses the rel and folder returned by the earlier calls, since the names on disk are shorter
    // than the titles asked for.
    auto moved = v.ok("notes_move", {{"rel", renamed["rel"]}, {"folder", folder}});
    EXPECT_TRUE(fs::exists(moved["path"].get<std::string>()));
}
