#pragma once
// The extraction entry: a mode's rows written as one CSV file, and a summary with a preview.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "documents/extract/table.hpp"
#include "documents/output_paths.hpp"

namespace harlum {
class App;
}

namespace harlum::extract {

struct ExtractResult {
    std::string file;
    std::string mode;
    size_t rows = 0;
    std::vector<std::string> header;
    std::vector<Row> preview;  // the first 12 rows, cells as written
    std::string note;
    // Rows to check, each by its number in the file (data rows counted from 1, the header line
    // not counted), however far past the preview; each written only when there are some.
    // Statement mode: the rows whose amount disagrees with their balances, or whose balance
    // disagrees with the statement's balance line.
    std::vector<size_t> disagreeing;
    // Statement mode: the rows whose amounts (nothing after them is checked against them) or date
    // could not be read.
    std::vector<size_t> unread;
    // Fields mode: the rows whose total is a guess: no total line was read, or the receipt's own
    // lines give another.
    std::vector<size_t> guessed;
};
Json to_json(const ExtractResult& result);

// A cell as the file holds it: one that a spreadsheet would run as a formula ("=", "+", "-",
// "@", tab or CR first, and not a plain number) gets a leading apostrophe.
std::string spreadsheet_safe(std::string_view cell);
// One CSV record without its line feed: cells joined by commas, a cell holding a comma, quote,
// semicolon, LF or CR quoted with its quotes doubled.
std::string csv_line(const std::vector<std::string>& cells);
// "<stem><suffix>.csv" (or "data<suffix>.csv") in `out_dir` when given and not empty, else beside
// the input: where the CSV starts looking for a free name (see new_output_path).
std::filesystem::path csv_output_path(const std::filesystem::path& input, const std::optional<std::filesystem::path>& out_dir,
                                      const std::string& suffix);

// Modes: "fields"/"receipts" (one row per document), "statement" (transactions), anything else
// table mode over the first input.
Result<ExtractResult> extract_to_csv(App& app, const std::vector<std::filesystem::path>& inputs,
                                     const std::optional<std::filesystem::path>& out_dir, const std::string& mode);

}  // namespace harlum::extract
