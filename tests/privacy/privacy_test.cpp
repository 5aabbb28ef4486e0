/*
 * Checks the privacy report, the folder size walk, the host parser and the wiping of areas against
 * real folders made for each test. The report and most wipes run as page commands on a TestApp, so
 * command names and argument shapes are covered too; the two refusal tests at the end call the
 * functions directly. Tests that touch the app's folders make a TempHome first and change its
 * environment before the folders are looked up. A wipe is judged by the bytes it returns and by
 * what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "privacy/privacy.hpp"
#include "app/vault.hpp"
#include "base/paths.hpp"
#include "base/temp_files.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// A key that is not in the report gives a null value, so a comparison with an expected field
// fails.
Json area(const Json& report, const std::string& key) {
    for (const auto& a : report["areas"])
        if (a["key"] == key) return a;
    return Json();
}

// The link itself is examined, not its target. The struct starts zeroed, so a path that cannot be
// read gives mode 0, which matches no expected mode.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// Sizes count regular files only; links are never followed, so a loop of links or a link to
// "/" neither hangs the walk nor counts the whole disk.
TEST(Privacy, SizeWalkCountsFilesAndNeverFollowsLinks) {
    TempDir dir;
    write_text(dir / "a/one.bin", std::string(1000, 'x'));
    write_text(dir / "a/b/two.bin", std::string(234, 'y'));
    write_text(dir / "outside/big.bin", std::string(50000, 'z'));
    // The link leads back to its own ancestor, so a walk that followed it would enter a/b again
    // and again.
    fs::create_directory_symlink(dir / "a", dir / "a/b/loop");
    fs::create_directory_symlink("/", dir / "a/root");
    fs::create_symlink(dir / "outside/big.bin", dir / "a/file-link");
    fs::create_directory_symlink(dir / "outside", dir / "a/dir-link");
    // 1000 + 234 = 1234. Following either the file link or the folder link would add 50000.
    EXPECT_EQ(dir_size(dir / "a"), 1234u);
    EXPECT_EQ(dir_size(dir / "a/one.bin"), 1000u);
    EXPECT_EQ(dir_size(dir / "a/dir-link"), 0u);  // the path itself is a link
    EXPECT_EQ(dir_size(dir / "missing"), 0u);
}

TEST(Privacy, HostsOfAddresses) {
    // The scheme must be lower-case http or https. A port or a user part stays in the host, and an
    // address without a host gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/a/b.tar", "example.org"},
        {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
        {"https://user@host.example", "user@host.example"},
        {"ftp://example.org/a", ""},
        {"HTTPS://example.org/a", ""},
        {"example.org/a", ""},
        {"https:///nothing", ""},
    };
    for (auto [address, host] : cases) EXPECT_EQ(address_host(address), host) << address;
}

TEST(Privacy, ReportListsTheFiveAreasAndTheCatalogueHosts) {
    TempHome home;
    // The text in more lands right after the closing quote of the url, so it has to begin with a
    // comma.
    auto pack = [](const char* id, const char* url, const char* more = "") {
        return std::string(R"({"id": ")") + id + R"(", "kind": "model", "label": "x", "description": "x", "size_mb": 1, "url": ")" +
               url + "\"" + more + "}";
    };
    write_text(home / "catalogue.json",
               R"({"version": 2, "packs": [)" + pack("model.a", "https://zeta.example/a.tar") + "," +
                   pack("model.b", "https://zeta.example/b.tar",
                        R"(, "files": [{"url": "http://alpha.example:81/f.onnx", "name": "f.onnx"},
                                      {"url": "ftp://nope.example/g", "name": "g"}])") +
                   "," + pack("mlx.c", "", R"(, "repo": "org/c")") + "]}");
    home.env().set("HARLUM_TEST_CATALOGUE", (home / "catalogue.json").string());
    auto vault = *harlum::ensure_vault();
    // These 300 bytes are all the report may count for the vault, so ensure_vault can add folders
    // here but no file with content.
    write_text(vault / "Inbox/n.md", std::string(300, 'n'));
    write_text(*paths::settings_file(), "{}");

    TestApp t;
    auto report = t.call("privacy_report");
    ASSERT_TRUE(report) << report.error().message;
    std::vector<std::string> keys;
    for (const auto& a : (*report)["areas"]) keys.push_back(a["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"vault", "packs", "settings", "logs", "temp"}));
    EXPECT_EQ(area(*report, "vault")["bytes"], 300);
    EXPECT_EQ(area(*report, "vault")["path"], vault.string());
    EXPECT_EQ(area(*report, "settings")["label"], "Settings and API token");
    EXPECT_EQ(area(*report, "settings")["bytes"], 2);
    EXPECT_EQ(area(*report, "packs")["exists"], false);  // nothing downloaded yet
    EXPECT_EQ(area(*report, "packs")["bytes"], 0);
    // Sorted and free of repeats: zeta.example serves two packs but is listed once. The port is
    // kept, the ftp address gives nothing, and the pack with a repo and no url gives
    // huggingface.co.
    EXPECT_EQ((*report)["hosts"], Json::array({"alpha.example:81", "huggingface.co", "zeta.example"}));
    EXPECT_EQ((*report)["network"].size(), 4u);
}

TEST(Privacy, WipeEmptiesOnlyItsFolderAndKeepsItsMode) {
    TempHome home;
    TestApp t;
    auto scratch = *scratch_dir();
    write_text(scratch / "a.wav", std::string(4096, 'a'));
    write_text(scratch / "sub/b.txt", "12345");
    auto first = t.call("privacy_wipe", {{"area", "temp"}});
    ASSERT_TRUE(first) << first.error().message;
    // A wipe returns the bytes it removed, subfolders included: 4096 + 5 = 4101.
    EXPECT_EQ(*first, 4101);
    EXPECT_EQ(*t.call("privacy_wipe", {{"area", "temp"}}), 0);
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_EQ(mode_of(scratch), 0700u);

    // A link planted in the packs folder goes; what it points at stays.
    TempDir elsewhere;
    write_text(elsewhere / "keep.txt", "precious");
    write_text(*packs_root() / "model.x/model.onnx", std::string(10, 'm'));
    fs::create_directory_symlink(elsewhere.path(), *packs_root() / "model.y");
    // Only model.onnx counts. The 8 bytes of keep.txt behind the link are neither counted nor
    // removed.
    EXPECT_EQ(*t.call("privacy_wipe", {{"area", "packs"}}), 10);
    EXPECT_TRUE(fs::is_empty(*packs_root()));
    EXPECT_EQ(read_text(elsewhere / "keep.txt"), "precious");
    // So does a link in the folder's own place, which a real folder then replaces.
    fs::remove(*packs_root());
    // The plain remove above works only because the wipe has just left the folder empty.
    fs::create_directory_symlink(elsewhere.path(), *packs_root());
    EXPECT_EQ(*t.call("privacy_wipe", {{"area", "packs"}}), 0);
    EXPECT_FALSE(fs::is_symlink(*packs_root()));
    // This check follows links, so it proves a real folder only together with the one before it.
    EXPECT_TRUE(fs::is_directory(*packs_root()));
    EXPECT_EQ(read_text(elsewhere / "keep.txt"), "precious");

    // A missing folder is created and counts nothing.
    EXPECT_EQ(*t.call("privacy_wipe", {{"area", "logs"}}), 0);
    EXPECT_TRUE(fs::is_directory(*paths::logs_dir()));

    // Names are matched exactly: two areas of the report, a name in the wrong case and an empty
    // one all get the same refusal.
    for (const char* other : {"vault", "settings", "Temp", ""}) {
        auto r = t.call("privacy_wipe", {{"area", other}});
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error().message, "that area cannot be wiped from here");
    }
}

// However the folders are set up, a wipe never takes the user's notes with it.
TEST(Privacy, WipeRefusesAFolderThatHoldsTheVault) {
    TempHome home;
    auto logs = *paths::logs_dir();
    // Puts the documents folder, and the vault with it, inside the logs folder. It has to be
    // written before ensure_vault looks for the place.
    write_text(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (logs / "docs").string() + "\"\n");
    auto vault = *harlum::ensure_vault();
    write_text(vault / "Inbox/keep.md", "mine");
    auto r = privacy_wipe("logs");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_text(vault / "Inbox/keep.md"), "mine");
}

// When the scratch folder cannot be made, the area is unavailable: no folder is guessed for it,
// and nothing is wiped in its name.
TEST(Privacy, AnAreaWithoutAFolderIsUnavailableAndNeverWiped) {
    TempHome home;
    write_text(home / "not-a-folder", "x");
    // Both variables name a regular file, and no folder can be made beneath a file, so neither
    // place can hold the scratch folder.
    home.env().set("XDG_RUNTIME_DIR", (home / "not-a-folder").string());
    home.env().set("XDG_CACHE_HOME", (home / "not-a-folder").string());
    ASSERT_FALSE(scratch_dir());

    auto temp = area(build_privacy_report(), "temp");
    EXPECT_EQ(temp["path"], "");
    EXPECT_EQ(temp["bytes"], 0);
    EXPECT_EQ(temp["exists"], false);
    EXPECT_EQ(temp["unavailable"], scratch_dir().error().message);
    EXPECT_FALSE(area(build_privacy_report(), "logs").contains("unavailable"));

    auto wiped = privacy_wipe("temp");
    ASSERT_FALSE(wiped);
    // The error kind tells a folder that cannot be had from an area name that is refused.
    EXPECT_TRUE(wiped.error().is(ErrorKind::unavailable)) << wiped.error().message;
    EXPECT_EQ(read_text(home / "not-a-folder"), "x");
}
