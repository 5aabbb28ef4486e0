#pragma once
// Money amounts and dates as people write them on receipts and statements: decimal comma or
// point, thousands groups, currency signs and codes, several minus shapes, accounting brackets,
// debit/credit suffixes, day-first or month-first dates and month names in several languages.
// Pure functions that answer nothing when the text is not what they look for.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/extract/words.hpp"

namespace harlum::extract {

// A date as read; always 1990 ≤ year ≤ 2100, 1 ≤ month ≤ 12, 1 ≤ day ≤ 31 (month lengths unchecked).
struct DateParts {
    std::int32_t year = 0, month = 0, day = 0;
    bool operator==(const DateParts&) const = default;
};

std::optional<double> parse_amount(std::string_view token);
// An amount that also looks like money: a decimal separator near its end, or a currency marker.
bool looks_like_amount(std::string_view token);
// The amount of the last white-space piece of `text` that looks like one, with the groups of its
// thousands written apart before it ("1 464,81").
std::optional<double> last_amount(std::string_view text);
// How many tokens before tokens[last] are the leading groups of the figure that ends there, its
// thousands set apart by spaces ("1 464,81", "+2 512,30", "1 234 567,89"): one to three digits
// (after a sign or a currency sign) first, then groups of three. 0 when none. With `close`
// (close[i]: tokens i and i + 1 stand a space apart, not a column), only tokens so written join.
size_t space_groups_before(std::span<const std::string_view> tokens, size_t last,
                           const std::vector<bool>* close = nullptr);
// tokens[from..last] joined by single spaces: a figure parse_amount reads whole.
std::string joined_figure(std::span<const std::string_view> tokens, size_t from, size_t last);

std::optional<int> month_number(std::string_view token);
// Whether the numeric dates of these lines put the day first (a day above 12, or more dotted than slashed dates).
bool dates_day_first(const std::vector<Line>& lines);
// What the numeric dates of these lines show of their order: the day first (as dates_day_first
// answers yes), the month first (a second part above 12: "03/14/2026"), or nothing ("04/03/2026"
// alone may be either). Only a token that could be a date (a day of 1-31, a month of 1-12, a year
// of two digits or from 1990 to 2100) tells: a sort code "11-42-07" tells nothing.
enum class DayOrder { unknown, day_first, month_first };
DayOrder day_order_shown(const std::vector<Line>& lines);
// The first plausible four-digit year (2000-2100) in the lines, else the current year.
int default_year(const std::vector<Line>& lines);

std::optional<DateParts> parse_numeric_date(std::string_view token, bool day_first, int default_year);
// Whether a numeric date reads as two different real dates, day first and month first
// ("04/03/2026", "10.03."): its first two parts differ and are both 1 to 12.
bool order_in_doubt(std::string_view token);
// Whether the token has the shape of a numeric date of three parts, whatever its figures: day or
// month and year ("05.02.2026", "2026-02-05"), the separators any of ".", ",", "/" and "-" (a
// recognised "78,02.2026" is one). An amount never has it ("1.234,56": a middle part of three).
bool date_shaped(std::string_view token);
// A date written with a month name, month first or day first; answers the date and the number
// of tokens it took (2 or 3). Only the first three tokens are looked at.
std::optional<std::pair<DateParts, size_t>> parse_text_date(std::span<const std::string_view> tokens, int default_year);

// YYYY-MM-DD.
std::string render_date(const DateParts& date);
// Two decimals, a point, no grouping; empty without an amount.
std::string format_amount(std::optional<double> amount);

}  // namespace harlum::extract
