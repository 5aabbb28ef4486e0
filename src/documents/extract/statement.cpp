#include "documents/extract/statement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/text.hpp"
#include "base/utf8.hpp"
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

// Column headings that say which way the figures under them go: "Paid out" / "Paid in",
// "Money out" / "Money in", "Debit" / "Credit", "Soll" / "Haben" and the like.
constexpr std::string_view kOutWords[] = {"withdrawals", "withdrawal", "debit",  "debits",  "soll",    "belastung",
                                          "lastschrift", "ausgang",    "ausgaben", "débit", "retraits", "cargo",
                                          "cargos",      "uscite",     "addebiti", "dare",  "out"};
constexpr std::string_view kInWords[] = {"deposits",  "deposit", "credit",  "credits", "haben",   "gutschrift",
                                         "eingang",   "einnahmen", "crédit", "dépôts",  "abono",   "abonos",
                                         "entrate",   "accrediti", "avere",  "in"};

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

namespace {

// A stray mark left of the date ("i 05.02.2026", "| 05.02.2026", "-·: 05.02.2026"): a token of at
// most two characters, or of a few without a letter or digit.
bool stray_mark(std::string_view token) {
    auto points = text::code_points(token);
    if (points.size() <= 2) return true;
    return points.size() <= 4 && std::ranges::none_of(points, [](char32_t c) { return text::is_alphanumeric(c); });
}

// Letters a margin line left at the end of a booking line: at most three characters, no digit.
bool margin_letters(std::string_view token) {
    return text::char_count(token) <= 3 && std::ranges::none_of(token, [](char c) { return c >= '0' && c <= '9'; });
}

struct LineDate {
    std::optional<DateParts> date;
    size_t used = 0;     // tokens up to the date's end, stray marks included
    bool unread = false;  // date-shaped, but its figures make no date
    bool either_order = false;  // numeric, and a real date day first and month first
};

LineDate line_date(const std::vector<std::string_view>& tokens, bool day_first, int year) {
    for (size_t skip = 0; skip < tokens.size() && skip <= 2; ++skip) {
        if (skip > 0 && !stray_mark(tokens[skip - 1])) break;
        std::string_view token = tokens[skip];
        if (auto d = parse_numeric_date(token, day_first, year)) return {d, skip + 1, false, order_in_doubt(token)};
        if (date_shaped(token)) {
            // A comma read for a dot still gives the date; a misread figure gives none.
            std::string dotted(token);
            std::ranges::replace(dotted, ',', '.');
            if (auto d = parse_numeric_date(dotted, day_first, year)) return {d, skip + 1, false, order_in_doubt(dotted)};
            return {std::nullopt, skip + 1, true};
        }
        if (auto t = parse_text_date(std::span(tokens).subspan(skip), year)) return {t->first, skip + t->second, false};
    }
    return {};
}

// The places of the "out" and "in" column headings of a heading line ("Date Description Paid out
// Paid in Balance"), when it names both and another heading word and holds no amount.
std::optional<StatementColumns> column_headings(const Line& line) {
    std::optional<double> out, in;
    bool other = false;
    auto centre = [](const Word& a, const Word& b) { return (a.x + b.x + b.w) / 2; };
    for (size_t i = 0; i < line.size(); ++i) {
        auto lowered = lowercase_tokens(line[i].t);
        if (lowered.size() != 1) {
            if (looks_like_amount(line[i].t)) return std::nullopt;
            continue;
        }
        const std::string& word = lowered.front();
        if (looks_like_amount(line[i].t)) return std::nullopt;
        // "Paid out", "Money in": the word before belongs to the heading.
        bool lead = word == "paid" || word == "money" || word == "amount";
        if (lead && i + 1 < line.size()) {
            auto next = lowercase_tokens(line[i + 1].t);
            if (next.size() == 1 && (next.front() == "out" || next.front() == "in")) {
                (next.front() == "out" ? out : in) = centre(line[i], line[i + 1]);
                ++i;
                continue;
            }
        }
        if (std::ranges::find(kOutWords, word) != std::end(kOutWords)) out = centre(line[i], line[i]);
        else if (std::ranges::find(kInWords, word) != std::end(kInWords)) in = centre(line[i], line[i]);
        else if (std::ranges::find(kHeadingWords, word) != kHeadingWords.end()) other = true;
    }
    if (!out || !in || !other) return std::nullopt;
    return StatementColumns{*out, *in};
}

// A debit or credit mark standing after a figure ("20.07 Dr 619.93 Cr"), in any case: -1 for
// money going out, +1 for money coming in, 0 for another token.
int debit_credit_mark(std::string_view token) {
    std::string upper = text::to_upper(token);
    if (upper == "DR") return -1;
    if (upper == "CR") return 1;
    return 0;
}

// Two words of a line a space apart, not a column apart: the gap is at most one and a half of
// their characters' mean width.
bool written_close(const Word& a, const Word& b) {
    double chars = static_cast<double>(text::char_count(a.t) + text::char_count(b.t));
    if (chars == 0 || a.w + b.w <= 0) return true;
    return b.x - (a.x + a.w) <= 1.5 * (a.w + b.w) / chars;
}

// A full numeric date anywhere on the line ("3.12" may as well be a price).
bool holds_date(const std::vector<std::string_view>& tokens) { return std::ranges::any_of(tokens, date_shaped); }

}  // namespace

