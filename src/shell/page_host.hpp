#pragma once
// What the page bridge, the drop target and the page's URI schemes need of the shell beyond the
// Shell interface: the web context, the windows' views and the scripts run in them. The GTK
// shell provides it; those parts know only this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/shell.hpp"

namespace harlum {

class PageHost : public Shell {
public:
    virtual WebKitWebContext* context() const = 0;
    // The window label of a view, or "" when it is not one of ours.
    virtual std::string label_of(WebKitWebView* view) const = 0;
    virtual WebKitWebView* view_of(std::string_view label) const = 0;
    virtual GtkWidget* window_of(std::string_view label) const = 0;
    // Runs JavaScript in the page of one window (main thread only).
    virtual void run_script(WebKitWebView* view, const std::string& script) = 0;
    // The address vault media stream from, "" when there is none (see Bridge::media_base).
    virtual std::string media_base() const = 0;
};

}  // namespace harlum
