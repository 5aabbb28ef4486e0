/*
 * Checks the settings from typed reads and change notices down to the file on disk. Most tests
 * start a TestApp, take its store with settings_store and change it through set_setting or set;
 * listeners hear of a change at once, while the file is written after a delay, by save() or at
 * shutdown. TempHome is declared before the app so that it outlives that last save. Tests that
 * need a failing disk or another user run harlum-call as a separate program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "base/paths.hpp"
#include "app/hotkey_settings.hpp"
#include "app/settings.hpp"
#include "base/json.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// One stored value and what the two typed readers make of it, given the fallbacks "fallback" and
// true.
struct ReadCase {
    const char* stored;  // JSON, or nullptr for absent
    const char* string_result;
    bool bool_result;
};

}  // namespace

TEST(Settings, ReadRulesFollowTheStoredType) {
    TempHome home;
    TestApp t;
    // Text comes only from a non-empty string and a boolean only from a JSON boolean. So the
    // string "false" reads as that text but as the boolean true, while a bare false gives
    // "fallback" and false.
    const ReadCase cases[] = {
        {nullptr, "fallback", true},      {R"("")", "fallback", true},        {R"("text")", "text", true},
        {"12", "fallback", true},         {"false", "fallback", false},       {R"("false")", "false", true},
        {"0", "fallback", true},          {"null", "fallback", true},         {R"(["a"])", "fallback", true},
    };
    auto store = *settings_store(t.app());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        store->erase("k");
        if (c.stored) set_setting(*store, "k", Json::parse(c.stored));
        EXPECT_EQ(setting_string(t.app(), "k", "fallback"), c.string_result);
        EXPECT_EQ(setting_bool(t.app(), "k", true), c.bool_result);
        // A stored null still counts as present, though both typed reads above fall back.
        EXPECT_EQ(setting_value(t.app(), "k").has_value(), c.stored != nullptr);
    }
}

TEST(Settings, ChangesAreAnnouncedAndSavedOnceAfterTheDelay) {
    TempHome home;
    TestApp t;
    auto store = *settings_store(t.app());
    std::vector<std::string> heard;
    store->subscribe([&](const std::string& key, const std::optional<Json>&, const std::string& origin) {
        heard.push_back(key + "@" + origin);
    });
    set_setting(*store, "a", 1);
    store->set("b", "x", "main");  // as the page would
    // Checked without any wait: listeners have run by the time a set returns, in the order of the
    // changes.
    EXPECT_EQ(heard, (std::vector<std::string>{"a@core", "b@main"}));

    auto file = *paths::settings_file();
    EXPECT_FALSE(std::filesystem::exists(file)) << "saved before the delay";
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);  // a busy machine
    ASSERT_TRUE(std::filesystem::exists(file));
    // Read as soon as the name exists, so the file has to appear there complete, not be filled in
    // place.
    auto saved = Json::parse(read_text(file));
    EXPECT_EQ(saved["a"], 1);
    EXPECT_EQ(saved["b"], "x");

    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    // Nothing but the file itself is left in the folder (no temporary files).
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Settings, ADamagedFileIsKeptBesideTheNewOne) {
    std::string deep;  // loads as JSON, but saving it again would overflow the stack
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}');
    // The first text breaks off before its closing brace; the second is well formed but nested
    // 100000 levels deep. Both have to be set aside as damaged.
    for (const std::string& damaged : {std::string("{\"hotkey\": \"Alt+Space\","), deep}) {
        SCOPED_TRACE(damaged.substr(0, 20));
        TempHome home;
        auto file = *paths::settings_file();
        write_text(file, damaged);
        {
            TestApp t;
            EXPECT_FALSE(setting_value(t.app(), "hotkey").has_value());
            set_setting(**settings_store(t.app()), "theme", "dark");
        }  // shutdown saves
        auto bad = file;
        bad += ".bad";
        EXPECT_EQ(read_text(bad), damaged);
        EXPECT_EQ(Json::parse(read_text(file))["theme"], "dark");
    }
}

// Dotfile managers keep the folder, or the file, elsewhere and link it into place.
TEST(Settings, SavesThroughALinkedFolderOrFile) {
    for (bool link_folder : {true, false}) {
        SCOPED_TRACE(link_folder ? "linked folder" : "linked file");
        TempHome home;
        auto file = *paths::settings_file();
        auto kept = home / "dotfiles/harlum";
        std::filesystem::create_directories(kept);
        // Starts wider than 0700, so with a linked folder the last check passes only if the mode
        // was tightened; stat follows the link to this folder.
        ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
        // Creates only the level above the settings folder, since the folder symlink below cannot
        // be made if that name is taken.
        std::filesystem::create_directories(file.parent_path().parent_path());
        if (link_folder) {
            std::filesystem::create_directory_symlink(kept, file.parent_path());
        } else {
            write_text(kept / "settings.json", R"({"theme": "light"})");
            std::filesystem::create_directories(file.parent_path());
            std::filesystem::create_symlink(kept / "settings.json", file);
        }
        {
            TestApp t;
            auto store = *settings_store(t.app());
            set_setting(*store, "theme", "dark");
            ASSERT_TRUE(store->save()) << store->save().error().message;
        }
        EXPECT_EQ(Json::parse(read_text(kept / "settings.json"))["theme"], "dark");
        // Renaming a new file over a linked file would replace the link with a plain file and
        // leave the kept copy at its old theme.
        EXPECT_TRUE(std::filesystem::is_symlink(link_folder ? file.parent_path() : file));
        struct stat st{};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700);
    }
}

// A full disk, played by a file size limit of 0 on the real program: the delayed save's error
// reaches the windows as an event, not only the log.
// A command that stores a setting answers with the save's own failure, not a later event.
TEST(Settings, AFailedStoreIsTheAnswer) {
    TempHome home;
    // The two arguments after the script become its $0 and $1. The ignored XFSZ stays ignored
    // across exec, so a write past the limit fails with an error the program can report instead of
    // the signal ending it.
    auto run = run_program({"sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" --wait 1 set_hotkey \"$1\"",
                            (build_dir() / "harlum-call").string(), R"({"shortcut": "Alt+Shift+Space"})"});
    std::optional<Json> answer;
    std::istringstream lines(run.out);
    // Parsing without exceptions turns a line that is not JSON into a discarded value, which
    // is_object rejects. If several lines carry an error, the last one counts.
    for (std::string line; std::getline(lines, line);)
        if (auto j = Json::parse(line, nullptr, false); j.is_object() && j.contains("error")) answer = j;
    ASSERT_TRUE(answer) << run.out << run.err;
    EXPECT_NE((*answer)["error"].get<std::string>().find("File too large"), std::string::npos) << *answer;
    EXPECT_FALSE(std::filesystem::exists(*paths::settings_file()));
}

TEST(Settings, ExistingFileIsLoaded) {
    TempHome home;
    write_text(*paths::settings_file(), R"({"dictation_engine": "model.parakeet", "sounds": false, "vocabulary": ""})");
    TestApp t;
    EXPECT_EQ(setting_string(t.app(), "dictation_engine", "apple"), "model.parakeet");
    EXPECT_FALSE(setting_bool(t.app(), "sounds", true));
    // Read with the table's defaults: stored values as they are, unset or empty keys its defaults.
    EXPECT_EQ(setting_string(t.app(), "dictation_engine"), "model.parakeet");
    EXPECT_FALSE(setting_bool(t.app(), "sounds"));
    EXPECT_EQ(setting_string(t.app(), "transcribe_engine"), "apple");
    EXPECT_EQ(setting_string(t.app(), "mlx_stt_model"), "mlx-community/parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(setting_bool(t.app(), "numbers_as_digits"));
    // The file held an empty text here, for which a read gives the table's default; a non-empty
    // change takes its place.
    set_setting(**settings_store(t.app()), "vocabulary", "Harlum");
    EXPECT_EQ(setting_string(t.app(), "vocabulary"), "Harlum");
}

TEST(Settings, TheTableIsConsistent) {
    std::set<std::string_view> names;
    for (const auto& s : kSettings) {
        SCOPED_TRACE(std::string(s.name));
        EXPECT_TRUE(names.insert(s.name).second) << "listed twice";
        EXPECT_FALSE(s.reader_default && s.type != SettingType::text) << "only a text may leave its default to the reader";
        if (!s.allowed.empty()) {
            EXPECT_NE(std::find(s.allowed.begin(), s.allowed.end(), s.text), s.allowed.end()) << "the default is not allowed";
        }
        EXPECT_FALSE(s.text_items && s.type != SettingType::list);
    }
    // The hotkey defaults stand in both tables, so changing one means changing the other.
    for (const auto& h : kHotkeySettings) EXPECT_EQ(find_setting(h.key)->text, h.default_value);
}

TEST(Settings, TheTableAsJsonKeepsEachDefaultsType) {
    Json table = settings_table_json();
    auto entry = [&](std::string_view name) {
        for (const auto& e : table)
            if (e["name"] == name) return e;
        return Json();
    };
    ASSERT_EQ(table.size(), std::size(kSettings));
    // Whole numbers are written as integers, so that the page reads 7331 and not 7331.0.
    EXPECT_EQ(dump(entry("api_port")), R"({"name":"api_port","type":"number","default":7331})");
    // Dumps are compared as text, because 7331 and 7331.0 would be equal as Json values; for whole
    // entries this also fixes the key order.
    EXPECT_EQ(dump(entry("tts_rate")["default"]), "0.5");
    EXPECT_EQ(dump(entry("theme")), R"({"name":"theme","type":"text","default":"light","allowed":["system","light","dark"]})");
    EXPECT_EQ(dump(entry("index_folders")), R"({"name":"index_folders","type":"list","default":[],"items":"text"})");
    EXPECT_EQ(dump(entry("snippets")["items"]), R"("object")");
    EXPECT_TRUE(entry("chat_model")["default"].is_null());
    EXPECT_EQ(entry("sounds")["default"], true);
}

TEST(Settings, AnUnsubscribedListenerNeverRunsAgain) {
    TempHome home;
    TestApp t;
    auto store = *settings_store(t.app());
    using Value = std::optional<Json>;

    // Unsubscribing waits for a call under way on another thread.
    std::atomic<bool> entered = false, finished = false;
    std::atomic<int> calls = 0;
    int slow = store->subscribe([&](const std::string&, const Value&, const std::string&) {
        ++calls;
        entered = true;
        // Holds the listener open so that unsubscribe can be called in the middle of it.
        std::this_thread::sleep_for(200ms);
        finished = true;
    });
    std::thread writer([&] { store->set("a", 1); });
    while (!entered) std::this_thread::sleep_for(1ms);
    // The listener sets entered before its sleep and finished after it, so finished being true on
    // return shows that unsubscribe waited out the rest of the 200 ms.
    store->unsubscribe(slow);
    EXPECT_TRUE(finished) << "unsubscribe returned while the listener was still running";
    writer.join();
    store->set("a", 2);
    EXPECT_EQ(calls, 1);

    // A change already being announced skips a listener unsubscribed before its turn; a
    // listener may unsubscribe itself.
    std::vector<std::string> heard;
    // The listeners capture these by reference and read them when they run, so a listener can be
    // subscribed before the id it removes is known.
    int second = 0, self = 0;
    store->subscribe([&](const std::string& key, const Value&, const std::string&) {
        heard.push_back("first " + key);
        store->unsubscribe(second);
    });
    second = store->subscribe([&](const std::string& key, const Value&, const std::string&) { heard.push_back("second " + key); });
    self = store->subscribe([&](const std::string& key, const Value&, const std::string&) {
        heard.push_back("self " + key);
        // Runs inside the listener's own call, so unsubscribe must not wait for that call here or
        // it would never return.
        store->unsubscribe(self);
    });
    store->set("b", 1);
    store->set("c", 1);
    // Setting b calls first, which removes second before its turn, then self, which removes
    // itself. Setting c finds only first, whose repeated unsubscribe of second has to be harmless.
    EXPECT_EQ(heard, (std::vector<std::string>{"first b", "self b", "first c"}));
}

TEST(Settings, AFolderInThePlaceOfTheFileIsNeverReplaced) {
    TempDir dir;
    auto file = dir / "settings.json";
    // Makes settings.json a folder with a file in it, which the store cannot read as settings.
    write_text(file / "inside", "x");
    {
        SettingsStore store(file);
        store.set("theme", "dark");
        EXPECT_EQ(store.get("theme"), Json("dark")) << "the settings still work in memory";
        auto saved = store.save();
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find("Is a directory"), std::string::npos) << saved.error().message;
    }  // and the save at the end fails too
    EXPECT_EQ(read_text(file / "inside"), "x");
    // A folder is not set aside the way a damaged file is.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.bad"));
}

// A settings file left by running Harlum once with sudo: root's and 0600. The user's Harlum
// cannot read it and must not replace it with its own empty settings.
TEST(Settings, AFileThatCannotBeReadIsNeverReplaced) {
    TempDir dir;
    auto home = dir / "home";
    auto folder = home / ".config/app.harlum.desktop";
    std::filesystem::create_directories(folder);
    auto file = folder / "settings.json";
    const std::string stored = R"({"hotkey": "Ctrl+Shift+D"})";
    write_text(file, stored);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        // Root reads every file: the program runs as nobody, in a home of its own.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        // Only the folders change owner. The file stays root's and unreadable, yet the folder's
        // new owner may rename over it, so just the program's own restraint keeps it from being
        // replaced.
        for (auto p : {home, home / ".config", folder}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        // Mode 0 takes away even the owner's right to read, while the folder stays writable as in
        // the other branch.
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    }
    // These variables point the program at the prepared folder, whatever the caller's environment
    // holds. When setpriv is there, it comes first and runs env as the other user.
    argv.insert(argv.end(), {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                             "XDG_DATA_HOME=" + (home / ".local/share").string(),
                             "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=",
                             (build_dir() / "harlum-call").string(), "set_hotkey", R"({"shortcut": "Alt+Space"})"});
    auto run = run_program(argv);
    EXPECT_NE(run.out.find("it is left as it is"), std::string::npos) << run.out << run.err;
    // Gives the owner the right to read back, without which an ordinary user could not open the
    // file for the comparison.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(read_text(file), stored);
}
