#include "shell/drawing.hpp"

#include <cstdlib>
#include <system_error>

namespace harlum {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

bool composite_pages(std::optional<std::string_view> user_choice, bool render_node) {
    if (user_choice) return *user_choice == "0";
    return render_node;
}

bool pages_composited() {
    static const bool composited = [] {
        const char* user = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
        return composite_pages(user ? std::optional<std::string_view>(user) : std::nullopt, has_render_node());
    }();
    return composited;
}

void choose_drawing(WebKitWebView* view) {
    if (pages_composited()) return;
    if (!std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A backdrop blur needs a compositing layer: without one WebKit draws none, and a see-through
    // panel takes a nearly opaque ground instead.
    auto* sheet = webkit_user_style_sheet_new(":root { --glass-alpha: 0.97; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    webkit_user_style_sheet_unref(sheet);
    // Without compositing, a page that has run a view transition is never painted again (WebKit
    // 2.50): the page does not get the API, and changes its view without the animation.
    auto* script = webkit_user_script_new("delete Document.prototype.startViewTransition;",
                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                          nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

namespace {
constexpr const char* kGdkGl = "GDK_GL";
// libglvnd's list of EGL vendors: an empty file names none.
constexpr const char* kEglVendors = "__EGL_VENDOR_LIBRARY_FILENAMES";
}  // namespace

OpenGlKeptOut::OpenGlKeptOut() {
    if (pages_composited()) return;
    if (!std::getenv(kGdkGl)) gdk_ = setenv(kGdkGl, "disable", 1) == 0;
    if (!std::getenv(kEglVendors)) egl_ = setenv(kEglVendors, "/dev/null", 1) == 0;
}

OpenGlKeptOut::~OpenGlKeptOut() {
    if (gdk_) unsetenv(kGdkGl);
    if (egl_) unsetenv(kEglVendors);
}

}  // namespace harlum
