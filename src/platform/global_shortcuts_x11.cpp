/*
 * Registers key grabs with the X server and turns the key events they produce into handler calls.
 * The first registration opens the display connection and starts a thread that polls it; that
 * thread matches presses against the list of grabs, remembers which keys are down and calls the
 * handler with no lock held. One mutex guards the grabs, the held keys and the handler between
 * callers and the thread. Closing ends the thread before the connection goes.
 */
#include "platform/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace harlum {

namespace {

Display* g_display = nullptr;  // ours; set once
XErrorHandler g_previous_handler = nullptr;
std::atomic<int> g_last_error{0};

// Errors on our connection are recorded for the request that caused them; errors on other
// connections (the GTK shell's) go to the handler that was there before.
int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_display) {
        // Swallowed here because Xlib's default handler would end the process; register_shortcut()
        // reads the code after a sync.
        g_last_error = event->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

std::string x_error_text(Display* display, int code) {
    if (code == BadAccess) return "another application already uses this key combination";
    char buf[256] = {0};
    XGetErrorText(display, code, buf, sizeof buf);
    return buf;
}

// Alt is taken as Mod1 and Super as Mod4, the usual X layout; Ctrl+Alt gives 4 | 8 = 12.
unsigned x_modifiers(unsigned mods) {
    unsigned out = 0;
    if (mods & kModControl) out |= ControlMask;
    if (mods & kModAlt) out |= Mod1Mask;
    if (mods & kModShift) out |= ShiftMask;
    if (mods & kModSuper) out |= Mod4Mask;
    return out;
}

}  // namespace

struct GlobalShortcuts::Impl {
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode;
        unsigned mods;
    };

    std::mutex mutex;
    Display* display = nullptr;
    Window root = 0;
    unsigned num_lock = 0;
    std::vector<Grab> grabs;
    std::map<KeyCode, Shortcut> held;  // pressed and not yet released
    Handler handler;
    std::thread events;
    std::atomic<bool> closing{false};

    // The caller holds the mutex. A failed open leaves display null, so the next registration
    // tries again.
    Result<void> ensure_open() {
        if (display) return {};
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            if (wayland && *wayland)
                return fail("global shortcuts need an X11 session, and this Wayland session offers no X11 display");
            return fail("global shortcuts need an X11 session, and no X11 display could be opened");
        }
        display = d;
        g_display = d;
        g_previous_handler = XSetErrorHandler(on_x_error);
        root = DefaultRootWindow(d);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        if (!supported) log::warn("dictation", "the X server cannot report held keys without repeats");
        num_lock = num_lock_mask();
        closing = false;
        events = std::thread([this] { event_loop(); });
        return {};
    }

    unsigned num_lock_mask() {
        unsigned mask = 0;
        KeyCode nl = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map) return Mod2Mask;
        // Row m of the map lists the keys of modifier bit m: Num Lock found in row 4 gives 1 << 4
        // = 16, which is Mod2Mask. Unused slots hold 0, so without the test for 0 a keyboard
        // lacking Num Lock would match them.
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (nl != 0 && map->modifiermap[m * map->max_keypermod + k] == nl) mask = 1u << m;
        XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    // A grab matches the modifier state exactly, lock keys included, so one shortcut takes four
    // grabs. With Num Lock on Mod2 the extras are 0, 2, 16 and 18.
    std::vector<unsigned> lock_combinations() const {
        return {0u, LockMask, num_lock, LockMask | num_lock};
    }

    void event_loop() {
        int fd = ConnectionNumber(display);
        while (!closing) {
            // The 100 ms limit lets the loop notice closing, and picks up events that an XSync on
            // another thread has already moved into Xlib's queue, where poll cannot see them.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            std::vector<std::pair<Shortcut, KeyState>> fired;
            Handler h;
            {
                std::lock_guard lock(mutex);
                while (XPending(display) > 0) {
                    XEvent ev;
                    XNextEvent(display, &ev);
                    if (ev.type == KeyPress) on_press(ev.xkey, fired);
                    else if (ev.type == KeyRelease) on_release(ev.xkey, fired);
                }
                h = handler;
            }
            // Called without the mutex, so the handler may itself register or release shortcuts.
            if (h)
                for (auto& [s, state] : fired) h(s, state);
        }
    }

    void on_press(const XKeyEvent& ev, std::vector<std::pair<Shortcut, KeyState>>& fired) {
        // Drops the lock and mouse button bits: Ctrl with Num Lock on arrives as 4 | 16 = 20 and
        // is matched as 4.
        unsigned mods = ev.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
        auto it = std::find_if(grabs.begin(), grabs.end(),
                               [&](const Grab& g) { return g.keycode == ev.keycode && g.mods == mods; });
        if (it == grabs.end()) return;
        // With detectable auto-repeat a held key repeats its press alone: only the first counts.
        if (held.contains(static_cast<KeyCode>(ev.keycode))) return;
        held[static_cast<KeyCode>(ev.keycode)] = it->shortcut;
        fired.emplace_back(it->shortcut, KeyState::Pressed);
    }

    void on_release(const XKeyEvent& ev, std::vector<std::pair<Shortcut, KeyState>>& fired) {
        // Matched by key alone: the modifiers may already be up when the key is let go.
        auto it = held.find(static_cast<KeyCode>(ev.keycode));
        if (it == held.end()) return;
        fired.emplace_back(it->second, KeyState::Released);
        held.erase(it);
    }

    void ungrab(KeyCode keycode, unsigned mods) {
        for (unsigned extra : lock_combinations()) XUngrabKey(display, keycode, mods | extra, root);
    }
};

