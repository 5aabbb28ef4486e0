// The desktop's calendar service, Evolution Data Server, over the session bus: the reminder goes
// into the default task list and the event into the default calendar, where the user's calendar
// application shows them and its own alarm notifier fires them.
#include <libecal/libecal.h>

#include <cstdlib>
#include <string>

#include "calendar_store.hpp"

namespace trellick {
namespace {

std::string take_message(GError*& error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace

std::optional<SaveResult> save_to_desktop(ItemKind kind, icalcomponent* item) {
    if (!save_to_desktop_available()) return std::nullopt;
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    if (!registry) {
        // The service is there but does not answer: the files keep the item.
        g_clear_error(&error);
        return std::nullopt;
    }
    bool reminder = kind == ItemKind::Reminder;
    ESource* source = reminder ? e_source_registry_ref_default_task_list(registry) : e_source_registry_ref_default_calendar(registry);
    SaveResult result;
    if (!source) {
        result.error = reminder ? "there is no task list" : "there is no calendar";
    } else {
        // At most a second for "connected": local lists never report it (the whole wait would
        // pass), and the service keeps a change for a remote one until that is online.
        EClient* client = e_cal_client_connect_sync(
            source, reminder ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1, nullptr, &error);
        if (!client) {
            result.error = take_message(error);
        } else {
            char* text = icalcomponent_as_ical_string_r(item);
            ICalComponent* comp = i_cal_component_new_from_string(text);
            std::free(text);
            gchar* uid = nullptr;
            if (comp && e_cal_client_create_object_sync(E_CAL_CLIENT(client), comp, E_CAL_OPERATION_FLAG_NONE, &uid,
                                                        nullptr, &error)) {
                result.id = uid ? uid : "";
            } else {
                result.error = comp ? take_message(error) : "the item could not be read back";
            }
            g_free(uid);
            if (comp) g_object_unref(comp);
            g_object_unref(client);
        }
        g_object_unref(source);
    }
    g_object_unref(registry);
    return result;
}

}  // namespace trellick
