#pragma once
// Dates and times as text for files, notes and prompts: English day and month names and ASCII
// digits whatever locale the desktop set for the process. What the page shows in the user's own
// locale is formatted by the page, not here.
#include <ctime>
#include <string>
#include <string_view>

namespace harlum::dates {

// The local time now, broken into its parts.
std::tm local_now();

// "Sunday" … "Saturday" for tm_wday 0-6; "January" … "December" for tm_mon 0-11.
std::string_view day_name(int wday);
std::string_view month_name(int mon);

// Formats like strftime in the C locale for the conversions %Y, %m, %d, %H, %M, %S (two digits;
// "%-d" and the like without the leading zero), %A (day name), %B (month name) and %%. Any other
// conversion is copied as written.
std::string format(const std::tm& tm, std::string_view pattern);
// The same for the local time now.
std::string now_text(std::string_view pattern);

// "Monday, 3 March 2025".
std::string long_date(const std::tm& tm);

}  // namespace harlum::dates
