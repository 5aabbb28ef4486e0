#pragma once
// Files dragged onto a window reach its page as drop events (instead of WebKit opening them),
// and the page can drag result files out of the window.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class PageHost;

void connect_drop_target(PageHost& shell, WebKitWebView* view);
// Options: icon (path of a drag image), mode ("copy" or "move"). `done` gets the outcome,
// {"result": "dropped"} or {"result": "cancelled"}, when the drag ends.
Result<void> start_drag_out(WebKitWebView* view, const std::vector<std::string>& paths, const Json& options,
                            std::function<void(Json)> done);

}  // namespace harlum
