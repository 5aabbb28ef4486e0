/*
 * Runs the desktop side of the application on GTK: it creates windows that hold a WebKit view
 * each, sends events to their pages, and serves clipboard, focus, keystrokes, notifications, tray
 * and restart. The shared state is windows_, which maps a label to its window, view and loading
 * progress and belongs to the main thread. Other threads reach it through run_on_main when they
 * need an answer and post_to_main when they do not. The order of use is constructor, attach,
 * open_window, run; load and paint signals then release the scripts and start-up work that waited
 * for them.
 */
#include "shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/key_injection.hpp"
#include "platform/paste_keys.hpp"
#include "shell/bridge.hpp"
#include "shell/drawing.hpp"
#include "shell/drop.hpp"
#include "shell/page_ground.hpp"
#include "shell/schemes.hpp"
#include "shell/tray_indicator.hpp"
#include "shell/window_look.hpp"

namespace harlum {

namespace {

// The closing slash counts twice: own_page compares the whole prefix, so another host that merely
// begins with "app" does not match, and open_window_on_main appends the window's url directly to
// it.
constexpr const char* kPageOrigin = "harlum://app/";

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

// Destroy function of the idle source, so the function object is freed whether it ran or the
// source was removed first.
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Frees the error it is given, so the caller must not use it afterwards; null is accepted.
std::string gerror_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

bool is_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

// Whether a navigation may stay in the window: only the application's own page.
bool own_page(std::string_view uri) {
    return uri.starts_with(kPageOrigin) || uri == "about:blank" || uri == "about:srcdoc";
}

bool opens_in_browser(std::string_view uri) {
    for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
        if (uri.starts_with(scheme)) return true;
    return false;
}

// Returning FALSE leaves the decision to WebKit, which is how the application's own pages load.
// Anything else is ignored here: a clicked https: link goes to the desktop's default program,
// while the same address opened by a script without a user gesture is only logged. A request for a
// new window never gets one, not even for an own page.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_page(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (opens_in_browser(uri) && webkit_navigation_action_is_user_gesture(nav)) {
        if (auto r = static_cast<GtkShell*>(self)->open_with_default(uri); !r) log::warn("shell", "{}", r.error().message);
    } else {
        log::info("shell", "refused to leave the application's page for {}", uri);
    }
    return TRUE;
}

// Set while the program's globals are initialised, before main, so the logged times cover nearly
// the whole start.
const auto process_start = std::chrono::steady_clock::now();
long since_start_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start).count();
}

// The page tells when it has put its first content into the document (before that the window
// would show an empty grey area). Injected ahead of the page's own scripts.
constexpr const char* kRenderedHandler = "harlumRendered";
// The handler name in the script must equal kRenderedHandler. It observes the document itself
// because at document start there is no body or root element yet, and it disconnects at the first
// content, so a document tells once.
constexpr const char* kRenderedScript = R"JS((() => {
  const told = () => window.webkit.messageHandlers.harlumRendered.postMessage(0);
  const seen = () => { const r = document.getElementById('root'); return !!(r && r.firstElementChild); };
  new MutationObserver((_, o) => { if (seen()) { o.disconnect(); told(); } })
    .observe(document, { childList: true, subtree: true });
})())JS";
// How long the work that follows the main window's mapping waits for it at most.
constexpr guint kMappedWaitMs = 1000;

// Calls `done` once `view` has painted its next frame (the second animation frame runs after the
// first was painted) with the time since its page started, or a negative time when the page
// could not tell.
void after_next_frame(WebKitWebView* view, std::function<void(double)> done) {
    webkit_web_view_call_async_javascript_function(
        view, "return await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))))",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the function object back from the call below, so it is freed on failure as
            // well; then the value is null and the callback gets -1.
            std::unique_ptr<std::function<void(double)>> fn(static_cast<std::function<void(double)>*>(data));
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            double at = v ? jsc_value_to_double(v) : -1;
            if (v) g_object_unref(v);
            (*fn)(at);
        },
        new std::function<void(double)>(std::move(done)));
}

