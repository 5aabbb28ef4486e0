// Dictation's files under the locale a German or French desktop gives the process.
#include <gtest/gtest.h>

#include "app/vault.hpp"
#include "speech/dictation.hpp"
#include "speech/history.hpp"
#include "speech/snippets.hpp"
#include "support/locales.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// What `make` gives, read before and after the call so a turn of the minute does not matter.
template <class Make, class Call>
void expect_one_of(Make make, Call call) {
    auto before = make();
    auto actual = call();
    auto after = make();
    EXPECT_TRUE(actual == before || actual == after) << actual << "\nexpected: " << before;
}

}  // namespace

TEST(DesktopLocales, HistorySecondsKeepTheirDecimals) {
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        TempHome home;
        TestApp t;
        ASSERT_TRUE(append_history_entry({1, "a", "apple", true, 2.35f, false}));
        auto line = read_text(*dictation_history_path());
        EXPECT_NE(line.find(R"("seconds":2.35,)"), std::string::npos) << line;
        auto listed = t.call("history_list");
        ASSERT_TRUE(listed);
        EXPECT_EQ((*listed)[0]["seconds"].get<double>(), 2.35);
    }
}

TEST(DesktopLocales, DailyNoteAndSnippetDatesAreEnglish) {
    for (const char* name : kDesktopLocales) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        TempHome home;
        TestApp t;
        auto root = *notes::vault_root();
        expect_one_of([] { return "# " + c_locale_now("%A, %-d %B %Y") + "\n\n- " + c_locale_now("%H:%M") + " two words\n"; },
                      [&] {
                          append_daily_dictation(t.app(), "  two words ");
                          return read_text(root / "Daily" / (c_locale_now("%Y-%m-%d") + ".md"));
                      });
        expect_one_of([] { return c_locale_now("%A %B %Y-%m-%d %H:%M %Y"); },
                      [] { return fill_snippet_placeholders("{day} {month} {date} {time} {year}", ""); });
    }
}
