/*
 * Checks that dates::format yields English names and ASCII digits whatever locale is in force. The
 * same expectations, a table of fixed patterns and then all twelve month names, run once under the
 * starting locale and again inside each desktop locale.
 */
#include <gtest/gtest.h>

#include "base/dates.hpp"
#include "support/locales.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// `mon` counts from 0 as in std::tm, so day(2025, 2, 3, 1) is Monday, 3 March 2025. Nothing
// derives the weekday (0 is Sunday) from the date, so a table row must state the right one itself.
std::tm day(int year, int mon, int mday, int wday, int hour = 0, int min = 0, int sec = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = mon, tm.tm_mday = mday, tm.tm_wday = wday;
    tm.tm_hour = hour, tm.tm_min = min, tm.tm_sec = sec;
    return tm;
}

void expect_english_formats() {
    struct Case {
        std::tm tm;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {day(2025, 2, 3, 1), "%A, %-d %B %Y", "Monday, 3 March 2025"},
        {day(2025, 11, 31, 3), "%A, %-d %B %Y", "Wednesday, 31 December 2025"},
        {day(2025, 5, 3, 2, 9, 5, 7), "%Y-%m-%d %H.%M.%S", "2025-06-03 09.05.07"},
        {day(2025, 5, 3, 2, 9, 5, 7), "%Y%m%d-%H%M%S", "20250603-090507"},
        {day(2026, 5, 13, 6), "%Y-%m-%d (%A)", "2026-06-13 (Saturday)"},
        {day(2026, 5, 13, 6, 23, 59), "%H:%M", "23:59"},
        {day(2026, 5, 13, 6), "100%% %Q%", "100% %Q%"},  // an unknown conversion and a lone % stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(dates::format(c.tm, c.pattern), c.expected);
    }
    // Every name against the C library's own English ones.
    for (int i = 0; i < 12; ++i) {
        // The weekday need not fit the date: i % 7 only takes the loop through all seven names,
        // and both sides format the same tm.
        auto tm = day(2024, i, 1, i % 7);
        EXPECT_EQ(dates::format(tm, "%A %B"), c_locale_time("%A %B", tm));
    }
}

}  // namespace

TEST(Dates, EnglishNamesAndAsciiDigitsUnderEveryLocale) {
    {
        SCOPED_TRACE("C");
        expect_english_formats();
    }
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        expect_english_formats();
    }
}
