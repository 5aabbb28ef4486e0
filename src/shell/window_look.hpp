#pragma once
// How a window without the desktop's own frame looks and moves: a see-through ground where the
// screen can show one, and moving the window by the page's drag regions.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace harlum {

// Gives `window` an alpha channel and `view` a clear background when the screen is composited;
// answers whether it did. Without a compositor the window keeps an opaque ground (a clear one
// would show as black).
bool make_see_through(GtkWidget* window, WebKitWebView* view);

// Tells the page of a window that wanted a see-through ground but keeps an opaque one that its
// corners are square: the page's --window-radius becomes 0, so no rounded card leaves the ground
// showing in its corners.
void mark_opaque(WebKitWebView* view);

// A primary-button press inside an element marked `data-window-drag` (and not on a control
// inside it) starts a window move.
void connect_drag_regions(GtkWidget* window, WebKitWebView* view);

}  // namespace harlum
