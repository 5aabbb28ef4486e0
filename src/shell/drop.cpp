/*
 * Carries files across the window border in both directions. Coming in, GTK's drag signals on a
 * view update one DropState, and the page hears "enter", "over", "leave" and "drop" through send;
 * the paths arrive asynchronously, so on_motion or on_drop asks for them and on_data continues
 * from there. Going out, start_drag_out begins a GTK drag and ties a DragOut to its context, from
 * which the on_out_ handlers serve the files and report the end. connect_drop_target wires both
 * directions and has to run on a view before either works.
 */
#include "shell/drop.hpp"

#include "base/json.hpp"
#include "shell/page_host.hpp"

namespace harlum {

namespace {

// What one drag over a view has shown so far. GTK sends "drag-leave" just before "drag-drop",
// so a leave is only reported when no drop follows in the same turn of the loop.
struct DropState {
    PageHost* shell;
    Json paths = Json::array();
    // The reply to a data request has arrived; paths may still be empty, when nothing dragged was
    // a local file.
    bool have_paths = false;
    // Keeps on_motion from asking for the data again at each pointer movement.
    bool requested = false;
    // The button was released: on_data must finish the drop instead of reporting an "enter".
    bool dropping = false;
    // The page was told "enter", so it is owed a "leave" if the drag goes away.
    bool entered = false;
    int x = 0, y = 0;
    // Id of the idle source that will report a leave, or 0 when none is pending.
    guint leave_source = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Position is the last pointer place seen, in the view's coordinates. The leading check makes the
// script do nothing in a page that has no __HARLUM__ object.
void send(DropState* s, WebKitWebView* view, const char* type) {
    Json e{{"type", type}, {"paths", s->paths}, {"position", {{"x", s->x}, {"y", s->y}}}};
    s->shell->run_script(view, "window.__HARLUM__&&window.__HARLUM__._drop(" + dump(e) + ")");
}

void reset(DropState* s) {
    s->paths = Json::array();
    s->have_paths = s->requested = s->dropping = s->entered = false;
}

// The pointer is (still) over the view: a pending leave was only the pointer passing a border.
DropState* pointer_at(gpointer data, gint x, gint y) {
    auto* s = static_cast<DropState*>(data);
    if (s->leave_source) {
        g_source_remove(s->leave_source);
        s->leave_source = 0;
    }
    s->x = x;
    s->y = y;
    return s;
}

// The first movement asks for the paths, and on_data answers with "enter"; movements before that
// reply send nothing, later ones send "over". Returning TRUE claims the drag, which also keeps the
// signal from WebKit's own handler.
gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* s = pointer_at(data, x, y);
    if (!s->requested) {
        s->requested = true;
        gtk_drag_get_data(widget, ctx, uri_list(), time);
    } else if (s->have_paths) {
        send(s, WEBKIT_WEB_VIEW(widget), "over");
    }
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

// With the paths at hand the drop is reported and finished here. Otherwise dropping stays set and
// on_data does both when the data comes, so the drag must not be finished before then.
gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* s = pointer_at(data, x, y);
    s->dropping = true;
    if (s->have_paths) {
        send(s, WEBKIT_WEB_VIEW(widget), "drop");
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        reset(s);
    } else {
        gtk_drag_get_data(widget, ctx, uri_list(), time);
    }
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer user) {
    auto* s = static_cast<DropState*>(user);
    // Without this WebKit's own handler would run next and take the data as well.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    s->paths = Json::array();
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file) s->paths.push_back(file);
        g_free(file);
    }
    g_strfreev(uris);
    s->have_paths = true;
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (s->dropping) {
        send(s, view, "drop");
        gtk_drag_finish(ctx, TRUE, FALSE, time);
        reset(s);
    } else if (!s->entered) {
        s->entered = true;
        send(s, view, "enter");
    }
}

gboolean report_leave(gpointer data) {
    auto* pair = static_cast<std::pair<DropState*, WebKitWebView*>*>(data);
    auto* s = pair->first;
    // The source ends with this call, so its id is cleared first; pointer_at must not remove it
    // later.
    s->leave_source = 0;
    if (s->entered) send(s, pair->second, "leave");
    reset(s);
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // During a drop that still waits for its data, a leave would reset the state on_data needs.
    if (s->dropping || s->leave_source) return;
    auto* pair = new std::pair<DropState*, WebKitWebView*>(s, WEBKIT_WEB_VIEW(widget));
    // The destroy function frees the pair both after report_leave has run and when pointer_at
    // removes the source first.
    s->leave_source = g_idle_add_full(G_PRIORITY_DEFAULT, report_leave, pair,
                                      [](gpointer p) { delete static_cast<std::pair<DropState*, WebKitWebView*>*>(p); });
}


