#pragma once
// Fields mode: one row per invoice or receipt with its vendor, date, total, tax, currency and
// number, found by keyword and pattern rules that work across several languages.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "documents/extract/table.hpp"
#include "documents/extract/words.hpp"

namespace harlum {
class App;
}

namespace harlum::extract {

// File, Vendor, Date, Total, Tax, Currency, Number.
const std::vector<std::string>& fields_header();

// Why a total is in doubt: no total line was read (the largest other amount is taken), or the
// receipt's own lines (its subtotal with the discount, rounding or tax below it, its items less a
// discount) give another total, or a later total line's figure did not come out; or why it is
// missing: the total line's figure did not come out and nothing else gave one.
enum class TotalDoubt { none, no_total_line, contradicted, not_read };

// The row of one document from its lines (all pages grouped as one) and its file name. The total
// is the last total line's amount (a line of what is left to pay, "Zu bezahlen", is one), or the
// sum of the totals of each tax rate without a grand total below them; a line naming money handed
// over or given back (Gegeben, Bar, Cash, Tendered, Change, Rückgeld and the like) is never one.
// Without a total line the largest other amount is taken. A total the receipt's own lines
// contradict gives way to the one they give when that one is printed below it (a card payment),
// or when its items and its payment agree on it; else it stays, in doubt. What is left to pay
// after the payment ("Reste à payer 0,00") is no total. With `date_in_doubt`: whether the date
// reads as two real dates ("04/03/2026") and nothing on the receipt shows its day order.
Row fields_row(const std::vector<Line>& lines, const std::string& file_name, TotalDoubt* doubt = nullptr,
               bool* date_in_doubt = nullptr);

// With `doubts`, each row's doubt about its total; with `unread`, the pages of scans that could
// not be read; with `dates_in_doubt`, whether each row's date could be either way round.
Result<std::vector<Row>> extract_fields(App& app, const std::vector<std::filesystem::path>& inputs,
                                        std::vector<TotalDoubt>* doubts = nullptr, UnreadPages* unread = nullptr,
                                        std::vector<bool>* dates_in_doubt = nullptr);

// "1 document, totals add up to <sum>", "3 documents, …", and "; 1 total is a guess: no total
// line was read", "; 1 total is a guess: the receipt's own lines give another", "; 1 total not
// read: the figure of its total line did not come out" for rows in doubt, and "; 1 date could be
// day first or month first".
std::string fields_note(const std::vector<Row>& rows, const std::vector<TotalDoubt>& doubts = {},
                        const std::vector<bool>& dates_in_doubt = {});

}  // namespace harlum::extract
