#pragma once
// Runs test code under the locales a German or French desktop gives the process (the shell's
// toolkit applies the user's locale at start-up), and an independent reading of a date in the
// C locale to compare with.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <ctime>
#include <string>

#include "support/support.hpp"

namespace harlum::test {

// A decimal comma and translated day and month names in each.
inline constexpr const char* kDesktopLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8"};

// Switches the process (setlocale and LANG/LC_ALL) to `name` until destroyed. Fails the test
// when the locale is not installed (scripts/setup.sh installs them all).
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : saved_(std::setlocale(LC_ALL, nullptr)) {
        env_.set("LANG", name);
        env_.set("LC_ALL", name);
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        if (!active_) ADD_FAILURE() << "the locale " << name << " is not installed";
        else EXPECT_STREQ(std::localeconv()->decimal_point, ",") << name;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool active() const { return active_; }

private:
    std::string saved_;
    ScopedEnv env_;
    bool active_ = false;
};

// strftime in the C locale: English names whatever the process's locale.
inline std::string c_locale_time(const char* pattern, const std::tm& tm) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    char buf[128];
    return std::string(buf, ::strftime_l(buf, sizeof buf, pattern, &tm, c));
}

inline std::string c_locale_now(const char* pattern) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return c_locale_time(pattern, tm);
}

}  // namespace harlum::test
