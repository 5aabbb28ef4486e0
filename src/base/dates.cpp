/*
 * Formats broken-down local time with fixed English name tables and its own small pattern
 * interpreter, so the process locale has no influence. The convenience functions at the end all go
 * through that interpreter, which reads the fields of the given time as they are and does not
 * normalise them.
 */
#include "base/dates.hpp"

#include <charconv>

namespace harlum::dates {
namespace {

constexpr std::string_view kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

void append_number(std::string& out, long value, bool pad) {
    char buf[24];
    // Unlike the printf family, to_chars ignores the locale and writes no terminator, so the end
    // pointer marks the length.
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    if (pad && value >= 0 && value < 10) out += '0';
    out.append(buf, end);
}

}  // namespace

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Fills the caller's own struct, where localtime would share one static buffer between
    // threads.
    localtime_r(&now, &tm);
    return tm;
}

std::string_view day_name(int wday) { return wday >= 0 && wday < 7 ? kDays[wday] : "?"; }

std::string_view month_name(int mon) { return mon >= 0 && mon < 12 ? kMonths[mon] : "?"; }

std::string format(const std::tm& tm, std::string_view pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        // Remembers where the percent sign stood, so that an unknown conversion such as "%-q" can
        // be copied whole.
        size_t start = i;
        bool pad = true;
        // The dash counts as a flag only if a letter follows; a pattern ending in "%-" keeps both
        // characters.
        if (pattern[i + 1] == '-' && i + 2 < pattern.size()) {
            pad = false;
            ++i;
        }
        switch (pattern[++i]) {
            case 'Y': append_number(out, tm.tm_year + 1900L, false); break;
            case 'm': append_number(out, tm.tm_mon + 1, pad); break;
            case 'd': append_number(out, tm.tm_mday, pad); break;
            case 'H': append_number(out, tm.tm_hour, pad); break;
            case 'M': append_number(out, tm.tm_min, pad); break;
            case 'S': append_number(out, tm.tm_sec, pad); break;
            case 'A': out += day_name(tm.tm_wday); break;
            case 'B': out += month_name(tm.tm_mon); break;
            case '%': out += '%'; break;
            default: out.append(pattern, start, i - start + 1);
        }
    }
    return out;
}

std::string now_text(std::string_view pattern) { return format(local_now(), pattern); }

std::string long_date(const std::tm& tm) { return format(tm, "%A, %-d %B %Y"); }

}  // namespace harlum::dates