size_t read_statement_page(const std::vector<Line>& lines, std::vector<StatementEntry>& entries,
                           std::vector<BalanceLine>* balance_lines, std::optional<StatementColumns>* columns,
                           std::optional<bool> statement_day_first) {
    DayOrder shown = day_order_shown(lines);
    bool day_first = shown == DayOrder::day_first;
    // A page whose own dates cannot tell ("04/03/2026" … "12/03/2026") reads them as the rest of
    // its statement shows; when nothing shows it, a date that reads either way is marked.
    if (shown == DayOrder::unknown && statement_day_first) day_first = *statement_day_first;
    bool order_shown = shown != DayOrder::unknown || statement_day_first.has_value();
    int year = default_year(lines);
    bool continuing = false;
    int turn = 0;  // of the line before
    size_t booking_lines = 0;
    for (const auto& line : lines) {
        // Lines of another direction (a line up the margin) come after the page's own: they
        // continue no booking, and start none: a dated note down the margin is no movement.
        if (!line.empty() && line.front().turn != turn) continuing = false;
        if (!line.empty()) turn = line.front().turn;
        if (turn != 0) continue;
        std::vector<std::string_view> tokens;
        for (const auto& word : line) tokens.push_back(word.t);
        // Words a space apart rather than a column apart: the groups of a figure whose thousands
        // stand apart ("1 464,81") are read as one.
        std::vector<bool> close;
        for (size_t i = 0; i + 1 < line.size(); ++i) close.push_back(written_close(line[i], line[i + 1]));
        std::string line_text;
        for (const auto& token : tokens) {
            if (!line_text.empty()) line_text += ' ';
            line_text += token;
        }
        auto headings = column_headings(line);
        if (headings && columns) *columns = headings;
        if (headings || is_heading(line_text)) {
            continuing = false;
            continue;
        }

        LineDate dated = line_date(tokens, day_first, year);
        size_t used = dated.used;

        std::vector<double> amounts;
        std::vector<size_t> amount_words;
        size_t description_end = tokens.size();
        int mark = 0;  // of the debit or credit mark just passed over
        for (size_t i = tokens.size(); i > used && amounts.size() < 3; --i) {
            std::string_view token = tokens[i - 1];
            if (looks_like_amount(token)) {
                size_t groups = std::min(space_groups_before(tokens, i - 1, &close), i - 1 - used);
                double amount = *parse_amount(joined_figure(tokens, i - 1 - groups, i - 1));
                i -= groups;
                // The mark after a figure gives its sign, as it does written on it ("100,00DR").
                if (mark != 0) amount = mark * std::fabs(amount);
                amounts.insert(amounts.begin(), amount);
                amount_words.insert(amount_words.begin(), i - 1);
                description_end = i - 1;
                mark = 0;
            } else if (int m = debit_credit_mark(token); m != 0 || std::ranges::find(kTrailing, token) != kTrailing.end()) {
                description_end = i - 1;
                if (m != 0) mark = m;
            } else if (amounts.empty() && margin_letters(token)) {
                // Kept in the description unless an amount stands before them.
                continue;
            } else {
                break;
            }
        }
        bool any_amount = std::ranges::any_of(tokens, [](std::string_view t) { return looks_like_amount(t); });
        if (any_amount && holds_date(tokens) && !is_balance_line(line_text, 1)) ++booking_lines;

        if (dated.date || dated.unread) {
            StatementEntry entry;
            if (dated.date) entry.date = render_date(*dated.date);
            entry.date_unread = dated.unread;
            entry.date_in_doubt = dated.date && dated.either_order && !order_shown;
            entry.description = joined(tokens, used, description_end);
            std::string lowered = text::to_lower(entry.description);
            if (amounts.size() == 1) {
                if (contains(lowered, "saldo") || contains(lowered, "balance")) entry.balance = amounts[0];
                else entry.amount = amounts[0];
            } else if (amounts.size() == 2) {
                entry.amount = amounts[0], entry.balance = amounts[1];
            }
            // A figure standing under the "out" heading is money going out, printed with a sign
            // or not.
            if (entry.amount && amounts.size() <= 2 && columns && *columns) {
                const Word& figure = line[amount_words.front()];
                double at = figure.x + figure.w / 2;
                if (std::fabs(at - (*columns)->out) < std::fabs(at - (*columns)->in)) entry.amount = -std::fabs(*entry.amount);
            }
            if (amounts.size() == 3) {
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
    return booking_lines;
}

DayOrderVotes day_order_votes(const std::vector<PageWords>& pages) {
    DayOrderVotes votes;
    for (const auto& page : pages) {
        auto shown = day_order_shown(group_into_lines(page.words));
        votes.day_first += shown == DayOrder::day_first;
        votes.month_first += shown == DayOrder::month_first;
    }
    return votes;
}

void read_statement_document(const std::vector<PageWords>& pages, std::vector<StatementEntry>& entries,
                             std::vector<std::uint32_t>* pages_without_bookings, const DayOrderVotes* run) {
    size_t first = entries.size();
    std::vector<BalanceLine> balance_lines;
    // The column headings of a page stand for the pages after it that repeat none.
    std::optional<StatementColumns> columns;
    std::vector<std::vector<Line>> page_lines;
    page_lines.reserve(pages.size());
    for (const auto& page : pages) page_lines.push_back(group_into_lines(page.words));
    // One day order for the statement: the one its pages show, for the pages that show none.
    std::optional<bool> day_first = (run ? *run : day_order_votes(pages)).order();
    for (size_t p = 0; p < pages.size(); ++p) {
        const auto& page = pages[p];
        size_t before = entries.size();
        size_t booking_lines = read_statement_page(page_lines[p], entries, &balance_lines, &columns, day_first);
        // A page whose dated lines with amounts all came apart (a photo's stray marks, a misread
        // layout) must not vanish from the statement without a word.
        bool booked = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end(),
                                  [](const StatementEntry& e) { return e.amount || e.balance; });
        if (booking_lines > 0 && !booked && pages_without_bookings) pages_without_bookings->push_back(page.index);
    }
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
    // The direction of time: the one in which more neighbouring bookings agree.
    // A booking whose sign was lost still agrees in its size.
    auto agrees = [&](size_t i, size_t j) -> size_t {
        const auto &e = entries[i], &other = entries[j];
        if (!e.amount || !e.balance || !other.balance) return 0;
        std::int64_t moved = cents(*e.balance) - cents(*other.balance);
        if (cents(*e.amount) == moved) return 2;
        return std::llabs(cents(*e.amount)) == std::llabs(moved) ? 1 : 0;
    };
    size_t forward = 0, backward = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) forward += agrees(i, i - 1);
        if (i + 1 < entries.size()) backward += agrees(i, i + 1);
    }
    bool newest_first = backward > forward;

    // The chain in reading order: the balance lines read before entry p stand before it; then
    // turned to time order.
    struct Link {
        bool is_line;
        size_t at;  // an entry, or a balance line
    };
    std::vector<Link> chain;
    for (size_t p = 0; p <= entries.size(); ++p) {
        for (size_t l = 0; l < balance_lines.size(); ++l)
            if (balance_lines[l].before == p) chain.push_back({true, l});
        if (p < entries.size()) chain.push_back({false, p});
    }
    if (newest_first) std::ranges::reverse(chain);

    std::vector<std::int64_t> known;     // what the balance is now: several in a summary box
    constexpr size_t kNone = SIZE_MAX;
    size_t anchor = kNone;               // the booking whose balance `known` is, if one
    bool anchor_confirmed = false;       // that balance follows from the chain before it
    std::vector<size_t> pending;         // bookings with an amount and no balance since
    auto pending_sum = [&] {
        std::int64_t sum = 0;
        for (size_t i : pending) sum += cents(*entries[i].amount);
        return sum;
    };
    auto gives = [&](std::int64_t moved, std::int64_t balance) {
        return std::ranges::any_of(known, [&](std::int64_t k) { return k + moved == balance; });
    };
    // The last balance in time, when something from `from` on gives one.
    auto closing_after = [&](size_t from) -> std::optional<std::int64_t> {
        for (size_t c = chain.size(); c > from; --c) {
            const auto& link = chain[c - 1];
            if (link.is_line) return cents(balance_lines[link.at].balance);
            if (entries[link.at].balance) return cents(*entries[link.at].balance);
        }
        return std::nullopt;
    };
    // Whether the next link of the chain, from `from` on, follows from the balances `start`: its
    // amounts as read, or with one sign turned (a minus lost there too). Past an unread booking
    // or the chain's end there is nothing to hold.
    auto next_holds = [&](size_t from, const std::vector<std::int64_t>& start) {
        std::vector<std::int64_t> amounts;
        auto reached = [&](const std::vector<std::int64_t>& targets) {
            std::int64_t sum = 0;
            for (auto a : amounts) sum += a;
            for (auto s : start)
                for (auto t : targets) {
                    if (s + sum == t) return true;
                    if (std::ranges::any_of(amounts, [&](std::int64_t a) { return a != 0 && s + sum - 2 * a == t; })) return true;
                }
            return false;
        };
        for (size_t c = from; c < chain.size(); ++c) {
            if (chain[c].is_line) {
                std::vector<std::int64_t> group;
                for (; c < chain.size() && chain[c].is_line; ++c) group.push_back(cents(balance_lines[chain[c].at].balance));
                return reached(group);
            }
            const auto& next = entries[chain[c].at];
            if (!next.amount && !next.balance) return true;
            if (next.amount) amounts.push_back(cents(*next.amount));
            if (next.balance) return reached({cents(*next.balance)});
        }
        return true;
    };
    // What the balance may be after a booking that disagrees: its own printed balance, or the one
    // its amounts give (the balance misprinted).
    std::vector<std::int64_t> given_instead;
    for (size_t c = 0; c < chain.size();) {
        if (chain[c].is_line) {
            // Balance lines side by side (a summary box, a balance carried and brought forward)
            // make one place in the chain.
            std::vector<std::int64_t> group;
            bool leading = c == 0;
            for (; c < chain.size() && chain[c].is_line; ++c) group.push_back(cents(balance_lines[chain[c].at].balance));
            // A box above the bookings that gives the closing balance too, or only it, opens
            // nothing with that figure.
            if (leading && closing_after(c)) std::erase(group, *closing_after(c));
            if (!known.empty()) {
                std::int64_t moved = pending_sum();
                auto fits_group = [&](std::int64_t m) { return std::ranges::any_of(group, [&](std::int64_t g) { return gives(m, g); }); };
                bool fits = fits_group(moved);
                // One booking without a balance since: the balance line proves its sign, unless
                // the chain after it goes on from the balance the amount as read gives.
                std::vector<std::int64_t> as_read;
                for (auto k : known) as_read.push_back(k + moved);
                if (!fits && pending.size() == 1 && fits_group(-moved) && (next_holds(c, group) || !next_holds(c, as_read))) {
                    auto& amount = *entries[pending.front()].amount;
                    amount = -amount, fits = true;
                }
                if (!fits) {
                    for (size_t i : pending) entries[i].disagrees = true;
                    if (anchor != kNone && (pending.empty() || !anchor_confirmed)) entries[anchor].contradicted = true;
                }
            }
            known = std::move(group), anchor = kNone, anchor_confirmed = true, pending.clear(), given_instead.clear();
            continue;
        }
        auto& e = entries[chain[c].at];
        if (!e.amount && !e.balance) {
            // Nothing after an unread booking can be checked against what came before it.
            known.clear(), anchor = kNone, pending.clear(), given_instead.clear();
        } else if (!e.balance) {
            pending.push_back(chain[c].at);
        } else {
            bool fits = false;
            std::int64_t balance = cents(*e.balance);
            std::vector<std::int64_t> from = known;
            from.insert(from.end(), given_instead.begin(), given_instead.end());
            auto reaches = [&](std::int64_t moved) {
                return std::ranges::any_of(from, [&](std::int64_t k) { return k + moved == balance; });
            };
            given_instead.clear();
            if (!from.empty()) {
                std::int64_t own = e.amount ? cents(*e.amount) : 0;
                std::int64_t moved = pending_sum() + own;
                fits = reaches(moved);
                // The balance falls (or rises) by the amount: that proves its sign, whichever way
                // it was read, but only when no other booking since the last balance could take
                // the turn as well (a payment and its reversal under one day's balance), and the
                // next balance does not follow from the one the amount as read gives rather than
                // from this one (then this one is misprinted). A next figure that fits neither is
                // a misreading of its own.
                if (!fits && own != 0 && reaches(moved - 2 * own)) {
                    bool another = std::ranges::any_of(pending, [&](size_t i) {
                        std::int64_t a = cents(*entries[i].amount);
                        return a != 0 && reaches(moved - 2 * a);
                    });
                    std::vector<std::int64_t> as_read;
                    for (auto k : from) as_read.push_back(k + moved);
                    if (!another && (next_holds(c + 1, {balance}) || !next_holds(c + 1, as_read))) {
                        e.amount = -*e.amount;
                        fits = true;
                    }
                }
                if (!fits) {
                    e.disagrees = true;
                    for (size_t i : pending) entries[i].disagrees = true;
                    for (auto k : from) given_instead.push_back(k + moved);
                }
            }
            known = {balance}, anchor = chain[c].at, anchor_confirmed = fits, pending.clear();
        }
        ++c;
    }
}

