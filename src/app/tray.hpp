#pragma once
// The menu-bar menu: its items, what each does, and the recording item that follows the
// meeting and screen recordings. Features that own an item's work register it by name
// (Registry::tray_action).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"

namespace harlum {

class App;

// The twelve items, top to bottom.
std::vector<TrayItem> tray_menu_items();

// What a feature registers for an item (or a step of one), by name:
//   "dictate"                 main thread: end a running dictation, else start a hands-free one
//   "screen"                  a task: capture an area and announce it
//   "rewrite"                 a task: copy the selection and show the palette
//   "vault"                   main thread: create the vault and open its folder
//   "stop_screen_recording"   a task: stop the screen recording and wait for it
//   "stop_meeting_recording"  a task: stop the meeting recording and wait for it
// The recording item asks the registered recording probes "meeting" and "screen".

// Reacts to a click on an item; runs on the main thread and never waits.
void handle_tray_menu(App& app, std::string_view id);

// Shows, restores and focuses the window "main" when it exists.
void focus_main_window(App& app);

// The recording item's text for the two recordings; nullopt for "Nothing is recording".
std::optional<std::string> recording_item_text(bool meeting, bool screen);
// Sets the recording item from the recording probes (from any thread; waits for the change).
void update_tray_recording_item(App& app);

}  // namespace harlum
