/*
 * Checks that due reminder alarms are shown once, that missed ones say so, and that a failed
 * notification is kept for the next start. Reminders are created by running the real trellick
 * helper, which writes one .ics file each; the alarm functions then read that folder. The clock is
 * passed in as numbers, so no test waits for real time. What has been shown is remembered in the
 * files, while failures are remembered only in the list the caller passes along.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "reminders/reminder_alarms.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

struct Shown {
    std::string title, body;
};

struct AlarmHome {
    TempHome home;
    fs::path dir = home / ".local/share/Harlum/calendar/reminders";
    AlarmHome() {
        // The due times are wall-clock times, so the zone is fixed: on 1 March Berlin is one hour
        // ahead of UTC.
        home.env().set("TZ", "Europe/Berlin");
        home.env().set("HARLUM_CALENDAR", "files");
    }
    fs::path add(const std::string& title, const std::string& due, const std::string& notes = "") {
        std::vector<std::string> args{(build_dir() / "trellick").string(), "add-reminder", "--due", due};
        if (!notes.empty()) args.insert(args.end(), {"--notes", notes});
        // The double dash ends the options, so a title that begins with dashes is still taken as a
        // title.
        args.insert(args.end(), {"--", title});
        auto run = run_program(args);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // Parses from the last opening brace, which skips anything printed earlier; the reply must
        // therefore be a flat object.
        auto id = Json::parse(run.out.substr(run.out.rfind('{')))["id"].get<std::string>();
        return dir / (id + ".ics");
    }
};

}  // namespace

TEST(ReminderAlarms, DueAlarmsFireOnceAndMissedOnesSaySo) {
    AlarmHome h;
    // Half an hour after the first reminder is due and half an hour before the second.
    std::time_t started = 1772371800;  // 2026-03-01 14:30 Berlin
    std::string notes(250, 'n');
    auto missed = h.add("Call Anna", "2026-03-01 14:00", notes);
    auto later = h.add("Water plants", "2026-03-01 15:00");
    auto done = h.add("Already done", "2026-03-01 13:00");
    // The status goes in ahead of the alarm block, so that it belongs to the reminder and not to
    // the alarm.
    write_text(done, std::regex_replace(read_text(done), std::regex("BEGIN:VALARM"), "STATUS:COMPLETED\r\nBEGIN:VALARM"));
    ::chmod(missed.c_str(), 0640);

    std::vector<Shown> shown;
    auto notify = [&](const std::string& title, const std::string& body) -> Result<void> {
        shown.push_back({title, body});
        return {};
    };
    auto pending = pending_alarms(h.dir);
    ASSERT_EQ(pending.size(), 2u) << "a completed reminder has no alarm to fire";
    EXPECT_EQ(pending[0].title, "Call Anna");

    std::vector<fs::path> failed;
    // The two times are the current moment and the start of the run. An alarm due before the start
    // counts as missed and says "was due". Notes of 250 characters are cut to 200.
    EXPECT_EQ(fire_due_alarms(h.dir, started, started, notify, failed), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Call Anna");
    EXPECT_EQ(shown[0].body, std::string(200, 'n') + "\nwas due 2026-03-01 14:00");
    // The stamp is the moment of showing, 14:30 in Berlin written as 13:30 UTC, not the due time
    // of 14:00.
    EXPECT_NE(read_text(missed).find("ACKNOWLEDGED:20260301T133000Z"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(missed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

    // Later the second one is due, while the program runs; the first never again, also after a
    // restart (a new run with its own start time and an empty failure list).
    EXPECT_EQ(fire_due_alarms(h.dir, started + 1800, started, notify, failed), 1);
    EXPECT_EQ(shown.back().body, "due 2026-03-01 15:00");
    std::vector<fs::path> restarted;
    EXPECT_EQ(fire_due_alarms(h.dir, started + 7200, started + 7200, notify, restarted), 0);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_TRUE(pending_alarms(h.dir).empty());
}

TEST(ReminderAlarms, WithoutANotificationServerTheAlarmWaitsForTheNextStart) {
    AlarmHome h;
    auto file = h.add("Call Anna", "2026-03-01 14:00");
    std::time_t now = 1772371800;
    int attempts = 0;
    auto refuse = [&](const std::string&, const std::string&) -> Result<void> {
        ++attempts;
        return fail("could not show the notification: no server");
    };
    std::vector<fs::path> failed;
    EXPECT_EQ(fire_due_alarms(h.dir, now, now, refuse, failed), 0);
    // The first call put the file in the failed list, and passing the same list again is what
    // holds back a second attempt.
    EXPECT_EQ(fire_due_alarms(h.dir, now + 5, now, refuse, failed), 0);
    EXPECT_EQ(attempts, 1) << "not retried while this run lasts";
    EXPECT_EQ(read_text(file).find("ACKNOWLEDGED"), std::string::npos);
    std::vector<fs::path> next_start;
    auto show = [](const std::string&, const std::string&) -> Result<void> { return {}; };
    // With a fresh list and no stamp in the file, the alarm is tried again and counted as shown.
    EXPECT_EQ(fire_due_alarms(h.dir, now + 60, now + 60, show, next_start), 1);
}

TEST(ReminderCommands, TheHelperAnswersUnchanged) {
    AlarmHome h;
    TestApp t;
    // The title looks like an option and has to come back as plain text. A due date without a time
    // is accepted and returned as given.
    auto r = t.call("reminder_add", Json{{"title", "--help"}, {"notes", ""}, {"due", "2026-03-01"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["title"], "--help");
    EXPECT_EQ((*r)["due"], "2026-03-01");
    EXPECT_TRUE(fs::exists(h.dir / ((*r)["id"].get<std::string>() + ".ics")));
    auto bad = t.call("reminder_add", Json{{"title", "x"}, {"due", "2026-02-30"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "bad due date 2026-02-30");

    auto e = t.call("event_add", Json{{"title", "Review"}, {"start", "2026-03-01 14:30"}, {"end", ""}, {"notes", "room 4"}});
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ((*e)["start"], "2026-03-01 14:30");
    // The empty start is repeated in the message, which is why the expected text ends in a blank.
    auto no_start = t.call("event_add", Json{{"title", "Review"}, {"start", ""}});
    ASSERT_FALSE(no_start);
    EXPECT_EQ(no_start.error().message, "bad start date ");
}
