#include <gtest/gtest.h>
#include <libical/ical.h>
#include <sys/stat.h>

#include <regex>

#include "helper_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

struct CalendarHome {
    TempHome home;
    CalendarHome() {
        home.env().set("TZ", "Europe/Berlin");
        home.env().set("HARLUM_CALENDAR", "files");
    }
    // An empty kind gives the calendar folder itself, which the permission check below relies on.
    fs::path folder(const std::string& kind) const { return home / ".local/share/Harlum/calendar" / kind; }
    std::vector<fs::path> items(const std::string& kind) const {
        std::vector<fs::path> out;
        // The folder may not exist before the first item is stored; with ec that reads as an empty
        // list and not as an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder(kind), ec)) out.push_back(e.path());
        return out;
    }
};

// The first component of that kind in the item's file, parsed by libical; the caller frees `root`.
icalcomponent* component(const fs::path& file, icalcomponent_kind kind, icalcomponent*& root) {
    // The component returned lies inside the tree of root, so root must outlive it and is the one
    // thing to free. If the text does not parse, root is null and so is the result.
    root = icalparser_parse_string(read_text(file).c_str());
    return root ? icalcomponent_get_first_component(root, kind) : nullptr;
}

// libical returns a buffer of its own that later calls reuse; the std::string copy keeps the
// value.
std::string utc_text(icaltimetype t) { return icaltime_as_ical_string(t); }

}  // namespace

