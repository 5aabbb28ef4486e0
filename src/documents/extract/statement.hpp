#pragma once
// Statement mode: bank statements as transactions. Booking lines start with a date and end with
// amounts; column headings are skipped and wrapped booking texts joined to their entry.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "documents/extract/table.hpp"
#include "documents/extract/words.hpp"

namespace harlum {
class App;
}

namespace harlum::extract {

struct StatementEntry {
    std::optional<double> amount;  // negative for money going out
    std::optional<double> balance;
    std::string date;  // YYYY-MM-DD
    std::string description;
    // The amount is not the change between this line's balance and its neighbour's.
    bool disagrees = false;
};

// Date, Description, Amount, Balance.
const std::vector<std::string>& statement_header();

// The text split at white space, each piece without non-alphanumeric ends and lower-cased; empty pieces dropped.
std::vector<std::string> lowercase_tokens(std::string_view text);

// The entries of one page's lines, appended to `entries`; a dated line without amounts is an
// entry with neither amount nor balance.
void read_statement_page(const std::vector<Line>& lines, std::vector<StatementEntry>& entries);
// The entries of one document's pages, appended to `entries`. Dated lines without amounts are
// kept only when the document has a booking with an amount. Amounts the running balances
// contradict are marked.
void read_statement_document(const std::vector<PageWords>& pages, std::vector<StatementEntry>& entries);

Result<std::vector<StatementEntry>> extract_statement(App& app, const std::vector<std::filesystem::path>& inputs);

// Marks each entry whose amount differs, beyond rounding to the cent, from the change between its
// balance and the balance of the entry before it (or, in a statement listed newest first, after
// it). Entries without an amount and a balance, or whose neighbour has no balance, are not judged.
void check_balances(std::span<StatementEntry> entries);

Row statement_row(const StatementEntry& entry);
// "<n> transactions, movements sum to <sum>", and "; <k> without amount or balance" and
// "; <k> amounts disagree with their balances" when some are.
std::string statement_note(const std::vector<StatementEntry>& entries);

}  // namespace harlum::extract
