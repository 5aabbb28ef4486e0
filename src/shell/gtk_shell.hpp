#pragma once
// The desktop shell: GTK 3 windows holding WebKitGTK views of the embedded page, the menu-bar
// item, the clipboard, key injection, notifications and the opener. Everything that touches GTK
// runs on the main thread; calls from other threads are posted there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_host.hpp"

namespace harlum {

class App;
class Bridge;
class TrayIndicator;

struct ShellOptions {
    bool automation = false;  // let WebKitWebDriver drive the windows
    std::vector<std::string> argv;  // for relaunch
};

class GtkShell : public PageHost {
public:
    explicit GtkShell(ShellOptions options);
    ~GtkShell() override;

    // Connects the page bridge to the application; before any window opens.
    void attach(App& app);
    // Runs before relaunch() replaces the program: stops activities, saves settings. (After
    // quit() the loop ends and the program's owner shuts the application down.)
    void set_before_exit(std::function<void()> fn) { before_exit_ = std::move(fn); }
    // Runs once on the main thread when the main window's page has painted its first content:
    // the time to prepare what is not needed at once.
    void set_after_first_paint(std::function<void()> fn) { after_first_paint_ = std::move(fn); }
    // On the main thread: runs `fn` once the main window has been mapped (or a second has gone by
    // without that), so that the window is put on screen before the work that follows it.
    void after_main_mapped(std::function<void()> fn);
    // The stored "theme" setting, which picks the ground that windows show before their page
    // paints; open windows take it at once. Any thread.
    void set_theme(std::string theme);
    // Whether the page opens with the welcome tour (no "onboarded" setting yet), which has a
    // ground of its own. Any thread.
    void set_welcome(bool welcome);
    // Runs the GTK main loop until quit().
    void run();

    WebKitWebContext* context() const override { return context_; }
    std::string label_of(WebKitWebView* view) const override;
    WebKitWebView* view_of(std::string_view label) const override;
    std::string media_base() const override;
    GtkWidget* window_of(std::string_view label) const override;

    void post_to_main(std::function<void()> fn) override;
    bool on_main_thread() const override;
    void run_pending_main_work() override;
    void emit_all(std::string_view name, const std::string& payload_json) override;
    void emit_to(std::string_view label, std::string_view name, const std::string& payload_json) override;
    bool window_exists(std::string_view label) override;
    Result<void> open_window(const WindowSpec& spec) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> close_window(std::string_view label) override;
    Result<std::string> clipboard_read_text() override;
    Result<void> clipboard_write_text(const std::string& text) override;
    Result<void> send_key_combo(std::string_view combo) override;
    Result<void> primary_write_text(const std::string& text) override;
    Result<FocusTarget> focused_window() override;
    Result<void> focus_window(unsigned long id) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_with_default(const std::string& path_or_url) override;
    Result<void> reveal_in_file_manager(const std::filesystem::path& path) override;
    void set_menu_item_text(std::string_view item_id, const std::string& text) override;
    void set_recording_status(const std::optional<std::string>& text) override;
    Result<void> create_tray(const std::vector<TrayItem>& items, std::function<void(const std::string& id)> on_click) override;
    bool can_send_keys() override;
    std::optional<MonitorGeometry> primary_monitor() override;
    void quit() override;
    void relaunch() override;

    void run_script(WebKitWebView* view, const std::string& script) override;

private:
    struct Window {
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        // Events sent to this window alone before its page has loaded, delivered once it has.
        std::vector<std::string> before_load;
        bool loaded = false;
        bool see_through = false;
        // The page has put its first content into the document.
        bool rendered = false;
        // When the window was last asked to show, until its page's next frame is logged.
        std::optional<std::chrono::steady_clock::time_point> show_asked;
    };
    Result<void> open_window_on_main(const WindowSpec& spec);
    // The main page has content: once that is painted, logs the figure and runs after_first_paint_.
    void main_rendered(WebKitWebView* view);
    // The window's ground from the first frame, in the colour the page paints.
    void paint_ground(const Window& w);
    // Tells when the page of `view` has content in its document (see on_rendered).
    void watch_rendering(WebKitWebView* view);
    void on_rendered(WebKitUserContentManager* ucm);
    // Figures (with the shell's debug log): a window other than the main one was asked to show;
    // logs when its page has painted its next frame.
    void asked_to_show(std::string_view label);
    void log_paint_after_show(const std::string& label);
    // Runs `action` on the window on the main thread; fails when there is no such window.
    Result<void> with_window(std::string_view label, void (*action)(GtkWidget*));
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static gboolean on_main_mapped(GtkWidget* window, GdkEvent*, gpointer self);
    void run_after_mapped();
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    ShellOptions options_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<TrayIndicator> tray_;
    std::map<std::string, Window, std::less<>> windows_;
    std::function<void()> before_exit_;
    std::function<void()> after_first_paint_;
    std::function<void()> after_mapped_;
    std::string theme_ = "light";
    bool welcome_ = false;
    bool exiting_ = false;
};

}  // namespace harlum
