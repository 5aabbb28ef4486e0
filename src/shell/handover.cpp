#include "shell/handover.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace harlum {

bool hand_over_to_running_instance() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id && *id)
        g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    // One call answers both questions: a bus without the name refuses it at once (nothing is
    // started on demand), and a running instance shows its window.
    GVariant* reply = g_dbus_connection_call_sync(bus, kAppId, "/app/harlum/desktop", "org.freedesktop.Application", "Activate",
                                                  g_variant_new("(a{sv})", &platform), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace harlum
