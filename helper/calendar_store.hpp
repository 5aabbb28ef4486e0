#pragma once
// Where reminders and events are kept: the desktop's calendar service (Evolution Data Server)
// when it answers on the session bus, else one iCalendar file per item under the data folder.
#include <libical/ical.h>

#include <ctime>
#include <optional>
#include <string>

namespace trellick {

enum class ItemKind { Reminder, Event };

// A date text read by the accepted forms; `date_only` for "yyyy-MM-dd".
struct ParsedDate {
    std::time_t when = 0;
    bool date_only = false;
};
// ISO 8601 internet date-time with a zone, or "yyyy-MM-dd'T'HH:mm", "yyyy-MM-dd HH:mm",
// "yyyy-MM-dd" in the local zone. Every field is range-checked; nullopt for anything else.
std::optional<ParsedDate> parse_calendar_date(const std::string& text);

// "eds" or "files": the store the next item goes to.
std::string calendar_store_name();

// Saves the component (a VTODO or VEVENT, which this takes) and answers its identifier, or the
// failure's description.
struct SaveResult {
    std::optional<std::string> id;
    std::string error;
};
SaveResult save_calendar_item(ItemKind kind, icalcomponent* item);

// The file store (also used when the desktop's service does not answer).
SaveResult save_to_files(ItemKind kind, icalcomponent* item);
// The desktop's service; nullopt when it is not there (then the files take the item).
bool save_to_desktop_available();
std::optional<SaveResult> save_to_desktop(ItemKind kind, icalcomponent* item);

// 16 random bytes in hex and "@harlum".
std::string new_item_uid();

}  // namespace trellick
