// The environment's locale, which the helper recognises speech in and the main program names
// when the helper has no recogniser for it: both must read it alike.
#include <gtest/gtest.h>

#include "base/locale.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(Locale, FirstSetVariableWithoutCodesetCAsUsEnglish) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "de_DE"},
        {"", "fr_FR.UTF-8", "it_IT", "fr_FR"},
        {nullptr, nullptr, "ca_ES.UTF-8@valencia", "ca_ES"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {"C.UTF-8", nullptr, "de_DE.UTF-8", "en_US"},
        {"POSIX", nullptr, nullptr, "en_US"},
        {nullptr, "", "", "en_US"},
        {nullptr, nullptr, nullptr, "en_US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv env;
        const std::pair<const char*, const char*> vars[] = {{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (const auto& [name, value] : vars) {
            if (value) {
                env.set(name, value);
            } else {
                env.unset(name);
            }
        }
        EXPECT_EQ(environment_locale(), c.expected);
    }
}
