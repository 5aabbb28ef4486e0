/*
 * Checks where the vault lives, how paths and file names are turned into ones the vault accepts,
 * and which folders get created. Tests that touch the disk start with a TempHome, so they see a
 * fresh home folder. The location is worked out again at each vault_root call, which lets a test
 * change the home between two calls and expect a different answer.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/vault.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(Vault, RootIsInTheDocumentsFolder) {
    TempHome home;
    // With neither a user-dirs file nor a Documents folder, the vault sits directly in the home
    // folder.
    EXPECT_EQ(*vault_root(), home.home() / "Harlum Vault");
    write_text(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(*vault_root(), home.home() / "Dokumente/Harlum Vault");
    // The file saying "none" (the home folder itself) keeps the vault at home even beside a Documents folder.
    fs::create_directories(home / "Documents");
    write_text(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME\"\n");
    EXPECT_EQ(*vault_root(), home.home() / "Harlum Vault");
}

TEST(Vault, WithoutUserDirsAnExistingDocumentsFolderHoldsIt) {
    TempHome home;
    fs::create_directories(home / "Documents");
    EXPECT_EQ(*vault_root(), home.home() / "Documents/Harlum Vault");
    // A vault that already lives in the home folder is not left behind.
    fs::create_directories(home / "Harlum Vault/Inbox");
    // Precedence: an existing vault in the home folder beats a Documents folder without one, but
    // once Documents holds a vault too, that one wins.
    EXPECT_EQ(*vault_root(), home.home() / "Harlum Vault");
    fs::create_directories(home / "Documents/Harlum Vault");
    EXPECT_EQ(*vault_root(), home.home() / "Documents/Harlum Vault");
}

TEST(Vault, ResolvesRelativePathsAndRefusesEscapes) {
    TempHome home;
    auto root = *vault_root();
    struct Case {
        std::string rel;
        std::optional<fs::path> expect;  // nullopt: refused
    };
    // Dots matter only when ".." is a whole path component, so "..md" and "a..b" pass. "Inbox/.."
    // is refused even though it would lead back to the root, which only the empty path may name.
    // The explicit length 3 keeps the NUL byte in the last case; a plain literal would stop at
    // "..".
    const Case cases[] = {
        {"Inbox/a.md", root / "Inbox/a.md"},
        {"..md", root / "..md"},
        {"a..b/c.md", root / "a..b/c.md"},
        {"", root},
        {"../x.md", std::nullopt},
        {"Inbox/../../x.md", std::nullopt},
        {"Inbox/..", std::nullopt},
        {"/etc/hosts", std::nullopt},
        {std::string("..\0", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        auto r = resolve_vault_path(c.rel);
        if (c.expect) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, *c.expect);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, "path escapes the vault");
        }
    }
}

TEST(Vault, RelativePathIsEmptyOutsideTheVault) {
    TempHome home;
    auto root = *vault_root();
    EXPECT_EQ(vault_relative_path(root / "Inbox/a.md"), "Inbox/a.md");
    EXPECT_EQ(vault_relative_path(root / "Inbox//Sub/"), "Inbox/Sub");
    // The root itself gives the same empty answer as a path outside, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(vault_relative_path(root), "");
    EXPECT_EQ(vault_relative_path("/etc/hosts"), "");
    // "Harlum Vault2" starts with the vault's name as text, so a bare prefix comparison would
    // wrongly accept it.
    EXPECT_EQ(vault_relative_path(home.home() / "Harlum Vault2/a.md"), "");
    // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, three bytes long.
    EXPECT_EQ(vault_relative_path(root / "bad\xff.md"), "bad\xEF\xBF\xBD.md");
}

TEST(Vault, SanitizedFileNames) {
    // Each refused character becomes one dash, with no merging of neighbours: U+200F and the dot
    // in the last case give two. Spaces at the ends are trimmed. In the 79-letter case the cut at
    // 80 characters would end on the space, so 79 remain.
    const std::pair<std::string, std::string> cases[] = {
        {"Réunion: Q3/Q4 plan!", "Réunion- Q3-Q4 plan-"},
        {std::string(100, 'x'), std::string(80, 'x')},
        {"  ?? ", "--"},
        {"", ""},
        {"tab\there_ok-١٢", "tab-here_ok-١٢"},
        // a cut never leaves a space before the extension
        {std::string(79, 'a') + " b", std::string(79, 'a')},
        {"日本語のノート", "日本語のノート"},
        // controls and direction marks never reach a name: "bill<U+202E>gpj.exe" would show as "billexe.jpg"
        {"bill\u202Egpj\u200F.exe", "bill-gpj--exe"},
    };
    // 80 characters of three bytes each: cut at 200 bytes, on a whole character (66 of them)
    std::string kanji;
    for (int i = 0; i < 80; ++i) kanji += "日";
    EXPECT_EQ(sanitize_file_name(kanji), kanji.substr(0, 198));
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(Vault, EnsureVaultCreatesTheStandardFoldersOnce) {
    TempHome home;
    auto root = *ensure_vault();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
    // A set makes the comparison independent of directory order, and equality also rules out extra
    // entries.
    EXPECT_EQ(names, (std::set<std::string>{"Attachments", "Daily", "Inbox", "Meetings", "Templates"}));
    write_text(root / "Inbox/keep.md", "x");
    ASSERT_TRUE(ensure_vault().has_value());
    EXPECT_EQ(read_text(root / "Inbox/keep.md"), "x");
}

TEST(Vault, EnsureVaultReportsTheFolderItCannotCreate) {
    TempHome home;
    // A plain file occupies the vault's own path, so no folder can be made below it; the error has
    // to name the folder that failed.
    write_text(home / "Harlum Vault", "a file in the way");
    auto r = ensure_vault();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("Inbox"), std::string::npos) << r.error().message;
}

TEST(Vault, AttachmentPathsCarryTheLocalTime) {
    TempHome home;
    auto p = *attachment_path("photo", "png");
    EXPECT_EQ(p.parent_path(), *vault_root() / "Attachments");
    EXPECT_TRUE(fs::is_directory(p.parent_path()));
    // The call makes the folder but leaves creating the file to its caller.
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d photo\.png)")))
        << p;
    auto empty = *attachment_path("", "wav");
    // An empty stem keeps the space after the time, so the name ends in " .wav".
    EXPECT_TRUE(std::regex_match(empty.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d \.wav)")))
        << empty;
}

TEST(Vault, StartupCreatesTheVault) {
    TempHome home;
    TestApp t;
    ASSERT_TRUE(t.app().run_setup().has_value());
    EXPECT_TRUE(fs::is_directory(home / "Harlum Vault/Templates"));
}
