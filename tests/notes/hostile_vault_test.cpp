// Notes against a vault laid out to mislead them: links to folders elsewhere, FIFOs and devices
// named like notes, folders where a note is expected, control characters in titles, and many
// writers of one file at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <thread>

#include "app/dispatch.hpp"
#include "base/dates.hpp"
#include "app/request.hpp"
#include "base/text.hpp"
#include "notes/front_matter.hpp"
#include "notes/note_file.hpp"
#include "notes/note_names.hpp"
#include "speech/dictation.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::notes;
using namespace harlum::test;

namespace {

size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t n = 0, at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) ++n, at += prefix.size();
    return n;
}

}  // namespace

TEST(HostileVault, LinksToFoldersElsewhereAreNeverWrittenThrough) {
    VaultFixture v;
    auto outside = v.home / "outside";
    write_text(outside / "passwd", "root:x:0:0\n");
    write_text(outside / "note.md", "kept\n");
    fs::create_directory_symlink(outside, v.root / "Inbox/etc");
    v.note("Inbox/a.md", "a\n");
    auto before = snapshot(outside);

    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"notes_write", {{"rel", "Inbox/etc/new.md"}, {"body", "x"}}},
        {"notes_write", {{"rel", "Inbox/etc/passwd"}, {"body", "x"}}},
        {"notes_append", {{"rel", "Inbox/etc/passwd"}, {"text", "x"}}},
        {"notes_rename", {{"rel", "Inbox/etc/note.md"}, {"title", "moved"}}},
        {"notes_move", {{"rel", "Inbox/etc/note.md"}, {"folder", "Inbox"}}},
        {"notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Inbox/etc"}}},
        {"notes_move", {{"rel", "Inbox/a.md"}, {"folder", "Inbox/etc/deeper"}}},
        {"notes_trash", {{"rel", "Inbox/etc/note.md"}}},
        {"notes_create", {{"folder", "Inbox/etc"}, {"title", "t"}, {"body", ""}}},
        {"notes_create_folder", {{"parent", "Inbox/etc"}, {"name", "sub"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(v.error(c.command, c.args), kEscapesVault) << c.command << " " << c.args.dump();

    EXPECT_EQ(snapshot(outside), before) << "something outside the vault changed";
    EXPECT_EQ(v.text("Inbox/a.md"), "a\n");
    // Nor is a note read through it: what is read is what could be written.
    EXPECT_EQ(v.error("notes_read", {{"rel", "Inbox/etc/note.md"}}), kEscapesVault);
}

// A note that is a link to a file elsewhere is refused like a linked folder for every write; a
// link to a note in the vault is written through, and links that go round in a circle say so.
TEST(HostileVault, LinksToNotesElsewhereAreNeverWrittenThrough) {
    VaultFixture v;
    auto outside = v.home / "outside";
    write_text(outside / "diary.md", "private\n");
    v.note("Inbox/a.md", "a\n");
    fs::create_symlink(outside / "diary.md", v.root / "Inbox/out.md");
    fs::create_symlink(outside / "new.md", v.root / "Inbox/dangling.md");  // to a file not there yet
    fs::create_symlink("out.md", v.root / "Inbox/chain.md");               // by way of another link
    fs::create_symlink("../Inbox/a.md", v.root / "Meetings/inside.md");
    auto before = snapshot(outside);

    for (std::string rel : {"Inbox/out.md", "Inbox/dangling.md", "Inbox/chain.md"}) {
        const Json cases[][2] = {
            {"notes_append", {{"rel", rel}, {"text", "x"}}},
            {"notes_write", {{"rel", rel}, {"body", "x"}}},
            {"notes_write", {{"rel", rel}, {"body", "x"}, {"frontmatter", {{"tags", {"t"}}}}}},
            {"notes_rename", {{"rel", rel}, {"title", "renamed"}}},
            {"notes_move", {{"rel", rel}, {"folder", "Meetings"}}},
        };
        for (const auto& [command, args] : cases)
            EXPECT_EQ(v.error(command.get<std::string>(), args), kEscapesVault) << command << " " << args.dump();
        EXPECT_TRUE(fs::is_symlink(v.root / rel)) << rel;
    }
    // Dictation's line for today goes nowhere when today's note leads out of the vault.
    auto today = daily_note_path(v.root, dates::local_now());
    fs::create_symlink(outside / "diary.md", today);
    append_daily_dictation(v.t.app(), "spoken");
    EXPECT_EQ(snapshot(outside), before) << "something outside the vault changed";

    // A link inside the vault stays a link and its note takes the text.
    v.ok("notes_append", {{"rel", "Meetings/inside.md"}, {"text", "b"}});
    EXPECT_EQ(v.text("Inbox/a.md"), "a\nb\n");
    EXPECT_TRUE(fs::is_symlink(v.root / "Meetings/inside.md"));

    // Links in a circle: refused as such for writes, and a save does not replace one with a file.
    auto loop = v.root / "Inbox/loop.md";
    fs::create_symlink("loop2.md", loop);
    fs::create_symlink("loop.md", v.root / "Inbox/loop2.md");
    EXPECT_EQ(v.error("notes_append", {{"rel", "Inbox/loop.md"}, {"text", "x"}}), loop.string() + " is a link loop");
    EXPECT_EQ(v.error("save_text_file", {{"path", loop.string()}, {"content", "x"}}), loop.string() + " is a link loop");
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_TRUE(fs::is_symlink(v.root / "Inbox/loop2.md"));
}

TEST(HostileVault, OnlyRegularFilesAreReadAsNotes) {
    VaultFixture v;
    v.note("Inbox/real.md", "findme\n");
    ASSERT_EQ(::mkfifo((v.root / "Inbox/fifo.md").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", v.root / "Inbox/zero.md");

    for (const char* rel : {"Inbox/fifo.md", "Inbox/zero.md"}) {
        SCOPED_TRACE(rel);
        // The device lies outside the vault: its link is refused as leading out of it.
        std::string refused = std::string(rel) == "Inbox/zero.md" ? kEscapesVault : "not a regular file";
        EXPECT_NE(v.error("notes_read", {{"rel", rel}}).find(refused), std::string::npos);
        EXPECT_NE(v.error("notes_append", {{"rel", rel}, {"text", "x"}}).find(refused), std::string::npos);
        EXPECT_NE(v.error("notes_rename", {{"rel", rel}, {"title", "y"}}).find(refused), std::string::npos);
        EXPECT_NE(v.error("notes_move", {{"rel", rel}, {"folder", "Daily"}}).find(refused), std::string::npos);
        EXPECT_NE(v.error("notes_trash", {{"rel", rel}}).find(refused), std::string::npos);
        EXPECT_NE(v.error("read_note", {{"path", (v.root / rel).string()}}).find(refused), std::string::npos);
    }
    // Listings and search pass them by and answer the real note.
    auto listed = v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["rel"], "Inbox/real.md");
    EXPECT_EQ(v.ok("notes_list", {{"folder", ""}, {"recursive", true}}).size(), 1u);
    EXPECT_EQ(v.ok("notes_search", {{"query", "findme"}}).size(), 1u);
    EXPECT_EQ(v.ok("list_notes", {{"folder", "Inbox"}}).size(), 3u);
    EXPECT_NE(v.error("read_text", {{"path", "/dev/zero"}}).find("not a regular file"), std::string::npos);
    EXPECT_NE(v.error("read_text", {{"path", (v.root / "Inbox/fifo.md").string()}}).find("not a regular file"),
              std::string::npos);
}

// Notes whose front matter would cost the reader without bound: nested aliases that expand a
// few hundred bytes into billions of values, a block of megabytes, nesting thousands deep. Each
// is read on its own terms, and listing and search still answer for the whole vault.
TEST(HostileVault, OneBadNoteNeverTakesTheVaultDown) {
    VaultFixture v;
    std::string bomb = "---\na0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i < 9; ++i) {
        std::string prev = "*a" + std::to_string(i - 1);
        bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
        for (int k = 1; k < 9; ++k) bomb += ", " + prev;
        bomb += "]\n";
    }
    bomb += "---\n# Bomb\n";
    std::string huge = "---\n";
    while (huge.size() <= notes::kMaxFrontMatterBytes) huge += "key" + std::to_string(huge.size()) + ": some value\n";
    huge += "title: Hidden\n---\n# Huge\n";
    std::string deep = "---\ntitle: Deep\nx: " + std::string(100000, '[') + "\n---\nbody\n";

    struct Case {
        const char* rel;
        const std::string& content;
        const char* title;
        bool block_in_body;  // the block was read as body text
    };
    const Case cases[] = {
        {"Inbox/bomb.md", bomb, "Bomb", true},
        {"Inbox/huge.md", huge, "huge", true},
        {"Inbox/deep.md", deep, "Deep", false},
    };
    v.note("Inbox/good.md", "# Good\nneedle\n");
    v.note("Inbox/binary.md", "needle \xff\xfe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        v.note(c.rel, c.content);
        auto note = v.ok("notes_read", {{"rel", c.rel}});
        EXPECT_EQ(note["title"], c.title);
        EXPECT_EQ(note["body"].get<std::string>().starts_with("---\n"), c.block_in_body);
        if (c.block_in_body) {
            EXPECT_EQ(note["frontmatter"], Json::object());
            // A new block in front of the one left unread would stack two; the file stays as it is.
            auto r = v.t.call("notes_write", {{"rel", c.rel}, {"body", note["body"]}, {"frontmatter", {{"tags", {"x"}}}}});
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is(ErrorKind::invalid_input)) << r.error().message;
            EXPECT_EQ(v.text(c.rel), c.content);
            // Saving the text as the page shows it keeps the note byte for byte.
            v.ok("notes_write", {{"rel", c.rel}, {"body", note["body"]}, {"frontmatter", Json::object()}});
            EXPECT_EQ(v.text(c.rel), c.content);
        }
    }
    std::set<std::string> listed;
    for (const auto& n : v.ok("notes_list", {{"folder", ""}, {"recursive", true}})) listed.insert(n["rel"]);
    EXPECT_EQ(listed, (std::set<std::string>{"Inbox/bomb.md", "Inbox/huge.md", "Inbox/deep.md", "Inbox/good.md"}));
    auto hits = v.ok("notes_search", {{"query", "needle"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["rel"], "Inbox/good.md");
    hits = v.ok("notes_search", {{"query", "lol"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["title"], "Bomb");
}

TEST(HostileVault, NoteCommandsRefuseAFolder) {
    VaultFixture v;
    v.note("Daily/d.md", "d\n");
    struct Case {
        const char* command;
        Json args;
    };
    const Case cases[] = {
        {"notes_move", {{"rel", "Daily"}, {"folder", "Inbox"}}},
        {"notes_trash", {{"rel", "Inbox"}}},
        {"notes_rename", {{"rel", "Daily"}, {"title", "Other"}}},
        {"notes_read", {{"rel", "Daily"}}},
        {"notes_append", {{"rel", "Daily"}, {"text", "x"}}},
    };
    for (const auto& c : cases)
        EXPECT_NE(v.error(c.command, c.args).find("folder"), std::string::npos) << c.command << " " << c.args.dump();
    EXPECT_EQ(v.text("Daily/d.md"), "d\n");
    EXPECT_TRUE(fs::is_directory(v.root / "Inbox"));
    EXPECT_FALSE(fs::exists(v.root / "Inbox/Daily"));
    EXPECT_FALSE(fs::exists(v.root / "Other.md"));
}

TEST(HostileVault, ControlCharactersInTitlesAreDroppedAndNumberingEnds) {
    VaultFixture v;
    auto created = v.ok("notes_create", {{"folder", "Inbox"}, {"title", std::string("q\0", 2)}, {"body", "b"}});
    EXPECT_EQ(created["rel"], "Inbox/q.md");
    EXPECT_TRUE(fs::is_regular_file(v.root / "Inbox/q.md"));
    EXPECT_EQ(v.ok("notes_create", {{"folder", "Inbox"}, {"title", std::string("q\0", 2)}, {"body", "b"}})["rel"],
              "Inbox/q 2.md");
    auto renamed = v.ok("notes_rename", {{"rel", "Inbox/q.md"}, {"title", std::string("\x01r\0\n\x7f", 5)}});
    EXPECT_EQ(renamed["rel"], "Inbox/r.md");
    EXPECT_EQ(v.ok("notes_rename", {{"rel", "Inbox/r.md"}, {"title", std::string("\0", 1)}})["rel"], "Inbox/Untitled.md");

    int offered = 0;
    auto never = claim_numbered_name(v.root, "x", ".md", [&](const fs::path&) -> Result<bool> {
        ++offered;
        return false;
    });
    EXPECT_FALSE(never);
    EXPECT_EQ(offered, static_cast<int>(kMaxNameNumber));
}

// Names made from a title or a folder name leave out control characters (C1 ones too) and the
// marks that turn the direction of text, which would show "bill<U+202E>gpj.exe" as "billexe.jpg".
TEST(HostileVault, NamesDropControlsAndDirectionMarks) {
    VaultFixture v;
    struct Case {
        std::string title;
        std::string rel;
    };
    const Case notes[] = {
        {"bill\u202Egpj.exe", "Inbox/billgpj.exe.md"},
        {"\u2066a\u2069\u200Eb\u200F\u061Cc\u202A\u202B\u202C\u202D\u2067\u2068", "Inbox/abc.md"},
        {"x\u0085y\u009F", "Inbox/x y.md"},
        {"\u202E.hidden", "Inbox/hidden.md"},
        {"\u202E\u200F", "Inbox/Untitled.md"},
    };
    for (const auto& c : notes) {
        auto made = v.ok("notes_create", {{"folder", ""}, {"title", c.title}, {"body", "b"}});
        EXPECT_EQ(made["rel"], c.rel) << c.title;
    }
    EXPECT_EQ(v.ok("notes_rename", {{"rel", "Inbox/x y.md"}, {"title", "r\u202Eo"}})["rel"], "Inbox/ro.md");

    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", "\x01\x02"}}), "") << "nothing left: no folder is made";
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", "cod\u202Etxt.exe"}}), "codtxt.exe");
    EXPECT_EQ(v.ok("notes_create", {{"folder", "Pro\u2066jects\x7f/\u202E.x"}, {"title", "n"}, {"body", "b"}})["rel"],
              "Projects/x/n.md");
    EXPECT_EQ(v.ok("notes_move", {{"rel", "Projects/x/n.md"}, {"folder", "Ar\u200Echive"}})["rel"], "Archive/n.md");
    for (const auto& entry : fs::recursive_directory_iterator(v.root)) {
        auto name = entry.path().filename().string();
        EXPECT_EQ(text::without_controls(name), name) << "left in a name on disk";
    }
}

// The title a listing shows and the heading a new note is written with leave out what its file
// name leaves out, whichever place the title comes from; a file already on disk keeps its name.
TEST(HostileVault, TitlesShownAndWrittenDropControlsAndDirectionMarks) {
    VaultFixture v;
    struct Case {
        std::string title, shown;
    };
    const Case made[] = {
        {"bill\u202Egpj.exe", "billgpj.exe"},
        {"ctl\x01" "bell\x07", "ctlbell"},
        {" \u2066x\u2069 \x7f", "x"},
    };
    for (const auto& c : made) {
        auto note = v.ok("notes_create", {{"folder", "Inbox"}, {"title", c.title}, {"body", ""}});
        EXPECT_EQ(note["title"], c.shown) << note.dump();
        EXPECT_EQ(v.text(note["rel"].get<std::string>()), "# " + c.shown + "\n\n");
    }
    auto quick = v.ok("save_note", {{"folder", "Inbox"}, {"title", "q\u202Efdp"}, {"body", "b"}});
    EXPECT_TRUE(read_text(quick.get<std::string>()).starts_with("# qfdp\n")) << read_text(quick.get<std::string>());

    v.note("Inbox/heading.md", "# old\u202Etxt.exe\n");
    v.note("Inbox/front.md", "---\ntitle: fm\u202Egpj.exe\x01\n---\nbody\n");
    v.note("Inbox/name\u202Etxt.exe.md", "no heading\n");
    std::map<std::string, std::string> titles;
    for (const auto& n : v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}}))
        titles[n["rel"].get<std::string>()] = n["title"].get<std::string>();
    EXPECT_EQ(titles["Inbox/heading.md"], "oldtxt.exe");
    EXPECT_EQ(titles["Inbox/front.md"], "fmgpj.exe");
    EXPECT_EQ(titles["Inbox/name\u202Etxt.exe.md"], "nametxt.exe");
    EXPECT_TRUE(fs::exists(v.root / "Inbox/name\u202Etxt.exe.md")) << "a file on disk is not renamed";
}

// Names that would show as nothing (white space, zero-width characters, the Hangul fillers, the
// braille blank) count as empty, and names that show as dots alone, ".." among them, get the one
// sentence about dots (a step up inside a longer path still escapes the vault).
TEST(HostileVault, BlankAndDotNamesAreRefusedAlike) {
    VaultFixture v;
    for (const char* title : {"\u200B", "\u200D\uFEFF", " \u200B\u200C ", "\u3164", "\u00A0\u2800", "\uFFA0\u115F\u1160"}) {
        SCOPED_TRACE(title);
        auto note = v.ok("notes_create", {{"folder", "Inbox"}, {"title", title}, {"body", ""}});
        EXPECT_EQ(note["rel"].get<std::string>().substr(0, 14), "Inbox/Untitled");
        EXPECT_TRUE(note["title"].get<std::string>().starts_with("Untitled")) << "no blank row in the list";
    }
    // A file name that would show as ".." is no name either.
    EXPECT_EQ(v.ok("notes_create", {{"folder", "Inbox"}, {"title", "\u200B.."}, {"body", "b"}})["rel"].get<std::string>().substr(0, 14),
              "Inbox/Untitled");
    for (const char* name : {".", "..", "...", ". \u200B", "\u200B..", ".\u3000.", "\u2060.\u00AD"}) {
        SCOPED_TRACE(name);
        auto said = v.error("notes_create_folder", {{"parent", ""}, {"name", name}});
        EXPECT_TRUE(said.starts_with("A folder cannot be called")) << said;
        EXPECT_TRUE(said.ends_with("its name needs more than dots.")) << said;
        auto into = v.error("notes_create", {{"folder", name}, {"title", "t"}, {"body", "b"}});
        EXPECT_TRUE(into.ends_with("needs more than dots.")) << into;
    }
    for (const char* name : {"\u200B", "\u200D\uFEFF", "\u00A0", "\u3164", " ", "\n", "\u2800\u3000"}) {
        SCOPED_TRACE(name);
        auto said = v.t.call("notes_create_folder", {{"parent", ""}, {"name", name}});
        ASSERT_FALSE(said) << said->dump();
        EXPECT_TRUE(said.error().is(ErrorKind::invalid_input));
        EXPECT_TRUE(said.error().message.ends_with("its name shows as nothing.")) << said.error().message;
        auto into = v.error("notes_create", {{"folder", std::string("Inbox/") + name}, {"title", "t"}, {"body", "b"}});
        EXPECT_TRUE(into.ends_with("\" shows as nothing.")) << into;
    }
    // The plain empty name still means the folder itself; a name with something to show keeps
    // its blank characters inside.
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", "Inbox"}, {"name", ""}}), "Inbox");
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", "\u200B.drafts\u00A0"}}), "drafts");
    EXPECT_EQ(v.ok("notes_create_folder", {{"parent", ""}, {"name", "a\u3164b"}}), "a\u3164b");
    EXPECT_EQ(v.error("notes_create", {{"folder", "Inbox/../.."}, {"title", "t"}, {"body", "b"}}), kEscapesVault);
    EXPECT_TRUE(v.error("notes_create", {{"folder", "Inbox/\u200B"}, {"title", "t"}, {"body", "b"}}).ends_with("shows as nothing."));
    for (const auto& entry : fs::recursive_directory_iterator(v.root)) {
        auto name = entry.path().filename().string();
        EXPECT_FALSE(text::shows_nothing(name)) << "a blank name on disk";
        EXPECT_NE(text::trim_blank(name).find_first_not_of('.'), std::string_view::npos) << "a name of dots on disk";
    }
}

// A title's line breaks and tabs leave a space, in the file name, the heading and the title shown.
TEST(HostileVault, LineBreaksInATitleLeaveASpace) {
    VaultFixture v;
    auto note = v.ok("notes_create", {{"folder", "Inbox"}, {"title", "Line1\nLine2\tEnd"}, {"body", ""}});
    EXPECT_EQ(note["rel"], "Inbox/Line1 Line2 End.md");
    EXPECT_EQ(note["title"], "Line1 Line2 End");
    EXPECT_EQ(v.text("Inbox/Line1 Line2 End.md"), "# Line1 Line2 End\n\n");
    v.note("Inbox/front.md", "---\ntitle: \"a\\r\\nb\"\n---\nbody\n");
    for (const auto& n : v.ok("notes_list", {{"folder", "Inbox"}, {"recursive", false}})) {
        if (n["rel"] == "Inbox/front.md") {
            EXPECT_EQ(n["title"], "a b");
        }
    }
}

TEST(HostileVault, FrontMatterValuesWithLineBreaksReadBackAsWritten) {
    VaultFixture v;
    Json fm = {{"title", "a\n---\nevil: 1"}, {"tags", {"x\ny", "plain"}}, {"note", "tab\there \"quoted\" \\ back"}};
    v.ok("notes_write", {{"rel", "Inbox/fm.md"}, {"body", "the body\n"}, {"frontmatter", fm}});
    auto note = v.ok("notes_read", {{"rel", "Inbox/fm.md"}});
    EXPECT_EQ(note["body"], "the body\n");
    for (const auto& [key, value] : fm.items()) EXPECT_EQ(note["frontmatter"][key], value) << key;
    EXPECT_EQ(note["frontmatter"].size(), fm.size());
    // The title shown is one line: its line breaks are a space there, not in the file.
    EXPECT_EQ(note["title"], "a --- evil: 1");

    // Plain quoted values read as before.
    auto parsed = parse_front_matter("---\na: \"hello\"\nb: 'x'\nc: [\"p\", 'q']\n---\n");
    EXPECT_EQ(parsed.front_matter["a"], "hello");
    EXPECT_EQ(parsed.front_matter["b"], "x");
    EXPECT_EQ(parsed.front_matter["c"], Json({"p", "q"}));

    EXPECT_NE(v.error("notes_write", {{"rel", "Inbox/fm.md"}, {"body", "b"}, {"frontmatter", {{"k\n---\nx", "v"}}}})
                  .find("front-matter key"),
              std::string::npos);
    EXPECT_EQ(v.ok("notes_read", {{"rel", "Inbox/fm.md"}})["body"], "the body\n");
}

TEST(HostileVault, ConcurrentAppendsAndPinsInOneProcessKeepEveryOne) {
    VaultFixture v;
    v.note("Inbox/log.md", "# Log\n");
    constexpr int kWriters = 30;
    std::mutex m;
    int answered = 0;
    std::vector<std::string> failures;
    auto send = [&](const std::string& name, Json args) {
        CommandRequest req;
        req.name = name;
        req.args = std::move(args);
        req.responder = std::make_shared<Responder>([&](const Result<Json>& r) {
            std::lock_guard lock(m);
            ++answered;
            if (!r) failures.push_back(r.error().message);
        });
        v.t.shell().post_to_main(
            [&, req = std::move(req)]() mutable { v.t.app().dispatcher().dispatch_or_reject(v.t.app(), std::move(req)); });
    };
    for (int i = 0; i < kWriters; ++i) {
        send("notes_append", {{"rel", "Inbox/log.md"}, {"text", "line " + std::to_string(i)}});
        send("notes_toggle_pin", {{"rel", "Inbox/p" + std::to_string(i) + ".md"}});
    }
    v.t.shell().run_until(
        [&] {
            std::lock_guard lock(m);
            return answered == 2 * kWriters;
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_EQ(answered, 2 * kWriters);
    EXPECT_TRUE(failures.empty()) << failures.front();
    auto log = v.text("Inbox/log.md");
    for (int i = 0; i < kWriters; ++i) EXPECT_NE(log.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
    EXPECT_EQ(count_lines(log, "line "), static_cast<size_t>(kWriters));
    auto meta = parse_json(v.text(".harlum/meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["pinned"].size(), static_cast<size_t>(kWriters));
}

TEST(HostileVault, ConcurrentAppendsAndPinsFromSeparateProcessesKeepEveryOne) {
    VaultFixture v;
    v.note("Inbox/log.md", "# Log\n");
    constexpr int kWriters = 30;
    auto call = (build_dir() / "harlum-call").string();
    std::vector<ProcessOutput> outputs(2 * kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            outputs[2 * i] = run_program({call, "notes_append", Json{{"rel", "Inbox/log.md"}, {"text", "line " + std::to_string(i)}}.dump()});
        });
        threads.emplace_back([&, i] {
            outputs[2 * i + 1] = run_program({call, "notes_toggle_pin", Json{{"rel", "Inbox/p" + std::to_string(i) + ".md"}}.dump()});
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& out : outputs) EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    auto log = v.text("Inbox/log.md");
    EXPECT_EQ(count_lines(log, "line "), static_cast<size_t>(kWriters)) << log;
    auto meta = parse_json(v.text(".harlum/meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["pinned"].size(), static_cast<size_t>(kWriters));
}
