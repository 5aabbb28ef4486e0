// add-reminder and add-event: one reminder (VTODO with a display alarm at its due time) or one
// event (VEVENT) in the user's calendar store.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.hpp"
#include "calendar_store.hpp"
#include "commands.hpp"

namespace trellick {
namespace fs = std::filesystem;

namespace {

// Bounds are tested first, so callers may ask about positions past the end. Only ASCII 0 to 9
// count, which keeps out the signs and spaces atoi would accept.
bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Callers check the same range with digits first; at most four digits reach atoi, so it cannot
// overflow.
int number(const std::string& s, size_t at, size_t n) { return std::atoi(s.substr(at, n).c_str()); }

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table; valid tests it before calling.
int days_in(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Needed because mktime and timegm roll impossible dates over instead of refusing them:
    // 2023-02-30 would become 2 March. A leap second, 60, is refused.
    bool valid() const {
        return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in(year, month) &&
               hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
    }
};

// "yyyy-MM-dd" at `at`.
bool read_date(const std::string& s, size_t at, Fields& f) {
    // Checks the shape alone: 2024-13-40 passes here and is refused later by valid. Text after the
    // ten characters is left to the caller.
    if (!digits(s, at, 4) || s.size() < at + 10 || s[at + 4] != '-' || !digits(s, at + 5, 2) || s[at + 7] != '-' ||
        !digits(s, at + 8, 2))
        return false;
    f.year = number(s, at, 4), f.month = number(s, at + 5, 2), f.day = number(s, at + 8, 2);
    return true;
}

// "HH:mm" at `at`.
bool read_time(const std::string& s, size_t at, Fields& f) {
    if (!digits(s, at, 2) || s.size() < at + 5 || s[at + 2] != ':' || !digits(s, at + 3, 2)) return false;
    f.hour = number(s, at, 2), f.minute = number(s, at + 3, 2);
    return true;
}

// mktime answers -1 both for failure and for the last second before 1970 UTC, which falls in 1969
// or 1970 depending on the zone, so -1 is accepted for those two years. The negative tm_isdst lets
// the C library decide whether summer time applies.
std::optional<std::time_t> local_time(const Fields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900, tm.tm_mon = f.month - 1, tm.tm_mday = f.day;
    tm.tm_hour = f.hour, tm.tm_min = f.minute, tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(f.year == 1969 || f.year == 1970)) return std::nullopt;
    return t;
}

std::time_t utc_time(const Fields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900, tm.tm_mon = f.month - 1, tm.tm_mday = f.day;
    tm.tm_hour = f.hour, tm.tm_min = f.minute, tm.tm_sec = f.second;
    return timegm(&tm);
}

icaltimetype utc(std::time_t t) { return icaltime_from_timet_with_zone(t, 0, icaltimezone_get_utc_timezone()); }

std::string required_title(const char* usage) {
    auto title = positional_arg(1);
    if (!title) fail_with_code(usage);
    return *title;
}

// The caller owns the item, and the properties added to it are freed with it.
icalcomponent* calendar_item(icalcomponent_kind kind, const std::string& title, const std::optional<std::string>& notes) {
    icalcomponent* item = icalcomponent_new(kind);
    icalcomponent_add_property(item, icalproperty_new_uid(new_item_uid().c_str()));
    icalcomponent_add_property(item, icalproperty_new_dtstamp(utc(std::time(nullptr))));
    icalcomponent_add_property(item, icalproperty_new_summary(title.c_str()));
    if (notes) icalcomponent_add_property(item, icalproperty_new_description(notes->c_str()));
    return item;
}

}  // namespace

// The length picks the form: 10 characters for a date, 16 for a local time to the minute, 20 or
// more for seconds with a zone. Each branch runs valid before converting.
// "2024-03-01T09:30:00+02:00" takes the last path: offset is 7200, so 09:30 read as UTC less two
// hours gives 07:30 UTC.
std::optional<ParsedDate> parse_calendar_date(const std::string& s) {
    Fields f;
    if (!read_date(s, 0, f)) return std::nullopt;
    if (s.size() == 10) {
        if (!f.valid()) return std::nullopt;
        auto t = local_time(f);
        if (!t) return std::nullopt;
        return ParsedDate{*t, true};
    }
    if (s.size() < 16 || (s[10] != 'T' && s[10] != ' ') || !read_time(s, 11, f)) return std::nullopt;
    if (s.size() == 16) {
        if (!f.valid()) return std::nullopt;
        auto t = local_time(f);
        if (!t) return std::nullopt;
        return ParsedDate{*t, false};
    }
    // The internet form: seconds and a zone, with "T".
    if (s[10] != 'T' || s.size() < 20 || s[16] != ':' || !digits(s, 17, 2)) return std::nullopt;
    f.second = number(s, 17, 2);
    // Nothing may stand between the seconds and the zone, so a fraction such as .5Z matches
    // neither form and is refused.
    std::string zone = s.substr(19);
    long offset = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
               digits(zone, 4, 2)) {
        int h = number(zone, 1, 2), m = number(zone, 4, 2);
        if (h > 23 || m > 59) return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * (h * 3600L + m * 60L);
    } else {
        return std::nullopt;
    }
    if (!f.valid()) return std::nullopt;
    return ParsedDate{utc_time(f) - offset, false};
}