Result<Statement> extract_statement(App& app, const std::vector<std::filesystem::path>& inputs,
                                    UnreadPages* unread) {
    Statement statement;
    // The inputs of one run are one statement (pages photographed one by one): a page whose dates
    // show no day order reads them as the run's other pages show.
    std::vector<std::vector<PageWords>> documents;
    DayOrderVotes votes;
    for (const auto& input : inputs) {
        std::int64_t page_count = 0;
        documents.push_back(TRY(load_page_words(app, input, kStatementPageLimit, unread, &page_count)));
        statement.cut += page_cut_text(std::min<std::int64_t>(kStatementPageLimit, page_count), page_count,
                                       inputs.size() > 1 ? to_valid_utf8(input.filename().native()) : "");
        votes += day_order_votes(documents.back());
    }
    for (size_t d = 0; d < inputs.size(); ++d) {
        const auto& input = inputs[d];
        std::vector<std::uint32_t> missed;
        read_statement_document(documents[d], statement.entries, &missed, &votes);
        for (auto index : missed) {
            std::string label = "page " + std::to_string(index + 1);
            if (inputs.size() > 1) label += " of " + to_valid_utf8(input.filename().native());
            statement.pages_without_bookings.push_back(std::move(label));
        }
    }
    // Balance lines alone are no transactions.
    if (std::ranges::none_of(statement.entries, [](const StatementEntry& e) { return e.amount.has_value(); }))
        return fail(ErrorKind::not_found, "no dated lines with amounts were found; is this a bank statement?");
    return statement;
}

