// Whether the desktop's calendar service (Evolution Data Server) runs or can be started on the
// session bus. GIO is opened here at the first question rather than linked: the capabilities
// report asks this, and with a link every run of it would map GIO and what GIO needs even where
// there is no bus to ask.
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#include "calendar_store.hpp"
#include "dl_symbol.hpp"

namespace trellick {
namespace {

constexpr const char* kSources = "org.gnome.evolution.dataserver.Sources5";

struct Gio {
    decltype(&g_bus_get_sync) bus_get_sync;
    decltype(&g_dbus_connection_call_sync) call_sync;
    decltype(&g_variant_new) variant_new;
    decltype(&g_variant_get) variant_get;
    decltype(&g_variant_iter_next) iter_next;
    decltype(&g_variant_iter_free) iter_free;
    decltype(&g_variant_unref) variant_unref;
    decltype(&g_object_unref) object_unref;
    decltype(&g_error_free) error_free;
};

// Null when GIO cannot be opened: then there is no bus to reach either.
const Gio* gio() {
    static Gio g;
    static bool ok = [] {
        void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool all = true;
        auto get = [&](auto& slot, const char* name) { all = dl_symbol(lib, slot, name) && all; };
        get(g.bus_get_sync, "g_bus_get_sync");
        get(g.call_sync, "g_dbus_connection_call_sync");
        get(g.variant_new, "g_variant_new");
        get(g.variant_get, "g_variant_get");
        get(g.iter_next, "g_variant_iter_next");
        get(g.iter_free, "g_variant_iter_free");
        get(g.variant_unref, "g_variant_unref");
        get(g.object_unref, "g_object_unref");
        get(g.error_free, "g_error_free");
        return all;
    }();
    return ok ? &g : nullptr;
}

void clear(const Gio& g, GError*& error) {
    if (error) g.error_free(error);
    error = nullptr;
}

}  // namespace

bool save_to_desktop_available() {
    // Without an address or the usual socket GIO would autolaunch a bus of its own: no bus here.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    bool socket = runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
    if (!(address && *address) && !socket) return false;
    const Gio* g = gio();
    if (!g) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        clear(*g, error);
        return false;
    }
    bool found = false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        bool owner = std::string(method) == "NameHasOwner";
        GVariant* reply = g->call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, owner ? g->variant_new("(s)", kSources) : nullptr, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            clear(*g, error);
            continue;
        }
        if (owner) {
            gboolean has = FALSE;
            g->variant_get(reply, "(b)", &has);
            found = has;
        } else {
            GVariantIter* names = nullptr;
            const char* name = nullptr;
            g->variant_get(reply, "(as)", &names);
            while (g->iter_next(names, "&s", &name))
                if (std::string(name) == kSources) found = true;
            g->iter_free(names);
        }
        g->variant_unref(reply);
        if (found) break;
    }
    g->object_unref(bus);
    return found;
}

}  // namespace trellick
