#pragma once
// Statement mode: bank statements as transactions. Booking lines start with a date and end with
// amounts; column headings are skipped and wrapped booking texts joined to their entry.
#include <filesystem>
#include <optional>
#include <cstdint>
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
    std::string date;  // YYYY-MM-DD; empty when the line's date could not be read ("78,02.2026")
    std::string description;
    // The amount is not the change between this line's balance and its neighbour's.
    bool disagrees = false;
    // The balance is not what the statement's next balance line ("Closing balance 2,053.55",
    // "Neuer Saldo") gives.
    bool contradicted = false;
    // The line starts with a date whose figures make none: the booking is kept, its date empty.
    bool date_unread = false;
    // The date reads as two real dates ("04/03/2026": 4 March or 3 April) and nothing on its page
    // or in its statement shows which: it is given as the rule reads it, and marked.
    bool date_in_doubt = false;
};

// How many pages of a statement show their dates day first, and how many month first.
struct DayOrderVotes {
    size_t day_first = 0, month_first = 0;
    DayOrderVotes& operator+=(const DayOrderVotes& other) {
        day_first += other.day_first, month_first += other.month_first;
        return *this;
    }
    // The order more pages show; none when as many show either.
    std::optional<bool> order() const {
        if (day_first == month_first) return std::nullopt;
        return day_first > month_first;
    }
};
DayOrderVotes day_order_votes(const std::vector<PageWords>& pages);

// Rows the user must read on the page: figures or a date that could not be made out.
bool unread(const StatementEntry& entry);
// Rows the user must check on the page: a date that reads either way round.
bool guessed(const StatementEntry& entry);

// The bookings of all inputs, and the pages that hold dated lines with amounts but gave no
// booking ("page 2", or "page 2 of b.pdf" when several inputs were read).
struct Statement {
    std::vector<StatementEntry> entries;
    std::vector<std::string> pages_without_bookings;
    // The note's words when the page limit cut inputs short (see page_cut_text), else empty.
    std::string cut;
};

// The most pages of one input a statement run reads.
inline constexpr std::uint32_t kStatementPageLimit = 200;

// Where a statement's "out" and "in" columns stand (the centres of their headings, as fractions
// of the page width): a figure nearer the "out" heading is money going out.
struct StatementColumns {
    double out = 0, in = 0;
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
// entry with neither amount nor balance. A stray mark before the date (one or two tokens of at
// most two characters, or of up to four without a letter or digit) and letters after the amounts (a margin line's, at most three characters
// a token) are passed over.
// With `balance_lines`, the page's balance lines are appended to it. With `columns`, a heading
// line naming an "out" and an "in" column ("Paid out", "Paid in") sets it, and while it is set the
// amount of a line standing nearer the "out" heading goes out. Answers how many of the page's
// upright lines hold a date and an amount and are no balance lines: the lines a statement's page
// books. A debit or credit mark after a figure ("DR", "Cr", "dr") is passed over and gives the
// figure its sign. With `statement_day_first`, a page whose own dates show no day order (see
// day_order_shown) reads them in that order; without it, such a page's dates that read as two
// real dates are marked `date_in_doubt`. Figures whose thousands stand apart ("1 464,81") are one
// amount when their words stand a space apart, not a column apart.
size_t read_statement_page(const std::vector<Line>& lines, std::vector<StatementEntry>& entries,
                           std::vector<BalanceLine>* balance_lines = nullptr,
                           std::optional<StatementColumns>* columns = nullptr,
                           std::optional<bool> statement_day_first = std::nullopt);
// The entries of one document's pages, appended to `entries`. Dated lines without amounts are
// kept only when the document has a booking with an amount. Amounts the running balances
// contradict are marked, and so are balances the balance lines below them contradict; an amount
// whose balance falls (or rises) by it takes that sign. With
// `pages_without_bookings`, the index of each page that holds dated lines with amounts but gave
// no booking is appended to it. A page whose dates show no day order takes the one its
// statement's pages show: with `run`, the pages of all the inputs of one statement run (a
// statement photographed page by page), else this document's.
void read_statement_document(const std::vector<PageWords>& pages, std::vector<StatementEntry>& entries,
                             std::vector<std::uint32_t>* pages_without_bookings = nullptr,
                             const DayOrderVotes* run = nullptr);

// With `unread`, the pages of scans that could not be read.
Result<Statement> extract_statement(App& app, const std::vector<std::filesystem::path>& inputs,
                                    UnreadPages* unread = nullptr);

// Follows the chain of balances in time order (oldest first, or in a statement listed newest
// first, the other way; the direction in which more neighbouring bookings agree): from a balance
// line or a booking's balance, each booking's amount, and those of the bookings without a balance
// before it, must give its balance to the cent, or it is marked disagreeing with the bookings
// without a balance in between. The first booking is checked against an opening balance line
// above it; a summary box of several balance lines in one place gives the chain any of its
// figures. A balance line (its `before` counted in `entries`) that the chain before it does not
// give marks the booking whose balance it started from contradicted, and the bookings without a
// balance in between disagreeing (the booking too when its own balance was not confirmed by the
// chain). Where the amount with its sign turned gives the balance (a minus lost, a debit printed
// without one in a "Paid out" column), the balances prove the sign: the amount takes it and
// agrees; likewise the one booking without a balance before a balance line. They prove it only
// when no other booking since the last balance could take the turn as well, and the next link
// of the chain (as read, or with one sign turned) does not follow from the balance the amounts as
// read give rather than from the printed one; otherwise the bookings are marked and kept as read,
// and the chain goes on from the printed balance or the one the amounts give. A booking whose amount and balance could not be read breaks the chain.
void check_balances(std::span<StatementEntry> entries, std::span<const BalanceLine> balance_lines = {});

Row statement_row(const StatementEntry& entry);
// "<n> transactions, movements sum to <sum>", and when some are "; <k> without amount or balance
// (row <r>, …)" (rows counted from 1), "; <k> dates not read (row <r>, …)", "; <k> dates could
// be day first or month first (row <r>, …)", "; <k> amounts
// disagree with their balances", "; <k> balances disagree with the statement's balance lines"
// and "; no booking was read on page 2, whose lines hold dates and amounts".
// `cut` follows the sum (see Statement::cut).
std::string statement_note(const std::vector<StatementEntry>& entries,
                           const std::vector<std::string>& pages_without_bookings = {}, std::string_view cut = {});

}  // namespace harlum::extract