GlobalShortcuts::GlobalShortcuts() : impl_(new Impl) {}

GlobalShortcuts& GlobalShortcuts::get() {
    // Kept for the life of the process: its event thread never ends.
    static GlobalShortcuts* instance = new GlobalShortcuts();
    return *instance;
}

void GlobalShortcuts::set_handler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
    std::lock_guard lock(impl_->mutex);
    TRY_VOID(impl_->ensure_open());
    Display* d = impl_->display;
    KeyCode keycode = XKeysymToKeycode(d, shortcut.keysym);
    if (keycode == 0) return fail("the key " + shortcut.key + " is not on this keyboard");
    unsigned mods = x_modifiers(shortcut.modifiers);
    // The server lets a client repeat its own grab without an error, so duplicates have to be
    // caught here.
    for (const auto& g : impl_->grabs)
        if (g.keycode == keycode && g.mods == mods) return fail("another Harlum shortcut already uses this key combination");
    // Grab errors arrive later than the calls: the first sync collects errors of earlier requests,
    // the second those of the four grabs.
    XSync(d, False);
    g_last_error = 0;
    for (unsigned extra : impl_->lock_combinations()) XGrabKey(d, keycode, mods | extra, impl_->root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (int code = g_last_error.exchange(0); code != 0) {
        // Some of the four grabs may have succeeded; all are released so a refused shortcut leaves
        // nothing behind.
        impl_->ungrab(keycode, mods);
        XSync(d, False);
        g_last_error = 0;
        return fail(x_error_text(d, code));
    }
    impl_->grabs.push_back({shortcut, keycode, mods});
    return {};
}

void GlobalShortcuts::close() {
    unregister_all();
    impl_->closing = true;
    // Joined without the mutex, which the loop takes on each round. The handler must not call
    // close(), as its thread would be joining itself.
    if (impl_->events.joinable()) impl_->events.join();
    std::lock_guard lock(impl_->mutex);
    if (!impl_->display) return;
    XCloseDisplay(impl_->display);
    impl_->display = nullptr;
    g_display = nullptr;
}

void GlobalShortcuts::unregister_all() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->display) return;
    for (const auto& g : impl_->grabs) impl_->ungrab(g.keycode, g.mods);
    impl_->grabs.clear();
    // A key that is down now will not have its release reported.
    impl_->held.clear();
    XSync(impl_->display, False);
    g_last_error = 0;
}

}  // namespace harlum
