#include "documents/extract/statement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/text.hpp"
#include "documents/extract/amounts.hpp"

namespace harlum::extract {

namespace {

constexpr std::array<std::string_view, 26> kHeadingWords{
    "date",  "datum",  "description", "details", "amount", "balance", "saldo",  "betrag", "buchungstext",
    "buchung", "valuta", "debit",     "credit",  "soll",   "haben",   "wert",   "umsatz", "verwendungszweck",
    "libellé", "montant", "solde",    "concepto", "importe", "fecha", "opis",   "kwota"};
constexpr std::array<std::string_view, 11> kTrailing{"EUR", "USD", "GBP", "CHF", "€", "$", "£", "CR", "DR", "H", "S"};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string joined(const std::vector<std::string_view>& tokens, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    return std::string(text::trim(out));
}

bool is_heading(std::string_view line_text) {
    auto lowered = lowercase_tokens(line_text);
    if (lowered.empty()) return false;
    size_t headings = 0;
    for (const auto& token : lowered)
        if (std::ranges::find(kHeadingWords, token) != kHeadingWords.end()) ++headings;
    if (lowered.size() > 2 * headings) return false;
    return std::ranges::none_of(lowered, [](const std::string& t) { return looks_like_amount(t); });
}

// "Closing balance 2,053.55", "Neuer Saldo 1.234,56 EUR", "Solde au 31/03 …": one amount, and a
// balance word; not a balance the bank would lend up to ("Available balance").
bool is_balance_line(std::string_view line_text, size_t amounts) {
    if (amounts != 1) return false;
    auto lowered = lowercase_tokens(line_text);
    if (lowered.size() > 8) return false;
    bool names_balance = std::ranges::any_of(lowered, [](const std::string& t) {
        return t == "balance" || t == "solde" || t == "kontostand" || t.ends_with("saldo");
    });
    bool other = std::ranges::any_of(lowered, [](const std::string& t) {
        return t == "available" || t == "verfügbar" || t == "verfügbarer" || t == "disponible" || t == "limit" ||
               t == "kreditlimit" || t == "overdraft" || t == "dispo";
    });
    return names_balance && !other;
}

}  // namespace

const std::vector<std::string>& statement_header() {
    static const std::vector<std::string> header{"Date", "Description", "Amount", "Balance"};
    return header;
}

std::vector<std::string> lowercase_tokens(std::string_view text) {
    std::vector<std::string> out;
    for (auto piece : text::split_whitespace(text)) {
        auto points = text::code_points(piece);
        size_t a = 0, b = points.size();
        while (a < b && !text::is_alphanumeric(points[a])) ++a;
        while (b > a && !text::is_alphanumeric(points[b - 1])) --b;
        if (a == b) continue;
        out.push_back(text::to_lower(text::from_code_points(std::u32string_view(points).substr(a, b - a))));
    }
    return out;
}

void read_statement_page(const std::vector<Line>& lines, std::vector<StatementEntry>& entries,
                         std::vector<BalanceLine>* balance_lines) {
    bool day_first = dates_day_first(lines);
    int year = default_year(lines);
    bool continuing = false;
    int turn = 0;  // of the line before
    for (const auto& line : lines) {
        // Lines of another direction (a line up the margin) come after the page's own: they
        // continue no booking, and start none: a dated note down the margin is no movement.
        if (!line.empty() && line.front().turn != turn) continuing = false;
        if (!line.empty()) turn = line.front().turn;
        if (turn != 0) continue;
        std::vector<std::string_view> tokens;
        for (const auto& word : line) tokens.push_back(word.t);
        std::string line_text;
        for (const auto& token : tokens) {
            if (!line_text.empty()) line_text += ' ';
            line_text += token;
        }
        if (is_heading(line_text)) {
            continuing = false;
            continue;
        }

        std::optional<DateParts> date;
        size_t used = 0;
        if (!tokens.empty()) {
            if (auto d = parse_numeric_date(tokens[0], day_first, year)) {
                date = d, used = 1;
            } else if (auto t = parse_text_date(tokens, year)) {
                date = t->first, used = t->second;
            }
        }

        std::vector<double> amounts;
        size_t description_end = tokens.size();
        for (size_t i = tokens.size(); i > used && amounts.size() < 3; --i) {
            std::string_view token = tokens[i - 1];
            if (looks_like_amount(token)) {
                amounts.insert(amounts.begin(), *parse_amount(token));
                description_end = i - 1;
            } else if (std::ranges::find(kTrailing, token) != kTrailing.end()) {
                description_end = i - 1;
            } else {
                break;
            }
        }

        if (date) {
            StatementEntry entry;
            entry.date = render_date(*date);
            entry.description = joined(tokens, used, description_end);
            std::string lowered = text::to_lower(entry.description);
            if (amounts.size() == 1) {
                if (contains(lowered, "saldo") || contains(lowered, "balance")) entry.balance = amounts[0];
                else entry.amount = amounts[0];
            } else if (amounts.size() == 2) {
                entry.amount = amounts[0], entry.balance = amounts[1];
            } else if (amounts.size() == 3) {
                double a = amounts[0], b = amounts[1];
                if (a != 0 && b == 0) entry.amount = -std::fabs(a);
                else if (a == 0 && b != 0) entry.amount = std::fabs(b);
                else entry.amount = b - a;
                entry.balance = amounts[2];
            }
            entries.push_back(std::move(entry));
            continuing = true;
            continue;
        }
        if (!amounts.empty()) {
            if (balance_lines && is_balance_line(line_text, amounts.size()))
                balance_lines->push_back(BalanceLine{entries.size(), amounts.back()});
            continuing = false;
            continue;
        }
        std::string lowered = text::to_lower(line_text);
        if (continuing && !entries.empty() && !lowered.starts_with("seite") && !lowered.starts_with("page") &&
            !contains(lowered, "saldo") && !contains(lowered, "balance") && line.size() <= 12) {
            auto& description = entries.back().description;
            if (!description.empty()) description += ' ';
            description += line_text;
            continue;
        }
        continuing = false;
    }
}

void read_statement_document(const std::vector<PageWords>& pages, std::vector<StatementEntry>& entries) {
    size_t first = entries.size();
    std::vector<BalanceLine> balance_lines;
    for (const auto& page : pages) read_statement_page(group_into_lines(page.words), entries, &balance_lines);
    // A dated line whose amounts could not be read stays a booking, with its amount empty, in a
    // statement; in a document without a single movement such lines are the section numbers of a
    // manual ("4.1 Windows Support") or the date of a letter.
    auto mine = std::ranges::subrange(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end());
    if (std::ranges::any_of(mine, [](const StatementEntry& e) { return e.amount.has_value(); })) {
        // Running balances belong to one account: another document starts its own.
        for (auto& line : balance_lines) line.before -= first;
        check_balances(std::span(entries).subspan(first), balance_lines);
        return;
    }
    auto gone = std::ranges::remove_if(mine, [](const StatementEntry& e) { return !e.amount && !e.balance; });
    entries.erase(gone.begin(), gone.end());
}

void check_balances(std::span<StatementEntry> entries, std::span<const BalanceLine> balance_lines) {
    auto cents = [](double v) { return std::llround(v * 100); };
    // Whether entry i's amount is the change from the balance of entry j; none when either
    // lacks what is compared.
    auto agrees = [&](size_t i, size_t j) -> std::optional<bool> {
        const auto &e = entries[i], &other = entries[j];
        if (!e.amount || !e.balance || !other.balance) return std::nullopt;
        return cents(*e.amount) == cents(*e.balance) - cents(*other.balance);
    };
    size_t forward = 0, backward = 0;  // agreements read oldest first, and newest first
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) forward += agrees(i, i - 1).value_or(false);
        if (i + 1 < entries.size()) backward += agrees(i, i + 1).value_or(false);
    }
    bool newest_first = backward > forward;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (newest_first ? i + 1 >= entries.size() : i == 0) continue;
        entries[i].disagrees = !agrees(i, newest_first ? i + 1 : i - 1).value_or(true);
    }

    // A balance line follows in time the bookings read before it, or, newest first, after it. The
    // booking next to it whose balance is read gives the line's figure, moved by the bookings
    // between them that have an amount and no balance; a booking without an amount between them
    // leaves the line unchecked (its row is named in the note instead).
    for (const auto& line : balance_lines) {
        if (line.before > entries.size()) continue;
        std::int64_t moved = 0;
        size_t at = line.before;  // entries [0, before) lie above the line
        for (;;) {
            bool more = newest_first ? at < entries.size() : at > 0;
            if (!more) break;
            auto& e = entries[newest_first ? at : at - 1];
            if (e.balance) {
                if (cents(*e.balance) + moved != cents(line.balance)) e.contradicted = true;
                break;
            }
            if (!e.amount) break;
            moved += cents(*e.amount);
            newest_first ? ++at : --at;
        }
    }
}