// What the page's "system" look follows: the desktop's preference for dark, or a dark theme.
bool desktop_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    // A view into theme, so the comparisons have to come before g_free. "Adwaita-dark" and
    // "Adwaita:dark" both count as dark; "Adwaita" depends on the preference alone.
    std::string_view name = theme ? theme : "";
    bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
    g_free(theme);
    return dark;
}

// The program that replaces this one claims the name on the session bus; give it up first, or
// the new program could find it still taken and hand over to this one as it goes.
void release_instance_name() {
    GApplication* gapp = g_application_get_default();
    // Only the primary instance holds the name: an unregistered or remote one has nothing to
    // release, nor has one that was started as non-unique.
    if (!gapp || !g_application_get_is_registered(gapp) || g_application_get_is_remote(gapp)) return;
    GDBusConnection* bus = g_application_get_dbus_connection(gapp);
    const char* id = g_application_get_application_id(gapp);
    if (!bus || !id || (g_application_get_flags(gapp) & G_APPLICATION_NON_UNIQUE)) return;
    GError* error = nullptr;
    // Synchronous on purpose of order: relaunch replaces the process right after, so the release
    // must be done by then. It waits at most two seconds and a failure is only logged.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ReleaseName", g_variant_new("(s)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    else log::warn("shell", "could not give up the program's name on the session bus: {}", gerror_text(error));
}

// The web process's memory limit: past a third of it WebKit starts freeing caches.
constexpr unsigned kWebMemoryLimitMb = 384;

// GLib calls this from the main loop, not inside the signal itself, so ordinary code may run here.
// The source stays installed: a second SIGTERM arrives here too, and quit ignores the repeat.
gboolean on_signal(gpointer self) {
    static_cast<GtkShell*>(self)->quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Must run on the thread that will run the GTK loop, since that thread is recorded as the main one
// and on_main_thread compares against it.
GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    // One application page and no browsing: WebKit keeps the least it can (no back-forward page
    // cache, the document viewer's small caches) and gives memory back early under pressure.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // The unit is megabytes: with a limit of 384, the third at which caches start to go is 128 MB.
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Before any view exists, since each window loads its page from the harlum: scheme.
    register_schemes(*this);
    log::debug("shell", "pages are drawn {}", pages_composited() ? "with compositing" : "in software, without compositing");
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_unix_signal_add(SIGINT, on_signal, this);
}

// Defined here because Bridge is a complete type in this place, which deleting bridge_ requires.
GtkShell::~GtkShell() = default;

// Has to come before the first open_window, which installs the bridge into every new view without
// checking for it.
void GtkShell::attach(App& app) { bridge_ = std::make_unique<Bridge>(*this, app); }

// Blocks until quit, or a relaunch that could not start the new program, ends the loop.
void GtkShell::run() { gtk_main(); }

std::string GtkShell::media_base() const { return bridge_ ? bridge_->media_base() : std::string(); }

// Reads windows_ directly, as view_of and window_of do, so all three belong on the main thread. An
// unknown view gives "", a label for which on_view_close then finds no window.
std::string GtkShell::label_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_)
        if (w.view == view) return label;
    return "";
}

WebKitWebView* GtkShell::view_of(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
}

GtkWidget* GtkShell::window_of(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
}

