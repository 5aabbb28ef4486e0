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

// The row of one document from its lines (all pages grouped as one) and its file name.
Row fields_row(const std::vector<Line>& lines, const std::string& file_name);

Result<std::vector<Row>> extract_fields(App& app, const std::vector<std::filesystem::path>& inputs);

// "1 document, totals add up to <sum>", "3 documents, …".
std::string fields_note(const std::vector<Row>& rows);

}  // namespace harlum::extract