// getrandom may be interrupted or deliver fewer bytes than asked, so the loop continues from what
// it has. Each byte becomes two hex digits, high half first: 167 gives a7, and 16 bytes give 32
// digits.
std::string new_item_uid() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_with_code(std::string("could not save: no random numbers: ") + harlum::files::errno_text(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out + "@harlum";
}

// Only reports: the save decides again, and an item can still go to the files if the service is
// listed but its registry does not open.
std::string calendar_store_name() {
    const char* forced = std::getenv("HARLUM_CALENDAR");
    if (forced && std::string(forced) == "files") return "files";
    return save_to_desktop_available() ? "eds" : "files";
}

// The item is freed on both paths, so callers must not touch it afterwards. Only an empty optional
// leads on to the files; a desktop result carrying an error is returned as it is.
SaveResult save_calendar_item(ItemKind kind, icalcomponent* item) {
    const char* forced = std::getenv("HARLUM_CALENDAR");
    if (!(forced && std::string(forced) == "files")) {
        if (auto saved = save_to_desktop(kind, item)) {
            icalcomponent_free(item);
            return *saved;
        }
    }
    auto saved = save_to_files(kind, item);
    icalcomponent_free(item);
    return saved;
}

Json cmd_add_reminder() {
    constexpr const char* kUsage = "add-reminder <title> [--notes text] [--due date]";
    std::string title = required_title(kUsage);
    auto notes = option_value("--notes");
    auto due_text = option_value("--due");
    icalcomponent* item = calendar_item(ICAL_VTODO_COMPONENT, title, notes);
    if (due_text) {
        auto due = parse_calendar_date(*due_text);
        if (!due) {
            icalcomponent_free(item);
            fail_with_code("bad due date " + *due_text);
        }
        std::time_t when = due->when;
        // A date alone is due at 09:00 local time; any other form to the minute.
        std::tm local{};
        localtime_r(&when, &local);
        if (due_text->size() < 11) local.tm_hour = 9, local.tm_min = 0;
        local.tm_sec = 0;
        // localtime_r filled in the flag for the parsed time; on a day the clocks change,
        // midnight's flag can be wrong for 09:00, so mktime works it out again.
        local.tm_isdst = -1;
        std::time_t at = std::mktime(&local);
        if (at != static_cast<std::time_t>(-1)) when = at;
        icalcomponent_add_property(item, icalproperty_new_due(utc(when)));
        icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
        icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        // A trigger with a time set is absolute, so the alarm fires at the due time itself and not
        // at an offset from it.
        icaltriggertype trigger = icaltriggertype_from_int(0);
        trigger.time = utc(when);
        icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
        icalcomponent_add_property(alarm, icalproperty_new_description(title.c_str()));
        icalcomponent_add_component(item, alarm);
    }
    auto saved = save_calendar_item(ItemKind::Reminder, item);
    if (!saved.id) fail_with_code("could not save reminder: " + saved.error);
    return Json{{"ok", true}, {"id", *saved.id}, {"title", title}, {"due", due_text.value_or("")}};
}

// Both dates are settled before the item is built, so a bad one ends the command with no component
// to free. Without --end the event lasts an hour.
Json cmd_add_event() {
    constexpr const char* kUsage = "add-event <title> --start date [--end date] [--notes text]";
    std::string title = required_title(kUsage);
    auto start_text = option_value("--start");
    if (!start_text) fail_with_code(kUsage);
    auto start = parse_calendar_date(*start_text);
    if (!start) fail_with_code("bad start date " + *start_text);
    std::time_t end = start->when + 3600;
    if (auto end_text = option_value("--end")) {
        auto parsed = parse_calendar_date(*end_text);
        // An end equal to the start is accepted.
        if (!parsed || parsed->when < start->when) fail_with_code("bad end date " + *end_text);
        end = parsed->when;
    }
    icalcomponent* item = calendar_item(ICAL_VEVENT_COMPONENT, title, option_value("--notes"));
    icalcomponent_add_property(item, icalproperty_new_dtstart(utc(start->when)));
    icalcomponent_add_property(item, icalproperty_new_dtend(utc(end)));
    auto saved = save_calendar_item(ItemKind::Event, item);
    if (!saved.id) fail_with_code("could not save event: " + saved.error);
    return Json{{"ok", true}, {"id", *saved.id}, {"title", title}, {"start", *start_text}};
}

}  // namespace trellick
