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
    // The balance is not what the statement's next balance line ("Closing balance 2,053.55",
    // "Neuer Saldo") gives.
    bool contradicted = false;
};

// An undated line that gives the account's balance between bookings: an opening or closing
// balance, one carried forward. `before` is the number of entries read before it.
struct BalanceLine {
    size_t before = 0;
    double balance = 0;
};

// Date, Description, Amount, Balance.
const std::vector<std::string>& statement_header();

// The text split at white space, each piece without non-alphanumeric ends and lower-cased; empty pieces dropped.
std::vector<std::string> lowercase_tokens(std::string_view text);

// The entries of one page's lines, appended to `entries`; a dated line without amounts is an
// entry with neither amount nor balance.
// With `balance_lines`, the page's balance lines are appended to it.
void read_statement_page(const std::vector<Line>& lines, std::vector<StatementEntry>& entries,
                         std::vector<BalanceLine>* balance_lines = nullptr);
// The entries of one document's pages, appended to `entries`. Dated lines without amounts are
// kept only when the document has a booking with an amount. Amounts the running balances
// contradict are marked, and so are balances the balance lines below them contradict.
void read_statement_document(const std::vector<PageWords>& pages, std::vector<StatementEntry>& entries);

// With `unread`, the pages of scans that could not be read.
Result<std::vector<StatementEntry>> extract_statement(App& app, const std::vector<std::filesystem::path>& inputs,
                                                      UnreadPages* unread = nullptr);

// Marks each entry whose amount differs, beyond rounding to the cent, from the change between its
// balance and the balance of the entry before it (or, in a statement listed newest first, after
// it). Entries without an amount and a balance, or whose neighbour has no balance, are not judged.
// Each balance line (its `before` counted in `entries`) is checked against the balance of the
// booking before it in time, plus the amounts of bookings between them that have no balance of
// their own; when it differs, that booking is marked contradicted. A booking whose amount could
// not be read between them leaves the line unchecked.
void check_balances(std::span<StatementEntry> entries, std::span<const BalanceLine> balance_lines = {});

Row statement_row(const StatementEntry& entry);
// "<n> transactions, movements sum to <sum>", and when some are "; <k> without amount or balance
// (row <r>, …)" (rows counted from 1), "; <k> amounts disagree with their balances" and "; <k>
// balances disagree with the statement's balance lines".
std::string statement_note(const std::vector<StatementEntry>& entries);

}  // namespace harlum::extract
