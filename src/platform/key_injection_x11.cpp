#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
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
};

}  // namespace

KeyInjector& key_injector() {
    static X11KeyInjector injector;
    return injector;
}

}  // namespace harlum