Row statement_row(const StatementEntry& entry) {
    return Row{entry.date, entry.description, format_amount(entry.amount), format_amount(entry.balance)};
}

bool unread(const StatementEntry& entry) { return entry.date_unread || (!entry.amount && !entry.balance); }

bool guessed(const StatementEntry& entry) { return entry.date_in_doubt; }

std::string statement_note(const std::vector<StatementEntry>& entries, const std::vector<std::string>& pages_without_bookings,
                           std::string_view cut) {
    double sum = 0;
    size_t disagreeing = 0, contradicted = 0;
    std::vector<size_t> unread_figures, unread_dates, dates_in_doubt;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        sum += entry.amount.value_or(0);
        if (!entry.amount && !entry.balance) unread_figures.push_back(i + 1);
        if (entry.date_unread) unread_dates.push_back(i + 1);
        if (entry.date_in_doubt) dates_in_doubt.push_back(i + 1);
        disagreeing += entry.disagrees;
        contradicted += entry.contradicted;
    }
    std::string note = std::to_string(entries.size()) + " transactions, movements sum to " + format_amount(sum);
    // The bookings of the pages past the limit are missing, and with them the closing balance the
    // chain would have checked.
    note += cut;
    // The sum leaves them out, and the balances after them are checked against nothing: the user
    // should know which rows to look at.
    auto named = [&note](const std::vector<size_t>& rows, std::string_view one, std::string_view many) {
        if (rows.empty()) return;
        note += "; " + std::to_string(rows.size()) + " " + std::string(rows.size() == 1 ? one : many) + " (row";
        if (rows.size() > 1) note += 's';
        constexpr size_t kNamed = 5;
        for (size_t k = 0; k < rows.size() && k < kNamed; ++k) note += (k ? ", " : " ") + std::to_string(rows[k]);
        if (rows.size() > kNamed) note += ", …";
        note += ')';
    };
    named(unread_figures, "without amount or balance", "without amount or balance");
    named(unread_dates, "date not read", "dates not read");
    named(dates_in_doubt, "date could be day first or month first", "dates could be day first or month first");
    // A lost minus sign or a misread digit: the sum is wrong money, and the user must know it.
    if (disagreeing == 1) note += "; 1 amount disagrees with its balance";
    else if (disagreeing > 1) note += "; " + std::to_string(disagreeing) + " amounts disagree with their balances";
    if (contradicted == 1) note += "; 1 balance disagrees with the statement's balance line";
    else if (contradicted > 1) note += "; " + std::to_string(contradicted) + " balances disagree with the statement's balance lines";
    if (!pages_without_bookings.empty()) {
        note += "; no booking was read on ";
        for (size_t k = 0; k < pages_without_bookings.size(); ++k) note += (k ? ", " : "") + pages_without_bookings[k];
        note += ", whose lines hold dates and amounts";
    }
    return note;
}

}  // namespace harlum::extract
