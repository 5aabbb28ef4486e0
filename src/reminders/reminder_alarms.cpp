/*
 * Finds VTODO alarms in the .ics files of one folder, shows those that have come due and writes
 * the acknowledgement back into the file. The task begun by start_reminder_alarms runs the loop:
 * pending_alarms gives a sorted list, its earliest usable trigger decides when to act, and
 * fire_due_alarms shows and marks. The files hold the lasting state, so the list is read again
 * after a firing or a folder change. Files whose notification failed are remembered only in the
 * task's `failed` list.
 */
#include "reminders/reminder_alarms.hpp"

#include <libical/ical.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/app.hpp"
#include "app/registry.hpp"
#include "base/dates.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr size_t kNotesChars = 200;

// A VCALENDAR from a file, or null. The caller frees it.
icalcomponent* read_calendar(const fs::path& file) {
    auto text = files::read_file(file, 4 << 20);
    if (!text) return nullptr;
    return icalparser_parse_string(text->c_str());
}

// The root may itself be the VTODO; otherwise its first one counts and further ones are ignored.
// The result belongs to `calendar`, so it must not be used once that is freed.
icalcomponent* first_todo(icalcomponent* calendar) {
    if (icalcomponent_isa(calendar) == ICAL_VTODO_COMPONENT) return calendar;
    return icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
}

// Either sign is enough, as a file may carry the status without the completion time or the
// reverse.
bool completed(icalcomponent* todo) {
    return icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED ||
           icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
}

// 0 means "no time" to the callers, which test for it. A time without a zone is read as UTC, not
// as local time.
std::time_t to_time(icaltimetype t) {
    if (icaltime_is_null_time(t)) return 0;
    return icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone());
}

// The absolute time of an alarm; relative triggers count from the due time.
std::time_t trigger_time(icalcomponent* alarm, std::time_t due) {
    icalproperty* p = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!p) return 0;
    icaltriggertype trigger = icalproperty_get_trigger(p);
    if (!icaltime_is_null_time(trigger.time)) return to_time(trigger.time);
    // A relative trigger has nothing to count from without a due time; the callers skip the 0.
    if (!due) return 0;
    // A duration before the due time is negative: due 10:00 with -PT15M adds -900 seconds and
    // gives 09:45.
    return due + icaldurationtype_as_int(trigger.duration);
}

// Presence alone counts. The property's time is not compared with the trigger, so moving an alarm
// later does not revive it while the property is there.
bool acknowledged(icalcomponent* alarm) {
    return icalcomponent_get_first_property(alarm, ICAL_ACKNOWLEDGED_PROPERTY) != nullptr;
}

// libical gives null for a property that is absent, and std::string must not be built from null.
std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

std::string local_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return dates::format(tm, "%Y-%m-%d %H:%M");
}

}  // namespace

Result<fs::path> reminders_dir() { return TRY(paths::data_home()) / "Harlum" / "calendar" / "reminders"; }

std::vector<ReminderAlarm> pending_alarms(const fs::path& dir) {
    std::vector<ReminderAlarm> out;
    std::error_code ec;
    // With `ec`, a folder that cannot be opened yields no entries instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // ".a.ics" also has the extension .ics, so hidden files need a test of their own.
        if (entry.path().extension() != ".ics" || entry.path().filename().string().starts_with(".")) continue;
        icalcomponent* calendar = read_calendar(entry.path());
        if (!calendar) continue;
        icalcomponent* todo = first_todo(calendar);
        if (todo && !completed(todo)) {
            std::time_t due = to_time(icalcomponent_get_due(todo));
            for (icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); alarm;
                 alarm = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
                std::time_t at = trigger_time(alarm, due);
                if (!at || acknowledged(alarm)) continue;
                // One entry per alarm, so a reminder with two alarms is listed twice. The strings
                // are copied because the calendar that owns them is freed below.
                out.push_back({entry.path(), text_of(icalcomponent_get_summary(todo)),
                               text_of(icalcomponent_get_description(todo)), due, at});
            }
        }
        icalcomponent_free(calendar);
    }
    // fire_due_alarms and the task's next_alarm both rely on this order.
    std::ranges::sort(out, {}, &ReminderAlarm::trigger);
    return out;
}

