/*
 * Checks the log's filter, a default level with overrides per target, and its timestamps, which
 * must be UTC with milliseconds. Both tests change state of the whole process, the filter and the
 * time zone, and set it again before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/log.hpp"
#include "support/support.hpp"

using namespace harlum;

TEST(Log, FilterTargetsAndLevels) {
    // The bare warn applies to targets not listed, such as speech. The entry harlum_lib::notes
    // also governs the target asked for as plain notes.
    ASSERT_TRUE(log::set_filter("warn,engines=debug,harlum_lib::notes=off"));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "engines"));
    EXPECT_FALSE(log::enabled(log::Level::Trace, "engines"));
    EXPECT_FALSE(log::enabled(log::Level::Info, "speech"));
    EXPECT_TRUE(log::enabled(log::Level::Warn, "speech"));
    EXPECT_FALSE(log::enabled(log::Level::Error, "notes"));
    EXPECT_FALSE(log::set_filter("engines=loud"));
    EXPECT_TRUE(log::enabled(log::Level::Debug, "engines")) << "a bad filter is ignored";
    ASSERT_TRUE(log::set_filter("info"));
}

TEST(Log, TimestampsAreUtcWhateverTheZone) {
    test::ScopedEnv env;
    env.set("TZ", "Asia/Tokyo");
    tzset();
    using std::chrono::milliseconds;
    // The time of -1 ms lies before the epoch and must round down: second -1 plus 999 ms, not
    // second 0 with a negative fraction.
    const std::pair<long long, const char*> cases[] = {
        {1500, "1970-01-01T00:00:01.500Z"},
        {1797218864123, "2026-12-14T03:27:44.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, want] : cases)
        EXPECT_EQ(log::timestamp(std::chrono::system_clock::time_point(milliseconds(ms))), want) << ms;
    env.unset("TZ");
    tzset();
}