// May be called from any thread and returns before fn has run, even on the main thread. Functions
// posted this way share one priority and so run in the order they were posted. What fn captures
// must live until then.
void GtkShell::post_to_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::run_pending_main_work() {
    // The default context belongs to the main thread, so elsewhere this does nothing. The
    // iterations do not block: with nothing pending it returns at once.
    if (!on_main_thread()) return;
    // Bounded: a source that is always ready must not keep the caller here.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// Passes no callback, so the script's result and its errors are dropped.
void GtkShell::run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The name is quoted by dump, but payload_json goes into the script as it is and must already be
// valid JSON: "progress" with {"n":1} ends in _emit("progress",{"n":1}). Nothing is kept back
// here; a page that has no __HARLUM__ object yet misses the event, unlike with emit_to.
void GtkShell::emit_all(std::string_view name, const std::string& payload_json) {
    std::string script = "window.__HARLUM__&&window.__HARLUM__._emit(" + dump(Json(name)) + "," + payload_json + ")";
    post_to_main([this, script] {
        for (const auto& [label, w] : windows_) run_script(w.view, script);
    });
}

// For a window whose page is still loading, the script waits in before_load and on_load_changed
// runs it, in the order of the calls. A label with no window drops the event.
void GtkShell::emit_to(std::string_view label, std::string_view name, const std::string& payload_json) {
    std::string script = "window.__HARLUM__&&window.__HARLUM__._emitHere(" + dump(Json(name)) + "," + payload_json + ")";
    // The label is copied because the view passed in may be gone when the posted function runs.
    post_to_main([this, script, label = std::string(label)] {
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        if (found->second.loaded) run_script(found->second.view, script);
        else found->second.before_load.push_back(script);
    });
}

bool GtkShell::window_exists(std::string_view label) {
    bool found = false;
    // The local is captured by reference here and in the methods below, which relies on
    // run_on_main returning only after the function has run.
    run_on_main([&] { found = windows_.contains(label); });
    return found;
}

Result<void> GtkShell::open_window(const WindowSpec& spec) {
    Result<void> result;
    run_on_main([&] { result = open_window_on_main(spec); });
    return result;
}

Result<void> GtkShell::open_window_on_main(const WindowSpec& spec) {
    // A label names one window. Opening it again only shows the existing one; url, title, size and
    // the rest of the spec are not applied.
    if (windows_.contains(spec.label)) {
        auto* w = window_of(spec.label);
        gtk_widget_show(w);
        if (spec.focus) gtk_window_present(GTK_WINDOW(w));
        asked_to_show(spec.label);
        return {};
    }
    auto* ucm = webkit_user_content_manager_new();
    // The content manager is filled before the view is made from it, and each window has its own:
    // the bridge learns the label from it, and on_rendered uses it to find the window.
    bridge_->install(ucm, spec.label);
    auto* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The palette's page lives in the main page's web process: a process of its own would cost
    // more memory than the page, and starting one would keep the shortcut waiting (a related view
    // takes its context and automation from the main one).
    WebKitWebView* main_view = spec.label == "palette" ? view_of("main") : nullptr;
    auto* view = WEBKIT_WEB_VIEW(main_view ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view, "user-content-manager",
                                                          ucm, "website-policies", policies, nullptr)
                                           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                                          "website-policies", policies, "is-controlled-by-automation",
                                                          options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both objects from here on.
    g_object_unref(ucm);
    g_object_unref(policies);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Adds a style sheet and a script where pages are drawn in software, so it has to come before
    // the page is loaded.
    choose_drawing(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    connect_drop_target(*this, view);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), spec.focus);
    // A given position wins over centring.
    if (spec.position) gtk_window_move(GTK_WINDOW(window), spec.position->first, spec.position->second);
    else if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (spec.on_every_workspace) gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_icon_name(GTK_WINDOW(window), "harlum");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Painted in software, one web process cannot draw a see-through page beside an opaque one:
    // the main page would no longer be painted. A page in the main one's process stays opaque then.
    bool see_through = spec.transparent && (!main_view || pages_composited()) && make_see_through(window, view);
    // Covers both the case where transparency was ruled out above and the one where
    // make_see_through failed; the page is told, so that it does not count on a see-through
    // window.
    if (spec.transparent && !see_through) {
        log::debug("shell", "the {} window keeps an opaque ground", spec.label);
        mark_opaque(view);
    }
    if (!spec.decorations) connect_drag_regions(window, view);
    // on_delete and on_destroy get only the widget, and read from this which window it is.
    g_object_set_data_full(G_OBJECT(window), "harlum-label", g_strdup(spec.label.c_str()), g_free);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    // The entry must exist before the load starts: on_load_changed and on_rendered look the view
    // up here and would otherwise miss its events. Window is the shell's own record; the X11 type
    // is written ::Window.
    Window& w = windows_[spec.label] = Window{window, view};
    w.see_through = see_through;
    // Until the page paints, the view and the window show the page's ground, from the moment the
    // window is mapped (the X server fills it before the toolkit and the web process draw).
    if (!see_through) paint_ground(w);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    watch_rendering(view);

    webkit_web_view_load_uri(view, (std::string(kPageOrigin) + spec.url).c_str());
    // Shows the view inside the window but not the window, whose mapping is decided below.
    gtk_widget_show_all(GTK_WIDGET(view));
    if (!spec.visible) {
        // made ready for its first showing, which then only maps it
        gtk_widget_realize(window);
        return {};
    }
    // Connected before the window is shown, or the one mapping that after_main_mapped waits for
    // could be missed.
    if (spec.label == "main") g_signal_connect(window, "map-event", G_CALLBACK(on_main_mapped), this);
    // Mapped at once: until the page paints, the window shows the page's ground (above).
    gtk_widget_show(window);
    if (spec.focus) gtk_window_present(GTK_WINDOW(window));
    asked_to_show(spec.label);
    return {};
}

