// The start-up bench's peer: the least a WebKitGTK program does to show a page. One window, one
// view, a one-line page. It logs, to standard error, when the window is mapped and when the page
// has drawn its first frame (the same two-animation-frame wait the shell times its own first
// paint with), then runs until it is stopped.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gboolean on_mapped(GtkWidget *window, GdkEvent *event, gpointer data) {
    (void)event, (void)data;
    fprintf(stderr, "peer window mapped\n");
    g_signal_handlers_disconnect_by_func(window, (gpointer)on_mapped, data);
    return FALSE;
}

static void on_frame(GObject *source, GAsyncResult *result, gpointer data) {
    (void)data;
    JSCValue *v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
    fprintf(stderr, "peer page loaded\n");
    if (v) g_object_unref(v);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "return await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1,
        NULL, NULL, NULL, NULL, on_frame, NULL);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    GtkWidget *view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello</p>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
