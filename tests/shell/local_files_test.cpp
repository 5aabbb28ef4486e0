/*
 * Checks which files the shell hands to its page and which messages it takes from it. A requested
 * path is decoded, its links are followed, and the result is matched against the root folders
 * before a status is given. Byte ranges, content types and the embedded assets are checked
 * separately, without touching those folders. Where a test holds a table, a loop runs the same
 * call on each row, so a new rule is usually a new row. The tests share no state.
 */
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "base/json.hpp"
#include "shell/local_files.hpp"
#include "shell/page_message.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
namespace lf = harlum::local_files;

TEST(LocalFiles, ScopeFollowsLinksBeforeMatching) {
    TempDir root, outside;
    write_text(root / "music/a song.mp3", "ID3");
    write_text(outside / "secret.txt", "x");
    fs::create_symlink(outside / "secret.txt", root / "link.txt");
    fs::create_symlink(outside.path(), root / "linkdir");
    // The root is made canonical because links in the request are followed before the two are
    // compared; a temp folder that is itself reached through a link would otherwise match nothing.
    std::vector<fs::path> roots = {fs::canonical(root.path())};
    struct Case {
        std::string path;
        int status;
    };
    // Scope is judged before existence: a missing file below the root gives 404, a missing one
    // outside gives 403. A broken escape and an encoded zero byte also give 403, although their
    // paths start with the root.
    const Case cases[] = {
        {(root / "music/a%20song.mp3").string(), 200},
        {(root / "link.txt").string(), 403},          // a link out of the scope
        {(root / "linkdir/secret.txt").string(), 403},
        {(root / "music/../../").string() + fs::canonical(outside.path()).filename().string() + "/secret.txt", 403},
        {(root / "missing.txt").string(), 404},
        {(outside / "missing.txt").string(), 403},    // no hint whether it exists outside
        {root.path().string(), 403},                  // the root itself is not a file below it
        {(root / "music").string(), 404},             // a folder is no file
        {"/etc/passwd", 403},
        {(root / "bad%zz").string(), 403},
        {(root / "nul%00.txt").string(), 403},
    };
    for (const auto& c : cases) EXPECT_EQ(lf::lookup(c.path, roots).status, c.status) << c.path;
    auto ok = lf::lookup((root / "music/a%20song.mp3").string(), roots);
    EXPECT_EQ(ok.size, 3u);
}

TEST(LocalFiles, ScopeCoversHomeTempAndScratch) {
    TempHome home;
    auto roots = lf::scope_roots();
    // canonical throws for a path that does not exist, so p must be a real folder; the "x" below
    // it need not exist, since in_scope judges the path alone.
    auto has = [&](const fs::path& p) { return lf::in_scope(fs::canonical(p) / "x", roots); };
    EXPECT_TRUE(has(home.home()));
    EXPECT_TRUE(has("/tmp"));
    EXPECT_FALSE(lf::in_scope("/usr/share/x", roots));
    // Whole path components: a sibling whose name starts like a root is outside it.
    EXPECT_FALSE(lf::in_scope("/srv/home-other/x", {"/srv/home"}));
    EXPECT_TRUE(lf::in_scope("/srv/home/x/y", {"/srv/home"}));
}

TEST(LocalFiles, Ranges) {
    struct Case {
        const char* header;
        bool usable;
        bool unsatisfiable;
        std::uint64_t first, last;
    };
    // Against 100 bytes the last valid offset is 99. So 90-500 is cut to 90..99, -10 means the
    // final ten bytes, 90..99, and -500 starts at 0. A start at 100 or a suffix of 0 is well
    // formed but selects nothing, which differs from a header that cannot be used, such as 9-3 or
    // a list of ranges.
    const Case cases[] = {
        {"bytes=0-9", true, false, 0, 9},   {"bytes=5-", true, false, 5, 99},  {"bytes=-10", true, false, 90, 99},
        {"bytes=90-500", true, false, 90, 99}, {"bytes=-500", true, false, 0, 99}, {"bytes=100-", true, true, 0, 0},
        {"bytes=-0", true, true, 0, 0},     {"bytes=9-3", false, false, 0, 0}, {"bytes=0-1,5-6", false, false, 0, 0},
        {"items=0-1", false, false, 0, 0},  {"bytes=a-b", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = lf::parse_range(c.header, 100);
        ASSERT_EQ(r.has_value(), c.usable) << c.header;
        if (!r) continue;
        EXPECT_EQ(r->unsatisfiable, c.unsatisfiable) << c.header;
        if (!c.unsatisfiable) {
            EXPECT_EQ(r->first, c.first) << c.header;
            EXPECT_EQ(r->last, c.last) << c.header;
        }
    }
}

TEST(LocalFiles, MimeByExtension) {
    EXPECT_EQ(lf::mime_type("/a/b/Clip.MP4"), "video/mp4");
    EXPECT_EQ(lf::mime_type("/index.html"), "text/html");
    EXPECT_EQ(lf::mime_type("/assets/index-1a2b.js"), "text/javascript");
    EXPECT_EQ(lf::mime_type("/fonts/outfit-latin.woff2"), "font/woff2");
    EXPECT_EQ(lf::mime_type("/a.b/noext"), "application/octet-stream");
}

TEST(Assets, EntryPageAndTrayIconAreEmbedded) {
    auto index = page_asset("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<html"), std::string::npos);
    auto paths = page_asset_paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/index.html"), paths.end());
    auto icon = embedded_file("tray-icon.png");
    ASSERT_TRUE(icon);
    ASSERT_GT(icon->size(), 24u);
    EXPECT_EQ(icon->substr(1, 3), "PNG");
    // A PNG has 8 signature bytes, then the length and type of its first chunk, so width starts at
    // byte 16 and height at 20, both big-endian. The casts keep bytes of 0x80 and above from being
    // sign-extended.
    auto be32 = [&](size_t at) {
        return (unsigned char)(*icon)[at] << 24 | (unsigned char)(*icon)[at + 1] << 16 | (unsigned char)(*icon)[at + 2] << 8 |
               (unsigned char)(*icon)[at + 3];
    };
    EXPECT_EQ(be32(16), 88);
    EXPECT_EQ(be32(20), 88);
    EXPECT_FALSE(page_asset("/nope.js"));
}

TEST(PageMessages, OnlyCallsWithThePassAndOfSaneDepthAreTaken) {
    const std::string pass = "0123abcd";
    // The brackets balance, so depth is the one thing wrong with this value.
    auto deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string text;
        const char* error;  // nullptr: taken
    };
    const Case cases[] = {
        {R"({"pass":"0123abcd","call":{"kind":"invoke","command":"get_caps"}})", nullptr},
        {R"({"kind":"invoke","command":"read_text","args":{"path":"/etc/hostname"}})", "accepted only from Harlum's own page"},
        {R"({"pass":"wrong","call":{"kind":"invoke"}})", "accepted only from Harlum's own page"},
        {R"({"pass":"0123abcd","call":"x"})", "malformed"},
        {R"({"pass":"0123abcd","call":{"kind":"store","op":"set","key":"k","value":)" + deep + "}}", "nested more than 256"},
        {"{not json", "malformed"},
    };
    for (const auto& c : cases) {
        // The deeply nested row is over 200,000 characters long, so the trace is cut.
        SCOPED_TRACE(c.text.substr(0, 60));
        auto r = read_page_message(c.text, pass);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(json_string(*r, "command"), "get_caps");
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        }
    }
}