// Gives the same colour to three painters: the web view, the toolkit through CSS, and the window's
// own background. It is called again when theme or welcome state changes. Channels run from 0 to
// 255, so 51 becomes 0.2 for GDK and 33 in the CSS.
void GtkShell::paint_ground(const Window& w) {
    Rgb c = page_ground(theme_, desktop_prefers_dark(), welcome_);
    GdkRGBA ground{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    webkit_web_view_set_background_color(w.view, &ground);
    // The toolkit paints the window in its theme's colour until the web process has drawn.
    auto* provider = GTK_CSS_PROVIDER(g_object_get_data(G_OBJECT(w.window), "harlum-ground"));
    // One provider per window, created at the first call and reloaded later; adding a new one each
    // time would pile up style rules. The window's data holds the reference from its creation.
    if (!provider) {
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_set_data_full(G_OBJECT(w.window), "harlum-ground", provider, g_object_unref);
    }
    char css[64];
    // The text is 37 characters with two digits per channel, which fits the buffer with its end
    // mark.
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c.r, c.g, c.b);
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // gtk_widget_get_window gives null until the widget is realized; for a realized one this does
    // nothing.
    gtk_widget_realize(w.window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(w.window), &ground);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// theme_ is read and written on the main thread alone, so it needs no lock. See-through windows
// are passed over, since an opaque ground would cover what lies behind them. Windows opened later
// pick the value up in paint_ground.
void GtkShell::set_theme(std::string theme) {
    post_to_main([this, theme = std::move(theme)] {
        if (theme == theme_) return;
        theme_ = theme;
        for (const auto& [label, w] : windows_)
            if (!w.see_through) paint_ground(w);
    });
}

void GtkShell::set_welcome(bool welcome) {
    post_to_main([this, welcome] {
        if (welcome == welcome_) return;
        welcome_ = welcome;
        for (const auto& [label, w] : windows_)
            if (!w.see_through) paint_ground(w);
    });
}

// Has to be called before the page loads, because the script is injected at document start. The
// signal is connected on this view's own content manager with the handler's name as detail, so
// other messages from the page do not arrive here.
void GtkShell::watch_rendering(WebKitWebView* view) {
    auto* ucm = webkit_web_view_get_user_content_manager(view);
    auto* script = webkit_user_script_new(kRenderedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(ucm, kRenderedHandler);
    g_signal_connect(ucm, (std::string("script-message-received::") + kRenderedHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* ucm, JSCValue*, gpointer self) {
                         static_cast<GtkShell*>(self)->on_rendered(ucm);
                     }),
                     this);
}

// A window is timed only when it was asked to show before its content came; in the opposite order
// asked_to_show starts the timing itself.
void GtkShell::on_rendered(WebKitUserContentManager* ucm) {
    for (auto& [label, w] : windows_) {
        if (webkit_web_view_get_user_content_manager(w.view) != ucm) continue;
        w.rendered = true;
        if (label == "main") main_rendered(w.view);
        else if (w.show_asked) log_paint_after_show(label);
        return;
    }
}

gboolean GtkShell::on_main_mapped(GtkWidget* window, GdkEvent*, gpointer self) {
    log::debug("shell", "start-up: main window mapped at {} ms", since_start_ms());
    // Hiding and showing the main window maps it again; start-up work must follow the first
    // mapping only.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_main_mapped), self);
    static_cast<GtkShell*>(self)->run_after_mapped();
    return FALSE;
}

// Holds one function; a second call replaces one that has not run yet. Whichever comes first, the
// mapping or the timer, runs it, and the other finds nothing left. When the window was mapped
// before this call, only the timer remains, so the work starts after 1000 ms.
void GtkShell::after_main_mapped(std::function<void()> fn) {
    after_mapped_ = std::move(fn);
    // A window manager that keeps the window back must not keep the rest waiting.
    g_timeout_add(kMappedWaitMs, +[](gpointer self) {
        static_cast<GtkShell*>(self)->run_after_mapped();
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkShell::run_after_mapped() {
    auto fn = std::move(after_mapped_);
    after_mapped_ = nullptr;
    // Not inside the event's handler: the work may well run a loop of its own.
    if (fn) post_to_main(std::move(fn));
}

// Serves debug logging only. The main window is left out because main_rendered logs its first
// paint. A repeated request keeps the earlier time until that paint has been logged.
void GtkShell::asked_to_show(std::string_view label) {
    if (label == "main" || !log::enabled(log::Level::Debug, "shell")) return;
    auto found = windows_.find(label);
    if (found == windows_.end() || found->second.show_asked) return;
    found->second.show_asked = std::chrono::steady_clock::now();
    if (found->second.rendered) log_paint_after_show(found->first);
}

void GtkShell::log_paint_after_show(const std::string& label) {
    after_next_frame(view_of(label), [this, label](double) {
        // Looked up again because the window may have been closed while the frame was awaited.
        auto found = windows_.find(label);
        if (found == windows_.end() || !found->second.show_asked) return;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        *found->second.show_asked).count();
        // Cleared so that the next showing is timed afresh.
        found->second.show_asked.reset();
        log::debug("shell", "window {} painted {} ms after it was asked to show", label, ms);
    });
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    for (auto& [label, w] : shell->windows_) {
        if (w.view != view) continue;
        // Any event but the last sets this back to false, so during a reload emit_to queues
        // scripts again instead of running them in a page that is about to go.
        w.loaded = event == WEBKIT_LOAD_FINISHED;
        if (!w.loaded) return;
        auto scripts = std::move(w.before_load);
        w.before_load.clear();
        for (const auto& script : scripts) shell->run_script(view, script);
        return;
    }
}

// Runs the function kept in after_first_paint_, which is moved out first: a reloaded page renders
// again but does not repeat the start-up work. It also runs when the page could not tell its time;
// only the log line is left out then.
void GtkShell::main_rendered(WebKitWebView* view) {
    after_next_frame(view, [this](double page_ms) {
        if (page_ms >= 0)
            log::debug("shell", "start-up: main window's first paint at {} ms ({:.0f} ms after the page started)",
                       since_start_ms(), page_ms);
        auto prepare = std::move(after_first_paint_);
        after_first_paint_ = nullptr;
        if (prepare) prepare();
    });
}

// TRUE stops GTK from destroying the window, so the main page stays loaded and can be shown again.
// FALSE lets other windows be destroyed, after which on_destroy forgets them.
gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "harlum-label"));
    if (label && std::strcmp(label, "main") == 0) {
        gtk_widget_hide(widget);  // the program lives on in the menu bar
        return TRUE;
    }
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "harlum-label"));
    // Drops the record with any scripts still queued for the page, and frees the label for a new
    // window.
    if (label) shell->windows_.erase(std::string(label));
}