// Reads the file afresh and marks all its alarms due by `now`, not just the one shown. With alarms
// at 09:00 and 09:45, a call at 09:30 marks the first and leaves the second to fire.
Result<void> acknowledge_alarms(const fs::path& file, std::time_t now) {
    icalcomponent* calendar = read_calendar(file);
    if (!calendar) return fail("could not read " + file.string());
    icalcomponent* todo = first_todo(calendar);
    if (todo) {
        std::time_t due = to_time(icalcomponent_get_due(todo));
        for (icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT); alarm;
             alarm = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
            std::time_t at = trigger_time(alarm, due);
            if (!at || at > now || acknowledged(alarm)) continue;
            // The alarm takes ownership of the new property, so freeing the calendar frees it too.
            icalcomponent_add_property(
                alarm, icalproperty_new_acknowledged(icaltime_from_timet_with_zone(now, 0, icaltimezone_get_utc_timezone())));
        }
    }
    // The _r form hands its buffer to the caller, hence the copy and the free.
    char* text = icalcomponent_as_ical_string_r(calendar);
    std::string body = text ? text : "";
    std::free(text);
    icalcomponent_free(calendar);
    return files::write_atomic(file, body, 0600);
}

std::string alarm_body(const ReminderAlarm& alarm, std::time_t started) {
    std::string body(text::take_chars(alarm.notes, kNotesChars));
    // The time shown is the due time where there is one, while the choice of wording goes by the
    // trigger.
    std::time_t when = alarm.due ? alarm.due : alarm.trigger;
    std::string due = (alarm.trigger < started ? "was due " : "due ") + local_text(when);
    return body.empty() ? due : body + "\n" + due;
}

// Counts notifications, not alarms: three missed alarms in one file give one notification and add
// 1, because acknowledge_alarms marks all three and `done` skips the other two entries in this
// pass.
int fire_due_alarms(const fs::path& dir, std::time_t now, std::time_t started, const Notifier& notify,
                    std::vector<fs::path>& failed) {
    int fired = 0;
    std::vector<fs::path> done;
    for (const auto& alarm : pending_alarms(dir)) {
        // The list is sorted, so the first alarm still ahead ends the pass.
        if (alarm.trigger > now) break;
        if (std::ranges::find(failed, alarm.file) != failed.end() || std::ranges::find(done, alarm.file) != done.end())
            continue;
        if (auto shown = notify(alarm.title, alarm_body(alarm, started)); !shown) {
            log::warn("meetings", "reminder \"{}\" could not be shown, it stays due until the next start: {}", alarm.title,
                      shown.error().message);
            // The whole file is named, so its other alarms are passed over as well.
            failed.push_back(alarm.file);
            continue;
        }
        ++fired;
        done.push_back(alarm.file);
        if (auto ack = acknowledge_alarms(alarm.file, now); !ack)
            log::warn("meetings", "reminder \"{}\" was shown but could not be marked: {}", alarm.title, ack.error().message);
    }
    return fired;
}

Result<void> start_reminder_alarms(App& app) {
    auto dir = TRY(reminders_dir());
    TRY_VOID(files::ensure_private_dir(dir));
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return fail("could not watch the reminders: " + files::errno_text(errno));
    if (inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail("could not watch the reminders: " + files::errno_text(err));
    }
    std::time_t started = std::time(nullptr);
    auto notify = [&app](const std::string& title, const std::string& body) {
        // Starts as a failure, so a closure that is never run does not count as shown. The closure
        // writes to this local, so it has to finish before the return.
        Result<void> shown = fail("the program is quitting");
        app.shell().run_on_main([&] { shown = app.shell().notify(title, body); });
        return shown;
    };
    return app.tasks().spawn("reminder alarms", [fd, dir, started, notify](std::stop_token stop) {
        std::vector<fs::path> failed;
        // Skipping failed files matters: a past alarm that cannot be shown would otherwise keep
        // the loop firing without ever waiting.
        auto next_alarm = [&failed](const std::vector<ReminderAlarm>& alarms) -> std::time_t {
            for (const auto& a : alarms)
                if (std::ranges::find(failed, a.file) == failed.end()) return a.trigger;
            return 0;
        };
        // Read after the watch was added, so a file written in between is either in this list or
        // waiting as an event.
        auto alarms = pending_alarms(dir);
        while (!stop.stop_requested()) {
            std::time_t next = next_alarm(alarms);
            std::time_t now = std::time(nullptr);
            if (next && next <= now) {
                fire_due_alarms(dir, now, started, notify, failed);
                alarms = pending_alarms(dir);
                continue;
            }
            // Until the earliest alarm, waking for changes to the folder (the helper writes from
            // its own process) and twice a second to notice a stop.
            long wait_ms = next ? std::clamp<long>((next - now) * 1000, 1, 500) : 500;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait_ms)) > 0) {
                // The events' contents do not matter, but they must be drained or poll would
                // return at once every time. The descriptor is non-blocking, so read fails when
                // the queue is empty and ends the loop.
                char buf[4096];
                while (::read(fd, buf, sizeof buf) > 0) {
                }
                alarms = pending_alarms(dir);
            }
        }
        ::close(fd);
    });
}

HARLUM_MODULE(reminder_alarms) {
    reg.setup_step(SetupStep::Automations, [](App& app) -> Result<void> { return start_reminder_alarms(app); });
}

}  // namespace harlum
