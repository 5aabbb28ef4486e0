/*
 * Exercises the file helpers on real temporary folders: atomic replacement that keeps mode, owner
 * and links, English error texts under other locales, private folders reached through links, and
 * new names claimed from many threads. Results are judged by lstat, folder listings and file
 * contents as well as by return values. Steps that give a file or link to another user need root,
 * and are left out or expect a different result without it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/locale.hpp"
#include "support/locales.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Used as both user and group id; chown takes bare numbers, so no account has to exist for it.
constexpr uid_t kNobody = 65534;

// lstat describes a link itself and not its target, so a link that replaced a file would show up
// here.
struct stat stat_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

}  // namespace

TEST(Files, AReplacedFileKeepsItsModeAndOwner) {
    TempDir dir;
    bool root = ::geteuid() == 0;
    struct Case {
        mode_t existing;  // 0: no file yet
        mode_t given;
        mode_t expected;
    };
    // An existing mode wins over the given one: {0640, 0600, 0640} starts as 0640 and must stay
    // so. With no file yet, as in {0, 0644, 0644}, the given mode is used.
    const Case cases[] = {{0600, 0644, 0600}, {0640, 0600, 0640}, {0, 0600, 0600}, {0, 0644, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.existing << " " << c.given);
        auto file = dir / "note.md";
        // Clears what the previous case left, so that the cases with existing 0 really start
        // without a file.
        fs::remove(file);
        if (c.existing) {
            write_text(file, "old");
            // The mode a new file gets depends on the umask, so it is set explicitly before the
            // replacement.
            ASSERT_EQ(::chmod(file.c_str(), c.existing), 0);
            // Root rewriting a user's file must leave it the user's.
            if (root) { ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0); }
        }
        ASSERT_TRUE(files::write_atomic(file, "new", c.given));
        EXPECT_EQ(read_text(file), "new");
        auto st = stat_of(file);
        // The mask drops the file type bits that st_mode also carries and keeps the permission,
        // set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        if (root) { EXPECT_EQ(st.st_uid, c.existing ? kNobody : 0u); }
        if (root) { EXPECT_EQ(st.st_gid, c.existing ? kNobody : 0u); }
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"note.md"}) << "a temporary file was left";
    }
}

TEST(Files, WritesGoThroughSymbolicLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    write_text(dir / "real/c.md", "old");
    ASSERT_EQ(::chmod((dir / "real/c.md").c_str(), 0600), 0);
    // a -> b -> real/c.md, both relative to the folder of the link.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("real/c.md", dir / "b");
    ASSERT_TRUE(files::write_atomic(dir / "a", "new"));
    EXPECT_EQ(read_text(dir / "real/c.md"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
    EXPECT_EQ(stat_of(dir / "real/c.md").st_mode & 07777, 0600);
    // The listing is of the target's folder, so a temporary file left beside the real file would
    // be caught as well.
    EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"c.md"});

    // A link to a file not made yet makes the file and stays a link.
    fs::create_symlink(dir / "real/later.md", dir / "later");
    ASSERT_TRUE(files::write_atomic(dir / "later", "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "later"));
    EXPECT_EQ(read_text(dir / "real/later.md"), "made");
}

TEST(Files, ErrorTextsAreEnglishUnderDesktopLocales) {
    TempDir dir;
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        EXPECT_EQ(files::errno_text(EACCES), "Permission denied");
        // A folder can be opened for reading, but reading from it fails with EISDIR, which gives a
        // system error text to compare.
        auto read = files::read_file(dir.path());
        ASSERT_FALSE(read) << "a folder read as a file";
        EXPECT_EQ(read.error().message, "could not read " + dir.path().string() + ": Is a directory");
        EXPECT_EQ(files::error_code_text(std::make_error_code(std::errc::address_in_use)), "Address already in use");
        // What libraries say through the C library is English while the guard lives, and only then.
        {
            EnglishMessages english;
            EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory");
        }
        EXPECT_STRNE(std::strerror(ENOENT), "No such file or directory") << "the thread keeps the desktop's language";
    }
}

TEST(Files, APrivateFolderMayBeALinkOfOursToAFolderOfOurs) {
    TempDir dir;
    bool root = ::geteuid() == 0;
    fs::create_directory(dir / "real");
    ASSERT_EQ(::chmod((dir / "real").c_str(), 0755), 0);
    write_text(dir / "file", "");
    fs::create_directory(dir / "theirs");
    // Without root the folder stays the caller's own, which is why the to-theirs case below
    // expects acceptance then.
    if (root) { ASSERT_EQ(::chown((dir / "theirs").c_str(), kNobody, kNobody), 0); }
    struct Case {
        const char* name;
        const char* target;
        bool link_is_ours;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"to-real", "real", true, nullptr},
        {"to-file", "file", true, "is not a folder"},
        {"dangling", "absent", true, "could not open the folder"},
        {"to-theirs", "theirs", true, root ? "belongs to another user" : nullptr},
        {"planted", "real", false, "the link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.link_is_ours && !root) continue;  // only root can make a link someone else owns
        auto link = dir / c.name;
        fs::create_symlink(dir / c.target, link);
        // lchown changes the owner of the link itself; chown would follow it and hand over the
        // folder it points to.
        if (!c.link_is_ours) { ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0); }
        auto r = files::ensure_private_dir(link);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().message;
            // The folder behind the link is tightened, not just checked: real starts at 0755 and
            // has to end at 0700.
            EXPECT_EQ(stat_of(dir / c.target).st_mode & 0777, 0700u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        }
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// Claims from many threads at once each get a name of their own; a claim never written leaves
// nothing, a written one stays.
TEST(Files, ClaimsAtOnceNeverShareAName) {
    TempDir dir;
    write_text(dir / "memo.wav", "taken");
    write_text(dir / "memo 3.stop", "left by a recorder that died");
    files::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    // Tells whether a candidate has a stop file beside it: memo 3.wav is looked up as memo 3.stop.
    // The lookup is relative to the folder descriptor, and a link of that name counts even if its
    // target is gone.
    auto pass_over = [](int at, const std::string& name) {
        struct stat st {};
        return ::fstatat(at, fs::path(name).replace_extension("stop").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    std::mutex m;
    std::vector<fs::path> claimed;
    std::vector<files::ClaimedFile> kept;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto c = files::claim_new_file_at(folder.get(), dir.path(), "memo", ".wav", pass_over);
                ASSERT_TRUE(c) << c.error().message;
                // Taken after the claim, so the claims themselves still race; the lock guards just
                // the two vectors.
                std::lock_guard lock(m);
                claimed.push_back(c->path());
                // The even threads write, 4 of 8 with 5 claims apiece, so 20 of the 40 files
                // should outlive their claims.
                if (t % 2 == 0) { ASSERT_TRUE(files::write_atomic(c->path(), "sound")); }
                // Moving the claim into the shared vector keeps it alive past this loop; destroyed
                // here, an unwritten claim would give its name free for another thread to take.
                kept.push_back(std::move(*c));
            }
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(claimed.begin(), claimed.end());
    EXPECT_EQ(distinct.size(), 40u);
    EXPECT_FALSE(distinct.contains(dir / "memo.wav"));
    EXPECT_FALSE(distinct.contains(dir / "memo 3.wav")) << "a name whose stop file is there is passed over";
    // memo.wav is taken and memo 3 is passed over, so 40 claims use the number 2 and the numbers 4
    // to 42, which is 1 + 39 names.
    EXPECT_TRUE(distinct.contains(dir / "memo 2.wav") && distinct.contains(dir / "memo 42.wav"));
    // The 42 names are the 40 claims, memo.wav and memo 3.stop.
    EXPECT_EQ(names_in(dir.path()).size(), 42u) << "every claim holds its empty file while it lives";
    // Destroying the claims removes the 20 files that were not written, leaving 20 + 2 = 22 names.
    kept.clear();
    EXPECT_EQ(names_in(dir.path()).size(), 22u) << "the written twenty stay beside the first file and the stop file";
    EXPECT_EQ(read_text(dir / "memo.wav"), "taken");

    // The folder held open is where the claim goes, whatever its path names by then, and another
    // process reaches the file and its folder through this one's descriptors.
    fs::path moved = dir.path().string() + " moved";
    fs::rename(dir.path(), moved);
    // A new folder now stands at the old path while the descriptor still refers to the moved one,
    // so a claim made by path would land in the wrong place.
    fs::create_directory(dir.path());
    auto held = files::claim_new_file_at(folder.get(), dir.path(), "clip", ".wav");
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->path(), dir / "clip.wav");
    // The shell takes the first argument after its script as $0 and the next as $1, so the movie
    // goes to the claimed file and the stop text to its sibling.
    auto wrote = run_program({"sh", "-c", "printf movie > \"$0\" && printf stop > \"$1\"", held->held_path(),
                              held->held_sibling("clip.stop")});
    EXPECT_EQ(wrote.exit_code, 0) << wrote.err;
    EXPECT_EQ(read_text(moved / "clip.wav"), "movie");
    EXPECT_EQ(read_text(moved / "clip.stop"), "stop");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    fs::remove_all(moved);
    // The descriptor now refers to a removed folder, where no file can be made, although a folder
    // exists at the path. The error names the path the caller gave.
    auto nowhere = files::claim_new_file_at(folder.get(), dir.path(), "memo", ".wav");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message, "cannot write " + (dir / "memo.wav").string() + ": No such file or directory");
}