// The automation session drives the existing main window instead of getting a new one; before that
// window is open this gives null.
WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_of("main");
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "harlum");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

void GtkShell::on_view_close(WebKitWebView* view, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Destroying the window runs on_destroy, which removes its entry.
    std::string label = shell->label_of(view);
    // The automation session ending closes the main view: that ends the program.
    if (label == "main") return shell->quit();
    if (auto* w = shell->window_of(label)) gtk_widget_destroy(w);
}

Result<void> GtkShell::show_window(std::string_view label) {
    auto shown = with_window(label, [](GtkWidget* w) {
        gtk_widget_show(w);
        gtk_window_deiconify(GTK_WINDOW(w));
        // Asked for from outside (another start of the program, the menu-bar item) there is no
        // input event to date the request; a window manager that guards against focus stealing
        // refuses an undated one, so it carries the X server's time.
        guint32 time = gtk_get_current_event_time();
        // A time is fetched only when there is no event to take it from and the window is an X11
        // one; on other displays the request goes out undated.
        GdkWindow* gw = gtk_widget_get_window(w);
        if (time == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
        gtk_window_present_with_time(GTK_WINDOW(w), time);
    });
    if (shown) run_on_main([&] { asked_to_show(label); });
    return shown;
}

// Runs action on the main thread and fails when the label is unknown. A plain function pointer is
// enough for GTK's own functions, as in hide_window, and for lambdas without captures.
Result<void> GtkShell::with_window(std::string_view label, void (*action)(GtkWidget*)) {
    Result<void> result;
    run_on_main([&] {
        auto* w = window_of(label);
        if (!w) return void(result = fail("no window labelled " + std::string(label)));
        action(w);
    });
    return result;
}

Result<void> GtkShell::hide_window(std::string_view label) { return with_window(label, gtk_widget_hide); }

// Destroying a widget sends no delete-event, so on_delete is not asked: this really closes the
// main window where its close button would only hide it.
Result<void> GtkShell::close_window(std::string_view label) { return with_window(label, gtk_widget_destroy); }

Result<std::string> GtkShell::clipboard_read_text() {
    Result<std::string> result;
    run_on_main([&] {
        // Waits in a loop of its own, so other events and posted work can run before it returns. A
        // clipboard without text gives null and so an empty string, not an error.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        result = text ? std::string(text) : std::string();
        g_free(text);
    });
    return result;
}

Result<void> GtkShell::clipboard_write_text(const std::string& text) {
    run_on_main([&] {
        auto* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        // Asks a clipboard manager to keep the text, so it can still be pasted after the program
        // has ended.
        gtk_clipboard_store(cb);
    });
    return {};
}

// Sets the selection that a middle click pastes; the ordinary clipboard stays as it is.
Result<void> GtkShell::primary_write_text(const std::string& text) {
    run_on_main([&] {
        auto* cb = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    });
    return {};
}

// GDK is asked only on the main thread, while the key injector is called on the caller's. An error
// from the injector is returned at once by TRY.
Result<FocusTarget> GtkShell::focused_window() {
    bool x11 = false;
    run_on_main([&] { x11 = is_x11(); });
    if (!x11) return fail("the focused window can only be read in an X11 session");
    auto found = TRY(key_injector().focused_window());
    // Has to read the names before the next line moves them into the result.
    auto keys = paste_keys_for(found.instance, found.wm_class);
    FocusTarget out{found.id, std::move(found.instance), std::move(found.wm_class), false, std::string(keys.combo), keys.primary};
    run_on_main([&] {
        // GDK finds an X window id only if the window belongs to this process, which tells the
        // program's own windows from others; it replaces the false set above.
        out.own = gdk_x11_window_lookup_for_display(gdk_display_get_default(), static_cast<::Window>(out.id)) != nullptr;
    });
    return out;
}

Result<void> GtkShell::focus_window(unsigned long id) {
    bool x11 = false;
    run_on_main([&] { x11 = is_x11(); });
    if (!x11) return fail("windows can only be focused in an X11 session");
    return key_injector().activate_window(id);
}

bool GtkShell::can_send_keys() {
    bool x11 = false;
    run_on_main([&] { x11 = is_x11(); });
    return x11 && key_injector().available();
}

std::optional<MonitorGeometry> GtkShell::primary_monitor() {
    std::optional<MonitorGeometry> out;
    run_on_main([&] {
        auto* display = gdk_display_get_default();
        if (!display) return;
        auto* monitor = gdk_display_get_primary_monitor(display);
        // A display need not name a primary monitor; the first one listed stands in. With no
        // display or no monitor the result stays empty.
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);  // already in logical pixels
        out = MonitorGeometry{r.x, r.y, r.width, r.height};
    });
    return out;
}

