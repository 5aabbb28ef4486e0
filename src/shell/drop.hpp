#pragma once
// Files dragged onto a window reach its page as drop events (instead of WebKit opening them),
// and the page can drag result files out of the window.
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace harlum {

class GtkShell;

void connect_drop_target(GtkShell& shell, WebKitWebView* view);
Result<void> start_drag_out(WebKitWebView* view, const std::vector<std::string>& paths);

}  // namespace harlum