TEST(Calendar, ReminderDueFormsAcrossADaylightSavingChange) {
    CalendarHome h;
    struct Case {
        std::string due;
        std::string stored;  // DUE and the alarm's trigger in UTC; "" when the text is refused
    } cases[] = {
        {"2026-03-28", "20260328T080000Z"},                // 09:00 winter time
        {"2026-03-30", "20260330T070000Z"},                // 09:00 summer time
        {"2026-03-29 14:30", "20260329T123000Z"},
        {"2026-10-25T01:15", "20261024T231500Z"},
        {"2026-03-01T14:30:00Z", "20260301T143000Z"},
        {"2026-07-01T14:30:00+02:00", "20260701T123000Z"},
        {"2028-02-29", "20280229T080000Z"},
        {"tomorrow", ""},
        {"2026-02-30", ""},
        {"2027-02-29", ""},
        {"2026-13-01", ""},
        {"2026-03-01 24:00", ""},
        {"2026-03-01 12:60", ""},
        {"2026-03-01T14:30:00", ""},  // seconds without a zone
        {"2026-03-01T14:30:00+25:00", ""},
        {" 2026-03-01", ""},
    };
    // A date alone means 09:00 in Berlin: 08:00 UTC on 28 March, 07:00 UTC on 30 March, after the
    // clocks went forward. On 25 October 01:15 is still summer time, so two hours come off and the
    // UTC day is the 24th. A text with its own zone does not use Berlin's: 14:30+02:00 is 12:30
    // UTC. Dates that do not exist and hours or minutes out of range are refused.
    for (const auto& c : cases) {
        // The rows share one home and their items pile up, so a refused row is compared with the
        // count just before it.
        auto before = h.items("reminders").size();
        auto run = run_trellick({"add-reminder", "--due", c.due, "--notes", "bring slides", "--", "--call Anna"});
        if (c.stored.empty()) {
            EXPECT_EQ(run.exit_code, 1) << c.due;
            EXPECT_EQ(run.last, (Json{{"error", "bad due date " + c.due}}));
            EXPECT_EQ(h.items("reminders").size(), before) << "nothing is written for " << c.due;
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << c.due << run.err;
        EXPECT_EQ(run.last["title"], "--call Anna");
        EXPECT_EQ(run.last["due"], c.due);
        auto id = run.last["id"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}@harlum"))) << id;
        icalcomponent* root = nullptr;
        icalcomponent* todo = component(h.folder("reminders") / (id + ".ics"), ICAL_VTODO_COMPONENT, root);
        ASSERT_TRUE(todo) << c.due;
        EXPECT_STREQ(icalcomponent_get_uid(todo), id.c_str());
        EXPECT_STREQ(icalcomponent_get_summary(todo), "--call Anna");
        EXPECT_STREQ(icalcomponent_get_description(todo), "bring slides");
        EXPECT_EQ(utc_text(icalcomponent_get_due(todo)), c.stored) << c.due;
        icalcomponent* alarm = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
        ASSERT_TRUE(alarm);
        EXPECT_EQ(icalproperty_get_action(icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY)), ICAL_ACTION_DISPLAY);
        // The alarm has to hold an absolute time equal to the due time; a relative trigger would
        // fill the duration member and leave time null.
        EXPECT_EQ(utc_text(icalproperty_get_trigger(icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY)).time), c.stored);
        icalcomponent_free(root);
    }
    struct stat st {};
    // Both the reminders folder and its parent must be open to their owner alone. The mask drops
    // the file type bits from the mode.
    for (const char* kind : {"reminders", ""}) {
        ASSERT_EQ(::stat(h.folder(kind).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << kind;
    }

    // No due text: no due time and no alarm; "--help" as a title is a title.
    auto plain = run_trellick({"add-reminder", "--", "--help"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.last["due"], "");
    icalcomponent* root = nullptr;
    icalcomponent* todo = component(h.folder("reminders") / (plain.last["id"].get<std::string>() + ".ics"), ICAL_VTODO_COMPONENT, root);
    ASSERT_TRUE(todo);
    EXPECT_STREQ(icalcomponent_get_summary(todo), "--help");
    EXPECT_TRUE(icaltime_is_null_time(icalcomponent_get_due(todo)));
    EXPECT_FALSE(icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT));
    icalcomponent_free(root);

    // An independent reader of the folder layout lists the reminder with its due time.
    fs::create_directories(h.home / ".config/todoman");
    write_text(h.home / ".config/todoman/config.py",
               "path = \"" + (h.home / ".local/share/Harlum/calendar/*").string() +
                   "\"\ndate_format = \"%Y-%m-%d\"\ntime_format = \"%H:%M\"\n");
    auto listed = run_program({"todoman", "--porcelain", "list", "--sort", "due"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    auto todos = Json::parse(listed.out);
    // The accepted rows all stored the same title, so the due time, in seconds since 1970, is what
    // picks out the first row.
    bool found = false;
    for (const auto& t : todos)
        if (t["summary"] == "--call Anna" && t["due"] == 1774684800) found = true;  // 2026-03-28 09:00 CET
    EXPECT_TRUE(found) << listed.out;
}

TEST(Calendar, EventsLastAnHourUnlessTheirEndReads) {
    CalendarHome h;
    struct Case {
        std::vector<std::string> args;
        std::string start, end, error;
    } cases[] = {
        {{"--start", "2026-03-29 01:30"}, "20260329T003000Z", "20260329T013000Z", ""},  // across the change: 3600 s
        {{"--start", "2026-03-01 14:30", "--end", "2026-03-01 16:00"}, "20260301T133000Z", "20260301T150000Z", ""},
        {{"--start", "2026-03-01 14:30", "--end", "2026-03-01 14:00"}, "", "", "bad end date 2026-03-01 14:00"},
        {{"--start", "2026-03-01 14:30", "--end", "soon"}, "", "", "bad end date soon"},
        {{"--start", "2026-02-30"}, "", "", "bad start date 2026-02-30"},
        {{"--start", ""}, "", "", "bad start date "},
    };
    // Without --end an event lasts 3600 s of elapsed time: it starts at 00:30 UTC and ends at
    // 01:30 UTC, which clocks in Berlin show as 03:30. An end before the start gets the same
    // message as an unreadable one. An empty --start is a bad date, while a missing one gets the
    // usage line.
    for (const auto& c : cases) {
        auto before = h.items("events").size();
        std::vector<std::string> args{"add-event"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--notes", "room 4", "--", "Review"});
        auto run = run_trellick(args);
        if (!c.error.empty()) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.last, (Json{{"error", c.error}}));
            EXPECT_EQ(h.items("events").size(), before);
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.last["start"], c.args[1]);
        icalcomponent* root = nullptr;
        icalcomponent* event = component(h.folder("events") / (run.last["id"].get<std::string>() + ".ics"), ICAL_VEVENT_COMPONENT, root);
        ASSERT_TRUE(event);
        EXPECT_EQ(utc_text(icalcomponent_get_dtstart(event)), c.start);
        EXPECT_EQ(utc_text(icalcomponent_get_dtend(event)), c.end);
        EXPECT_STREQ(icalcomponent_get_description(event), "room 4");
        icalcomponent_free(root);
    }
    auto missing = run_trellick({"add-event", "--", "Review"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.last["error"], "add-event <title> --start date [--end date] [--notes text]");
}

TEST(Calendar, TheDesktopServiceTakesItemsWhereItAnswers) {
    TempHome home;
    home.env().unset("HARLUM_CALENDAR");
    home.env().set("TZ", "Europe/Berlin");
    // Under the sanitizers: the calendar libraries are built without frame pointers, so only a
    // full unwind lets the suppression file recognise their own leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    home.env().set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":fast_unwind_on_malloc=0");
    auto trellick = (build_dir() / "trellick").string();
    // The three commands share one session bus, and && makes the first failure end the run with
    // its exit code. The service's files are read after the session has closed.
    auto run = run_program({"dbus-run-session", "--", "sh", "-c",
                            trellick + " caps && " + trellick + " add-reminder --due '2026-03-01 14:30' -- 'Call Anna' && " +
                                trellick + " add-event --start 2026-03-02 -- Review"},
                           std::chrono::seconds(120));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\"calendar\":\"eds\""), std::string::npos);
    auto tasks = read_text(home / ".local/share/evolution/tasks/system/tasks.ics");
    EXPECT_NE(tasks.find("SUMMARY:Call Anna"), std::string::npos) << tasks;
    EXPECT_NE(tasks.find("DUE:20260301T133000Z"), std::string::npos) << tasks;
    auto events = read_text(home / ".local/share/evolution/calendar/system/calendar.ics");
    EXPECT_NE(events.find("SUMMARY:Review"), std::string::npos) << events;
    EXPECT_FALSE(fs::exists(home / ".local/share/Harlum/calendar/reminders")) << "nothing went to the files";
}