Result<void> GtkShell::send_key_combo(std::string_view combo) {
    bool x11 = false;
    run_on_main([&] { x11 = is_x11(); });
    if (!x11) return fail("keystrokes can only be sent in an X11 session");
    return key_injector().send_combo(combo);
}

Result<void> GtkShell::notify(const std::string& title, const std::string& body) {
    Result<void> result;
    run_on_main([&] {
        // The connection is set up at the first notification, and a failed set-up is tried again
        // at the next.
        if (!notify_is_initted() && !notify_init("Harlum")) {
            result = fail("notifications are not available");
            return;
        }
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "harlum");
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) result = fail("could not show the notification: " + gerror_text(error));
        g_object_unref(n);
    });
    return result;
}

Result<void> GtkShell::open_with_default(const std::string& path_or_url) {
    std::string uri;
    if (path_or_url.starts_with("/")) {
        gchar* u = g_filename_to_uri(path_or_url.c_str(), nullptr, nullptr);
        if (!u) return fail("could not open " + path_or_url);
        uri = u;
        g_free(u);
    } else {
        uri = path_or_url;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail("could not open " + path_or_url + ": " + gerror_text(error));
    return {};
}

// Asks the file manager over the session bus to show the file selected in its folder. When there
// is no bus, no reply within three seconds or no URI for the path, it falls back to opening the
// parent folder, without a selection.
Result<void> GtkShell::reveal_in_file_manager(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus) {
            const gchar* uris[] = {uri, nullptr};
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
            g_object_unref(bus);
            if (reply) {
                g_variant_unref(reply);
                g_free(uri);
                return {};
            }
        }
        // Reached with error set either by the bus or by the call; gerror_text frees it in both
        // cases.
        log::debug("shell", "no file manager answered: {}", gerror_text(error));
        g_free(uri);
    }
    return open_with_default(path.parent_path().string());
}