Result<std::vector<StatementEntry>> extract_statement(App& app, const std::vector<std::filesystem::path>& inputs,
                                                      UnreadPages* unread) {
    std::vector<StatementEntry> entries;
    for (const auto& input : inputs) {
        auto pages = TRY(load_page_words(app, input, 200, unread));
        read_statement_document(pages, entries);
    }
    // Balance lines alone are no transactions.
    if (std::ranges::none_of(entries, [](const StatementEntry& e) { return e.amount.has_value(); }))
        return fail(ErrorKind::not_found, "no dated lines with amounts were found; is this a bank statement?");
    return entries;
}

Row statement_row(const StatementEntry& entry) {
    return Row{entry.date, entry.description, format_amount(entry.amount), format_amount(entry.balance)};
}

std::string statement_note(const std::vector<StatementEntry>& entries) {
    double sum = 0;
    size_t disagreeing = 0, contradicted = 0;
    std::vector<size_t> unread;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        sum += entry.amount.value_or(0);
        if (!entry.amount && !entry.balance) unread.push_back(i + 1);
        disagreeing += entry.disagrees;
        contradicted += entry.contradicted;
    }
    std::string note = std::to_string(entries.size()) + " transactions, movements sum to " + format_amount(sum);
    // The sum leaves them out, and the balances after them are checked against nothing: the user
    // should know which rows to look at.
    if (!unread.empty()) {
        note += "; " + std::to_string(unread.size()) + " without amount or balance (row";
        if (unread.size() > 1) note += 's';
        constexpr size_t kNamed = 5;
        for (size_t k = 0; k < unread.size() && k < kNamed; ++k) note += (k ? ", " : " ") + std::to_string(unread[k]);
        if (unread.size() > kNamed) note += ", …";
        note += ')';
    }
    // A lost minus sign or a misread digit: the sum is wrong money, and the user must know it.
    if (disagreeing == 1) note += "; 1 amount disagrees with its balance";
    else if (disagreeing > 1) note += "; " + std::to_string(disagreeing) + " amounts disagree with their balances";
    if (contradicted == 1) note += "; 1 balance disagrees with the statement's balance line";
    else if (contradicted > 1) note += "; " + std::to_string(contradicted) + " balances disagree with the statement's balance lines";
    return note;
}

}  // namespace harlum::extract
