/*
 * Checks the desktop commands and the tray menu against a TestApp. Commands go in by name with
 * JSON arguments and come back as a value or an error, whose message is part of what is tested;
 * tray items go straight to handle_tray_menu, and their effects are read from events, counters and
 * the settings file. Where a test needs its own home folder or PATH, TempHome is set up before the
 * TestApp and so also outlives it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/system.hpp"
#include "app/tray.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
// Both counters last as long as the test process and are not reset, so a test reads the value
// first and then expects exactly one more.
std::atomic<int> quit_hook_runs{0};
std::atomic<int> dictate_runs{0};
}  // namespace

// A feature that has something running at quit.
HARLUM_MODULE(system_test_feature) {
    reg.on_quit("test recorder", [](App&) { ++quit_hook_runs; });
}

TEST(SystemCommands, ReadTextLimitsAndErrors) {
    TempDir dir;
    // Makes a file of an exact size without writing its content: resize_file extends the empty
    // file, and the added part reads as zeros.
    auto sized = [&](const std::string& name, std::uintmax_t size) {
        auto p = dir / name;
        std::ofstream(p) << "";
        fs::resize_file(p, size);  // zero bytes are valid UTF-8
        return p.string();
    };
    TestApp t;
    // The limit is inclusive: 20,000,000 bytes are read whole, and one byte more is refused.
    EXPECT_EQ(t.call("read_text", {{"path", sized("exact", 20'000'000)}})->get<std::string>().size(), 20'000'000u);
    EXPECT_EQ(t.call("read_text", {{"path", sized("over", 20'000'001)}}).error().message, "that file is too large to preview");
    // Byte E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which the end of the
    // file cuts short.
    write_text(dir / "latin1.txt", "caf\xe9");
    EXPECT_EQ(t.call("read_text", {{"path", (dir / "latin1.txt").string()}}).error().message, "stream did not contain valid UTF-8");
    auto missing = t.call("read_text", {{"path", (dir / "gone.txt").string()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
    write_text(dir / "ok.txt", "grüße");
    EXPECT_EQ(*t.call("read_text", {{"path", (dir / "ok.txt").string()}}), "grüße");
}

TEST(SystemCommands, Sounds) {
    EXPECT_EQ(sound_name_chars("Glass!"), "Glass");
    // The ö goes as a whole, both of its UTF-8 bytes, so no broken half is left in the name.
    EXPECT_EQ(sound_name_chars("Pörp"), "Prp");
    EXPECT_EQ(sound_name_chars(" 1 a-b "), "1ab");
    auto glass = sound_file("Glass");
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->filename(), "complete.oga");
    EXPECT_TRUE(sound_file("bell"));
    EXPECT_FALSE(sound_file("Pörp"));
    EXPECT_FALSE(sound_file("../../etc/passwd"));

    TempHome home;
    TestApp t;
    // A sound that cannot be found is no error for the caller: the command answers null, just as
    // it does below with sounds switched off and no name given.
    EXPECT_EQ(*t.call("play_sound", {{"name", "Pörp"}}), Json());
    set_setting(**settings_store(t.app()), "sounds", false);
    EXPECT_EQ(*t.call("play_sound", Json::object()), Json());
}

TEST(SystemCommands, LinuxAnswersAndRefusals) {
    TempHome home;
    // With no folder to search, no helper program can be found by name, so the answers do not
    // depend on what the machine has installed.
    home.env().set("PATH", "/nonexistent");
    TestApp t;
    struct Case {
        const char* command;
        Json args;
        // Holds either a value or a failure, so answers and refusals share one table.
        Result<Json> expected;
    };
    // Permission names are matched with their case: "Microphone" is as unknown as "camera", while
    // "screen" is recognised and then refused with a different sentence.
    const Case cases[] = {
        {"permission_reset", {{"kind", "camera"}}, fail("unknown permission")},
        {"permission_reset", {{"kind", "Microphone"}}, fail("unknown permission")},
        {"permission_reset", {{"kind", "screen"}}, fail("the ScreenCapture permission is not managed on this system")},
        {"open_settings_pane", {{"pane", "microphone"}}, fail("the system settings are not available on this system")},
        {"settings_panes", Json::object(), Json::array()},
        {"accessibility_trusted", Json::object(), Json(false)},
        {"window_hide", {{"label", "nobody"}}, Json()},
        {"show_main", Json::object(), Json()},
        {"quick_look", {{"path", (home / "deleted.pdf").string()}}, fail((home / "deleted.pdf").string() + " does not exist")},
        {"reveal_path", {{"path", (home / "deleted.pdf").string()}}, fail("No such file or directory")},
    };
    for (const auto& c : cases) {
        auto r = t.call(c.command, c.args);
        // Must stop the test on a mismatch, because the lines below read the value or the error of
        // both results, and only one of the two exists.
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.command << " " << c.args.dump();
        if (r) {
            EXPECT_EQ(*r, *c.expected) << c.command;
        }
        else EXPECT_EQ(r.error().message, c.expected.error().message) << c.command << " " << c.args.dump();
    }
}

// Without the desktop's settings, the sound server's volume control shows the sound panes.
TEST(SystemCommands, SoundPanesOpenTheVolumeControl) {
    TempHome home;
    auto bin = home / "bin";
    // PATH holds only this folder: the stand-in uses nothing but the shell's own echo.
    write_text(bin / "pavucontrol", "#!/bin/sh\necho \"$@\" > " + (bin / "opened").string() + "\n");
    // The script needs its execute bit before it can be started as a program.
    fs::permissions(bin / "pavucontrol", fs::perms::owner_all);
    home.env().set("PATH", bin.string());
    TestApp t;
    EXPECT_EQ(*t.call("settings_panes", Json::object()), Json::array({"microphone", "speech"}));
    ASSERT_TRUE(t.call("open_settings_pane", Json{{"pane", "microphone"}}));
    // The program runs on its own time, and the shell creates the output file before echo fills
    // it. Waiting for existence alone could therefore read an empty file.
    t.shell().run_until([&] { return fs::exists(bin / "opened") && !read_text(bin / "opened").empty(); },
                        std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(read_text(bin / "opened"), "--tab=4\n");
    // A pane outside the list above is refused even though the volume control is there to open.
    EXPECT_FALSE(t.call("open_settings_pane", Json{{"pane", "accessibility"}}));
}

TEST(TrayMenu, ItemsAndRecordingTexts) {
    auto items = tray_menu_items();
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items.front().accelerator, "Ctrl+Alt+Space");
    // Items are checked by position, so adding or moving one ahead of "stoprec" changes this index
    // as well as the count.
    EXPECT_FALSE(items[8].enabled);
    EXPECT_EQ(items[8].id, "stoprec");
    // The first flag stands for the meeting, the second for the screen; with neither recording
    // there is no text at all.
    EXPECT_EQ(recording_item_text(false, false), std::nullopt);
    EXPECT_EQ(recording_item_text(false, true), "Stop recording the screen");
    EXPECT_EQ(recording_item_text(true, false), "Stop recording the meeting");
    EXPECT_EQ(recording_item_text(true, true), "Stop recording (meeting and screen)");
}

TEST(TrayMenu, ItemsShowViewsAndCallFeatures) {
    TempHome home;
    const std::pair<const char*, const char*> views[] = {
        {"note", "notes"}, {"daily", "notes"}, {"meeting", "studio"}, {"screenrec", "studio"}, {"captions", "live"}};
    for (auto [id, view] : views) {
        // A fresh application for each item, so the event found can only come from this one.
        TestApp app;
        handle_tray_menu(app.app(), id);
        auto e = app.wait_event("tray-action", 1s);
        ASSERT_TRUE(e);
        // Several items share a view, as "note" and "daily" both show "notes", so the action has
        // to carry the item's own id to tell them apart.
        EXPECT_EQ(e->payload, (Json{{"action", id}, {"view", view}}));
        EXPECT_EQ(e->window, "*");
    }
    TestApp t;
    // In place of the dictation's own action, which needs a microphone.
    t.app().replace_tray_action("dictate", [](App&) { ++dictate_runs; });
    int before = dictate_runs;
    handle_tray_menu(t.app(), "dictate");
    // Checked without waiting: the action has to run inside handle_tray_menu, before it returns.
    EXPECT_EQ(dictate_runs, before + 1);
    handle_tray_menu(t.app(), "rewrite");  // without a display the palette opens with the empty text
    auto palette = t.wait_event("palette-text", 5s);
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->payload, (Json{{"text", ""}}));
    // An id that no item has must simply be ignored; the test passes if the call returns.
    handle_tray_menu(t.app(), "unknown");
}

TEST(TrayMenu, QuitStopsActivitiesAndSavesSettings) {
    TempHome home;
    TestApp t;
    auto store = *settings_store(t.app());
    store->set("kept", "yes");
    int before = quit_hook_runs;
    handle_tray_menu(t.app(), "quit");
    EXPECT_EQ(quit_hook_runs, before + 1);
    EXPECT_TRUE(t.shell().quit_requested());
    // Read from the file, not from the store, since the store would show the value even if
    // quitting had saved nothing.
    EXPECT_EQ(parse_json(read_text(store->file()))->at("kept"), "yes");
    t.app().shutdown();  // a second shutdown stops nothing twice
    EXPECT_EQ(quit_hook_runs, before + 1);
}