Result<void> GtkShell::create_tray(const std::vector<TrayItem>& items, std::function<void(const std::string&)> on_click) {
    Result<void> result;
    run_on_main([&] {
        auto tray = TrayIndicator::create(items, std::move(on_click));
        // A failure leaves an earlier tray in place; only a new one that was really made replaces
        // it.
        if (!tray) result = std::unexpected(tray.error());
        else tray_ = std::move(*tray);
    });
    return result;
}

void GtkShell::set_menu_item_text(std::string_view item_id, const std::string& text) {
    run_on_main([&] {
        if (tray_) tray_->set_text(item_id, text);
    });
}

void GtkShell::set_recording_status(const std::optional<std::string>& text) {
    run_on_main([&] {
        // Without a tray, which may have failed to be created, this does nothing. The id must be
        // that of an item passed to create_tray; no text means no recording, so the item is
        // disabled as well.
        if (!tray_) return;
        tray_->set_enabled("stoprec", text.has_value());
        tray_->set_text("stoprec", text.value_or("Nothing is recording"));
    });
}

// Can be called from any thread and repeatedly: signals, the page and automation may all ask, and
// exiting_ lets only the first through. Posting it means the loop is not ended inside the callback
// that asked.
void GtkShell::quit() {
    post_to_main([this] {
        if (exiting_) return;
        exiting_ = true;
        tray_.reset();
        gtk_main_quit();
    });
}

// execv replaces the process in place, so no destructor runs: what must be finished or released
// has to come before it. That is why the before_exit_ hook runs first, then the tray goes, then
// the bus name.
void GtkShell::relaunch() {
    post_to_main([this] {
        if (before_exit_) before_exit_();
        tray_.reset();
        release_instance_name();
        std::vector<char*> argv;
        for (auto& a : options_.argv) argv.push_back(a.data());
        // execv reads the arguments up to a null pointer; the strings stay owned by options_.
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only when execv failed. Tray and name are already given up, so the program ends
        // instead of going on.
        log::error("shell", "could not start Harlum again: {}", files::errno_text(errno));
        gtk_main_quit();
    });
}

}  // namespace harlum
