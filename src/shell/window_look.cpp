/*
 * Makes a GTK window with a web view transparent, or tells its page that it is not, and lets parts
 * of the page drag it. For dragging, an injected script posts a message on a suitable press, and
 * begin_move turns that message into a move run by the window manager. Nothing is stored here
 * between calls.
 */
#include "shell/window_look.hpp"

#include <string>

namespace harlum {

namespace {

// The script below spells this name out in its postMessage call, so the two must change together.
constexpr const char* kDragHandler = "harlumWindowDrag";
constexpr const char* kDragScript = R"JS((() => {
  const controls = 'button, input, select, textarea, a, label, [role="button"]';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-window-drag]') || e.target.closest(controls)) return;
    e.preventDefault();
    window.webkit.messageHandlers.harlumWindowDrag.postMessage(0);
  }, true);
})())JS";

void begin_move(WebKitUserContentManager*, JSCValue*, gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    // There is no GdkWindow until the widget is realized, and so nothing to move.
    if (!gdk_window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0;
    int y = 0;
    // The message carries no position, so the pointer is asked for its root coordinates. Button 1
    // below is the same primary button that the script sees as 0.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

bool make_see_through(GtkWidget* window, WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (!visual || !gdk_screen_is_composited(screen)) return false;
    // GTK applies a visual when the window is realized, so this has to run before that.
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    return true;
}

void mark_opaque(WebKitWebView* view) {
    auto* ucm = webkit_web_view_get_user_content_manager(view);
    auto* sheet = webkit_user_style_sheet_new(":root { --window-radius: 0px; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    webkit_user_style_sheet_unref(sheet);
}

void connect_drag_regions(GtkWidget* window, WebKitWebView* view) {
    auto* ucm = webkit_web_view_get_user_content_manager(view);
    auto* script = webkit_user_script_new(kDragScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(ucm, kDragHandler);
    // Tied to the window's lifetime: the handler is disconnected when the window is destroyed, so
    // begin_move does not receive a dead pointer.
    g_signal_connect_object(ucm, (std::string("script-message-received::") + kDragHandler).c_str(),
                            G_CALLBACK(begin_move), window, GConnectFlags(0));
}

}  // namespace harlum