// Drag out: the files travel as a uri-list.
struct DragOut {
    std::vector<std::string> uris;
    std::function<void(Json)> done;
    bool failed = false;
};

// Null for a drag that start_drag_out did not begin, such as one WebKit starts from the page; the
// handlers below leave those alone.
DragOut* drag_out_of(GdkDragContext* ctx) { return static_cast<DragOut*>(g_object_get_data(G_OBJECT(ctx), "harlum-drag-out")); }

gboolean on_out_failed(GtkWidget*, GdkDragContext* ctx, GtkDragResult, gpointer) {
    if (auto* out = drag_out_of(ctx)) out->failed = true;
    // FALSE lets GTK go on with its own handling of the failure; drag-end follows and reports it.
    return FALSE;
}

void on_out_end(GtkWidget*, GdkDragContext* ctx, gpointer) {
    auto* out = drag_out_of(ctx);
    if (!out || !out->done) return;
    // Moved out before the call, so the callback runs at most once for a drag.
    auto done = std::move(out->done);
    out->done = nullptr;
    done(Json{{"result", out->failed ? "cancelled" : "dropped"}});
}

void on_out_data(GtkWidget* widget, GdkDragContext* ctx, GtkSelectionData* data, guint, guint, gpointer) {
    auto* out = drag_out_of(ctx);
    if (!out) return;
    std::vector<gchar*> list;
    for (auto& u : out->uris) list.push_back(u.data());
    // GTK reads the array up to a null pointer.
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
    g_signal_stop_emission_by_name(widget, "drag-data-get");
}

}  // namespace

void connect_drop_target(PageHost& shell, WebKitWebView* view) {
    auto* state = new DropState{&shell};
    // The view owns the state and frees it at its own end; the shell is only pointed to and must
    // outlive the view.
    g_object_set_data_full(G_OBJECT(view), "harlum-drop", state, [](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-data-get", G_CALLBACK(on_out_data), nullptr);
    g_signal_connect(view, "drag-failed", G_CALLBACK(on_out_failed), nullptr);
    g_signal_connect(view, "drag-end", G_CALLBACK(on_out_end), nullptr);
}

// On an error the callback is dropped uncalled, and the returned failure is the only answer; after
// success on_out_end calls it.
Result<void> start_drag_out(WebKitWebView* view, const std::vector<std::string>& paths, const Json& options,
                            std::function<void(Json)> done) {
    if (!view) return fail("the window is gone");
    if (paths.empty()) return fail("there are no files to drag");
    auto* out = new DragOut{{}, std::move(done)};
    for (const auto& p : paths) {
        // Needs an absolute path. One path that cannot be converted refuses the whole drag.
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        if (!uri) {
            delete out;
            return fail("not a file path: " + p);
        }
        out->uris.emplace_back(uri);
        g_free(uri);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkEvent* event = gtk_get_current_event();
    GdkDragAction action = json_string(options, "mode") == "move" ? GDK_ACTION_MOVE : GDK_ACTION_COPY;
    GdkDragContext* ctx = gtk_drag_begin_with_coordinates(GTK_WIDGET(view), targets, action, 1, event, -1, -1);
    gtk_target_list_unref(targets);
    if (event) gdk_event_free(event);
    if (!ctx) {
        delete out;
        return fail("dragging could not start: no mouse button is held");
    }
    // From here the drag context owns the DragOut and frees it with itself.
    g_object_set_data_full(G_OBJECT(ctx), "harlum-drag-out", out, [](gpointer p) { delete static_cast<DragOut*>(p); });
    if (auto icon = json_string(options, "icon"); icon && !icon->empty()) {
        // Fits the image into 96 by 96 and keeps its proportions: 400 by 200 becomes 96 by 48. An
        // image that cannot be read leaves GTK's default icon.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(icon->c_str(), 96, 96, nullptr)) {
            gtk_drag_set_icon_pixbuf(ctx, pixbuf, 0, 0);
            g_object_unref(pixbuf);
        }
    }
    return {};
}

}  // namespace harlum
