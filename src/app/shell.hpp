#pragma once
// Everything that touches the desktop goes through this interface. The GTK shell implements it
// for the application; the headless shell serves tests and harlum-call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct WindowSpec {
    std::string label;
    std::string title = "Harlum";
    std::string url = "index.html";  // entry page, relative to the embedded assets
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool center = true;
    bool skip_taskbar = false;
    bool visible = true;
    bool focus = true;
    // Top-left corner in logical pixels; overrides `center`. Wayland compositors place windows
    // themselves and ignore it.
    std::optional<std::pair<int, int>> position;
    bool on_every_workspace = false;
};

// A monitor's area in logical pixels (device pixels divided by the scale factor).
struct MonitorGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One entry of the menu-bar menu; `separator_before` starts a new group.
struct TrayItem {
    std::string id;
    std::string label;
    std::string accelerator;  // shown beside the label where the desktop can
    bool enabled = true;
    bool separator_before = false;
};

// A top-level window of any application, as the keyboard focus finds it.
struct FocusTarget {
    unsigned long id = 0;
    std::string instance;  // WM_CLASS names
    std::string wm_class;
    bool own = false;  // one of this program's windows
    std::string paste_combo = "ctrl+v";  // the keystroke that pastes there
    bool paste_primary = false;          // it pastes the PRIMARY selection, which must hold the text too
};

class Shell {
public:
    virtual ~Shell() = default;

    // The main loop: the thread where page requests, menu clicks and shortcuts arrive.
    virtual void post_to_main(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs `fn` on the main thread and waits for it (directly when already there).
    void run_on_main(const std::function<void()>& fn);
    // On the main thread: runs the work posted to it so far, without waiting for more. The
    // application calls it while it waits for its tasks at quit, when the loop may have ended.
    virtual void run_pending_main_work() {}

    // Events: the payload is serialised JSON. Names were checked by the caller.
    virtual void emit_all(std::string_view name, const std::string& payload_json) = 0;
    virtual void emit_to(std::string_view label, std::string_view name, const std::string& payload_json) = 0;

    // Windows, by label ("main", "palette", "captions").
    virtual bool window_exists(std::string_view label) = 0;
    virtual Result<void> open_window(const WindowSpec& spec) = 0;  // creates, or shows an existing one
    virtual Result<void> show_window(std::string_view label) = 0;  // shows and focuses
    virtual Result<void> hide_window(std::string_view label) = 0;
    virtual Result<void> close_window(std::string_view label) = 0;

    // Clipboard (the CLIPBOARD selection) and synthetic key presses ("ctrl+v").
    virtual Result<std::string> clipboard_read_text() = 0;
    virtual Result<void> clipboard_write_text(const std::string& text) = 0;
    virtual Result<void> send_key_combo(std::string_view combo) = 0;
    // The PRIMARY selection, which some terminals paste instead of the clipboard.
    virtual Result<void> primary_write_text(const std::string& text) = 0;
    // The window that keystrokes go to now, and a request to the window manager to focus one.
    // Without a display both fail.
    virtual Result<FocusTarget> focused_window();
    virtual Result<void> focus_window(unsigned long id);

    // Desktop services.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> open_with_default(const std::string& path_or_url) = 0;
    virtual Result<void> reveal_in_file_manager(const std::filesystem::path& path) = 0;

    // Menu-bar menu: change an item's text, or the recording item (nullopt: "Nothing is recording",
    // disabled). Both are applied on the main thread; a caller elsewhere waits for it.
    virtual void set_menu_item_text(std::string_view item_id, const std::string& text) = 0;
    virtual void set_recording_status(const std::optional<std::string>& text) = 0;

    // Builds the menu-bar item once; clicks arrive on the main thread with the item's id.
    // Without a desktop there is no menu bar: the default does nothing.
    virtual Result<void> create_tray(const std::vector<TrayItem>& items, std::function<void(const std::string& id)> on_click);
    // Whether synthetic key presses can reach other applications (false without a display).
    virtual bool can_send_keys();
    // The primary monitor's area; nullopt without a display.
    virtual std::optional<MonitorGeometry> primary_monitor();

    // Ends the event loop (the settings store is saved by the caller), or restarts the program.
    virtual void quit() = 0;
    virtual void relaunch() = 0;
};

}  // namespace harlum
