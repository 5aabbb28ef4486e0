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

// The row of one document from its lines (all pages grouped as one) and its file name. The total
// is the last total line's amount; a line naming money handed over or given back (Gegeben, Bar,
// Cash, Tendered, Change, Rückgeld and the like) is never one. Without a total line the largest
// other amount is taken, and `total_guessed` set.
Row fields_row(const std::vector<Line>& lines, const std::string& file_name, bool* total_guessed = nullptr);

// With `guessed`, the rows whose total is a guess are appended to it (0-based); with `unread`, the
// pages of scans that could not be read.
Result<std::vector<Row>> extract_fields(App& app, const std::vector<std::filesystem::path>& inputs,
                                        std::vector<size_t>* guessed = nullptr, UnreadPages* unread = nullptr);

// "1 document, totals add up to <sum>", "3 documents, …", and "; 1 total is a guess: no total
// line was read" when `guessed` rows are.
std::string fields_note(const std::vector<Row>& rows, size_t guessed = 0);

}  // namespace harlum::extract
