#include <gtest/gtest.h>

#include "base/log.hpp"

using namespace harlum;

TEST(Log, FilterTargetsAndLevels) {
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
