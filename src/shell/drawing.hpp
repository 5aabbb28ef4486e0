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

// Painted in software, this process draws no OpenGL; yet GDK's start-up (GLX) and WebKit's web
// context (EGL) would each load Mesa, whose software driver brings LLVM: about 30 MB. While one
// of these lives (made before gtk_init, released once the web context exists) both find no
// OpenGL; then the environment is as it was, for the web processes, which need Mesa's EGL, and
// for the programs this one starts. Does nothing where pages are composited or where the user
// set either variable.
class OpenGlKeptOut {
public:
    OpenGlKeptOut();
    ~OpenGlKeptOut();
    OpenGlKeptOut(const OpenGlKeptOut&) = delete;
    OpenGlKeptOut& operator=(const OpenGlKeptOut&) = delete;

private:
    bool gdk_ = false;
    bool egl_ = false;
};

}  // namespace harlum
