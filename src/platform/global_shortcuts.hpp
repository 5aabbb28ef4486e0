#pragma once
// System-wide shortcuts on X11: passive key grabs on the root window of our own display
// connection, one per Caps/Num Lock combination, with detectable auto-repeat so a held key gives
// one press and one release. A grab another client holds is refused at once. Presses and
// releases are delivered on the layer's event thread.
#include <functional>
#include <mutex>

#include "base/result.hpp"
#include "platform/shortcut.hpp"

namespace harlum {

enum class KeyState { Pressed, Released };

class GlobalShortcuts {
public:
    using Handler = std::function<void(const Shortcut&, KeyState)>;

    static GlobalShortcuts& get();

    // Called on the event thread for every press and release of a registered shortcut.
    void set_handler(Handler handler);
    // Grabs the shortcut. Fails when there is no X11 session, the key is not on the keyboard,
    // or another client (or another of our shortcuts) holds the combination.
    Result<void> register_shortcut(const Shortcut& shortcut);
    // Releases every grab of ours.
    void unregister_all();
    // Releases every grab and closes the display connection (before the X server may go away).
    void close();

    struct Impl;

private:
    GlobalShortcuts();
    Impl* impl_;
};

}  // namespace harlum
