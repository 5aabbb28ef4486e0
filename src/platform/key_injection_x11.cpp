#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_injection.hpp"

namespace harlum {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

bool has_xtest(Display* d) {
    int event_base, error_base, major, minor;
    return XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
}

// The window named by the root's _NET_ACTIVE_WINDOW; 0 without a window manager that keeps it.
Window net_active_window(Display* d) {
    Atom prop = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return found;
}

// From a window up through its parents to the first one with a WM_CLASS: the focus is often on
// a child of the client window, and the client window often sits inside the frame's.
std::optional<FocusedWindow> with_class(Display* d, Window w) {
    Window root = DefaultRootWindow(d);
    for (int depth = 0; w != 0 && w != root && w != PointerRoot && depth < 32; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            FocusedWindow out{w, hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return out;
        }
        Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) break;
        if (children) XFree(children);
        w = parent;
    }
    return std::nullopt;
}

// A connection of its own for each call: nothing stays tied to an X server that may be gone by
// the next paste, and no connection is shared between threads.
class X11KeyInjector final : public KeyInjector {
public:
    bool available() override {
        DisplayHandle d(XOpenDisplay(nullptr));
        return d && has_xtest(d.get());
    }

    Result<void> send_combo(std::string_view combo) override {
        auto syms = TRY(parse_key_combo(combo));
        if (syms.empty()) return fail("no keys to send");
        DisplayHandle d(XOpenDisplay(nullptr));
        if (!d) return fail("keystrokes can only be sent in an X11 session");
        if (!has_xtest(d.get())) return fail("keystrokes cannot be sent: the X server lacks the XTest extension");
        std::vector<KeyCode> codes;
        for (unsigned long s : syms) {
            KeyCode code = XKeysymToKeycode(d.get(), s);
            if (code == 0) return fail(std::string("the key ") + XKeysymToString(s) + " is not on this keyboard");
            codes.push_back(code);
        }
        for (KeyCode c : codes) XTestFakeKeyEvent(d.get(), c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d.get(), *it, False, CurrentTime);
        XSync(d.get(), False);
        return {};
    }

    Result<FocusedWindow> focused_window() override {
        DisplayHandle d(XOpenDisplay(nullptr));
        if (!d) return fail("the focused window can only be read in an X11 session");
        if (Window active = net_active_window(d.get()))
            if (auto w = with_class(d.get(), active)) return *w;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d.get(), &focus, &revert);
        if (focus == 0 || focus == PointerRoot) return fail("no window has the keyboard focus");
        if (auto w = with_class(d.get(), focus)) return *w;
        return FocusedWindow{focus, "", ""};
    }

    Result<void> activate_window(unsigned long id) override {
        DisplayHandle d(XOpenDisplay(nullptr));
        if (!d) return fail("windows can only be activated in an X11 session");
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = id;
        ev.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;  // from a pager-like tool: window managers honour it without focus-stealing checks
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync(d.get(), False);
        return {};
    }
};

}  // namespace

KeyInjector& key_injector() {
    static X11KeyInjector injector;
    return injector;
}

}  // namespace harlum
