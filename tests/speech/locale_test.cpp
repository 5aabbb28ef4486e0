// Dictation's files under the locale a German or French desktop gives the process.
#include <gtest/gtest.h>

#include "app/vault.hpp"
#include "notes/front_matter.hpp"
#include "platform/shortcut.hpp"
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
        auto root = *harlum::vault_root();
        expect_one_of([] { return "# " + c_locale_now("%A, %-d %B %Y") + "\n\n- " + c_locale_now("%H:%M") + " two words\n"; },
                      [&] {
                          append_daily_dictation(t.app(), "  two words ");
                          return read_text(root / "Daily" / (c_locale_now("%Y-%m-%d") + ".md"));
                      });
        expect_one_of([] { return c_locale_now("%A %B %Y-%m-%d %H:%M %Y"); },
                      [] { return fill_snippet_placeholders("{day} {month} {date} {time} {year}", ""); });
    }
}

// Under a Turkish locale the C library lowers "I" to itself; keys typed or stored are compared
// with ASCII case folding, so names holding an "I" still read.
TEST(DesktopLocales, ShortcutsAndFrontMatterUnderATurkishLocale) {
    ScopedLocale locale("tr_TR.UTF-8");
    const std::pair<const char*, const char*> shortcuts[] = {
        {"Ctrl+Alt+Insert", "Control+Alt+Insert"}, {"CTRL+ALT+I", "Control+Alt+I"}, {"Shift+KeyI", "Shift+I"},
        {"Ctrl+i", "Control+I"}, {"Ctrl+Alt+Delete", "Control+Alt+Delete"}, {"Super+Tab", "Super+Tab"}};
    for (const auto& [typed, text] : shortcuts) {
        auto parsed = parse_shortcut(typed);
        ASSERT_TRUE(parsed) << typed << ": " << parsed.error().message;
        EXPECT_EQ(parsed->text(), text);
    }
    auto fm = notes::parse_front_matter("---\nrating: INF\nbig: .INF\nflag: TRUE\nhex: 0xFF\n---\n").front_matter;
    EXPECT_EQ(Json(fm).dump(), R"({"big":null,"flag":true,"hex":255.0,"rating":"INF"})");
}
