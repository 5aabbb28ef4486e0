#pragma once
// How pages are drawn. WebKit's accelerated compositing draws through OpenGL; on a machine
// without a GPU that is Mesa's software rasteriser, which costs far more memory and time than
// WebKit's own software painting. So pages are composited only where a GPU can draw.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace harlum {

// Whether `dri` holds a DRM render node (renderD*): a GPU driver that can draw. Looking costs a
// directory listing, where asking OpenGL would cost a context at start-up.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Whether pages are composited. `user_choice` is WEBKIT_DISABLE_COMPOSITING_MODE when it is set:
// WebKit follows it ("0" composites, any other value does not), and so does this answer.
// Without it, as a render node allows.
bool composite_pages(std::optional<std::string_view> user_choice, bool render_node);

// The decision for this process, made once from the environment and /dev/dri.
bool pages_composited();

// Draws `view` as decided: without compositing it paints in software (unless the user's variable
// already made WebKit do so), its page learns that see-through panels get no blur behind them
// (its --glass-alpha becomes nearly opaque) and gets no view transitions.
void choose_drawing(WebKitWebView* view);

}  // namespace harlum
