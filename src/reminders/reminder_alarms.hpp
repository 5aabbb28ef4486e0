#pragma once
// Due reminders of the file store fire while the program runs: the folder is read at start and
// watched, one timer waits for the earliest alarm that is not acknowledged on a reminder that is
// not completed, and at that time a desktop notification is shown and the alarm is marked
// ACKNOWLEDGED in its file, so it fires once. Alarms missed while the program was not running
// fire once at start.
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class App;

struct ReminderAlarm {
    std::filesystem::path file;
    std::string title;
    std::string notes;
    std::time_t due = 0;      // 0 when the reminder has no due time
    std::time_t trigger = 0;  // when the alarm fires
};

// $XDG_DATA_HOME/Harlum/calendar/reminders.
Result<std::filesystem::path> reminders_dir();

// Every alarm still to fire, earliest first.
std::vector<ReminderAlarm> pending_alarms(const std::filesystem::path& dir);

// Marks the file's alarms that are due by `now` as acknowledged at `now` (temporary file and
// rename; the file keeps its mode).
Result<void> acknowledge_alarms(const std::filesystem::path& file, std::time_t now);

// The notification's text: the notes' first 200 characters and the local due time; an alarm
// that was due before `started` says "was due".
std::string alarm_body(const ReminderAlarm& alarm, std::time_t started);

using Notifier = std::function<Result<void>(const std::string& title, const std::string& body)>;

// Shows every alarm due by `now` and acknowledges each one shown. An alarm whose notification
// fails is left unacknowledged and named in `failed`, which later calls skip.
int fire_due_alarms(const std::filesystem::path& dir, std::time_t now, std::time_t started, const Notifier& notify,
                    std::vector<std::filesystem::path>& failed);

// Starts the watcher task of the application (the program's set-up, not harlum-call).
Result<void> start_reminder_alarms(App& app);

}  // namespace harlum
