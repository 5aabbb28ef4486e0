#include "documents/extract/fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/counts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/extract/amounts.hpp"
#include "documents/extract/receipt_rules.hpp"

namespace harlum::extract {

namespace {

constexpr std::array<std::string_view, 8> kInvoiceWords{"invoice", "rechnung", "facture", "factura",
                                                        "fattura", "receipt",  "beleg",   "faktura"};
constexpr std::array<std::string_view, 22> kTotalPhrases{
    "total",    "amount due", "grand total", "balance due", "summe",   "gesamt",     "gesamtbetrag", "rechnungsbetrag",
    "zu zahlen", "endbetrag", "montant",     "total ttc",   "à payer", "importe",    "totale",       "razem",
    "do zapłaty", "totaal",   "te betalen",  "合計",        "总计",    "총액"};
// What is left to pay: a total line too, the last one read winning as ever.
constexpr std::array<std::string_view, 8> kPayablePhrases{"zu bezahlen", "a payer",    "da pagare",      "a pagar",
                                                          "por pagar",   "to pay",     "amount payable", "total payable"};
constexpr std::array<std::string_view, 10> kSubtotalWords{"sub",  "zwischen", "netto",  "net", "excl",
                                                          "ohne", "ht",       "before", "vor", "subtotal"};
constexpr std::array<std::string_view, 12> kTaxWords{"tax", "vat", "mwst", "ust", "umsatzsteuer", "tva",
                                                     "iva", "gst", "hst",  "btw", "podatek",      "steuer"};
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (auto part : parts)
        if (text.find(part) != std::string_view::npos) return true;
    return false;
}

bool total_phrase(std::string_view lowered) {
    return contains_any(lowered, kTotalPhrases) || contains_any(lowered, kPayablePhrases);
}

// What is still owed ("Reste à payer", "Balance to pay", "Amount due"): after the payment it is
// nothing, and that nothing is no total.
constexpr std::array<std::string_view, 15> kLeftToPay{"zu bezahlen", "zu zahlen", "à payer",   "a payer",    "da pagare",
                                                      "a pagar",     "por pagar", "to pay",    "payable",    "amount due",
                                                      "balance due", "te betalen", "do zapłaty", "restbetrag", "reste"};
bool nothing_left_to_pay(std::string_view lowered, double amount) {
    return std::llround(amount * 100) == 0 && contains_any(lowered, kLeftToPay);
}

std::string line_text(const Line& line) {
    std::string out;
    for (const auto& word : line) {
        if (!out.empty()) out += ' ';
        out += word.t;
    }
    return out;
}

size_t ascii_digits(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += c >= '0' && c <= '9';
    return n;
}

std::string vendor_of(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size() && i < 6; ++i) {
        size_t letters = 0, visible = 0, chars = 0;
        for (size_t at = 0; at < texts[i].size();) {
            char32_t c = text::next_code_point(texts[i], at);
            ++chars;
            if (text::is_space(c)) continue;
            ++visible;
            if (text::is_alphabetic(c)) ++letters;
        }
        if (letters <= 2 || 2 * letters < visible || chars > 48) continue;
        std::string lower = text::to_lower(texts[i]);
        if (contains_any(lower, kInvoiceWords)) continue;
        if (contains_any(lower, std::array<std::string_view, 3>{"tel", "www", "iban"})) continue;
        return std::string(text::trim(texts[i]));
    }
    return "";
}

// Words that name the document's own date ("Datum: 14.02.2026", "Invoice date 12/03/2024"), and
// words of a line whose date is another one (the date a payment is due).
bool is_date_label(std::string_view token) {
    std::string lower = text::to_lower(token);
    while (!lower.empty() && (lower.back() == ':' || lower.back() == '.')) lower.pop_back();
    if (lower == "date" || lower == "datum" || lower == "fecha" || lower == "data") return true;
    // Rechnungsdatum, Belegdatum, Kaufdatum; not Fälligkeitsdatum or Lieferdatum.
    return lower.ends_with("datum") && !lower.starts_with("fällig") && !lower.starts_with("liefer");
}
constexpr std::array<std::string_view, 6> kDueWords{"due", "fällig", "échéance", "vencimiento", "scadenza", "payable"};

// The date named as the document's first, then the first full numeric date, then the first date
// written with a month name: a shop's address above the date must not give one, nor a
// receipt without a date.
struct FoundDate {
    std::string date;
    bool either_order = false;  // a numeric date that is a real one day first and month first
};

FoundDate date_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered, bool day_first,
                  int year) {
    std::optional<DateParts> numeric, named;
    bool numeric_either = false;
    for (size_t l = 0; l < texts.size(); ++l) {
        auto tokens = text::split_whitespace(texts[l]);
        bool due = contains_any(lowered[l], kDueWords);
        bool address = is_address_line(texts[l]);
        for (size_t i = 0; i < tokens.size(); ++i) {
            std::optional<DateParts> found;
            bool full = false;
            if (auto date = parse_numeric_date(tokens[i], day_first, year); date && ascii_digits(tokens[i]) > 5) {
                found = date, full = true;
            } else {
                if (auto text_date = parse_text_date(std::span(tokens).subspan(i), year)) found = text_date->first;
            }
            if (!found) continue;
            bool either = full && order_in_doubt(tokens[i]);
            // "Datum: 14.02.2026", and "Date : 14/02/2026" as French sets it.
            size_t label = i;
            if (label > 0 && tokens[label - 1] == ":") --label;
            if (label > 0 && is_date_label(tokens[label - 1]) && !due) return {render_date(*found), either};
            // "12 March Lane", "Rue du 8 Mai 1945": a street's name and number are no date.
            if (address && !full) continue;
            if (full && !numeric) numeric = found, numeric_either = either;
            if (!full && !named) named = found;
        }
    }
    if (numeric) return {render_date(*numeric), numeric_either};
    return {named ? render_date(*named) : ""};
}

std::string number_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered, bool day_first,
                      int year) {
    for (size_t l = 0; l < texts.size(); ++l) {
        if (!contains_any(lowered[l], kInvoiceWords)) continue;
        for (auto token : text::split_whitespace(texts[l])) {
            std::string_view candidate = token;
            auto strip = [](char c) { return c == '#' || c == ',' || c == ':'; };
            while (!candidate.empty() && strip(candidate.front())) candidate.remove_prefix(1);
            while (!candidate.empty() && strip(candidate.back())) candidate.remove_suffix(1);
            size_t digits = ascii_digits(candidate);
            if (candidate.empty() || digits < 3 || candidate.find(':') != std::string_view::npos) continue;
            if (looks_like_amount(candidate) || parse_numeric_date(candidate, day_first, year)) continue;
            if (digits == 4 && candidate.size() == 4 && candidate.starts_with("20") && !token.starts_with('#')) continue;
            return std::string(candidate);
        }
    }
    return "";
}

struct Total {
    std::optional<double> amount;
    TotalDoubt doubt = TotalDoubt::none;
    size_t line = 0;  // the total line's, when one gave the amount
    bool from_line = false;
};

// A figure the reading spoiled ("17.4O", "2l,12"): digits and a decimal separator, yet no amount.
bool spoiled_figure(std::string_view token) {
    bool digit = std::ranges::any_of(token, [](char c) { return c >= '0' && c <= '9'; });
    bool separator = token.find_first_of(",.") != std::string_view::npos;
    return digit && separator && !looks_like_amount(token) && !parse_numeric_date(token, true, 2026);
}

// A total line that should hold the total's figure but gave none: a spoiled figure, or a currency
// with nothing beside it ("TOTAL CHF", "Summe €").
bool lost_figure(std::string_view text) {
    auto tokens = text::split_whitespace(text);
    if (std::ranges::any_of(tokens, spoiled_figure)) return true;
    return std::ranges::any_of(tokens, [](std::string_view t) {
        return t == "EUR" || t == "CHF" || t == "USD" || t == "GBP" || t == "€" || t == "$" || t == "£";
    });
}

bool names_tax(std::string_view lowered);

Total total_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered) {
    Total total;
    bool named = false, lost_after = false;
    // The totals of each tax rate ("Summe Speisen 7% 42,70", "Summe Getränke 19% 13,00") read
    // since the last total line without a rate.
    std::vector<std::pair<double, double>> per_rate;
    for (size_t l = 0; l < texts.size(); ++l) {
        if (!total_phrase(lowered[l]) || contains_any(lowered[l], kSubtotalWords)) continue;
        if (names_payment(lowered[l])) continue;  // "Total tendered 20.00"
        auto amount = last_amount(texts[l]);
        if (amount && nothing_left_to_pay(lowered[l], *amount)) continue;  // "Reste à payer 0,00"
        named = true;
        if (amount) {
            total.amount = amount, total.line = l, total.from_line = true, lost_after = false;
            auto rate = rate_on_line(texts[l]);
            if (rate && !names_tax(lowered[l])) per_rate.emplace_back(*rate, *amount);
            else per_rate.clear();
        } else if (total.amount && lost_figure(texts[l])) {
            // A later total line whose figure did not come out: the one read before may be a
            // subtotal read as a total.
            lost_after = true;
        }
    }
    // A total line whose value did not come out on it (a tilted or smudged photo): the largest
    // amount elsewhere would as likely be a subtotal or a payment.
    if (total.amount || named) {
        if (lost_after) total.doubt = TotalDoubt::contradicted;
        // A total line that lost its figure ("Zu zahlen EUR 5,33)" as read off a tilted photo)
        // leaves the total empty, and the user must hear of it.
        if (!total.amount) total.doubt = TotalDoubt::not_read;
        // Without a grand total below them the receipt's total is the sum of its rates' totals.
        bool rates_differ = std::ranges::all_of(per_rate, [&](const auto& a) {
            return std::ranges::count_if(per_rate, [&](const auto& b) { return b.first == a.first; }) == 1;
        });
        if (per_rate.size() >= 2 && rates_differ) {
            double sum = 0;
            for (const auto& [rate, amount] : per_rate) sum += amount;
            total.amount = sum;
        }
        return total;
    }
    for (size_t l = 0; l < texts.size(); ++l) {
        if (names_payment(lowered[l])) continue;
        auto amount = last_amount(texts[l]);
        if (amount && (!total.amount || std::fabs(*amount) > *total.amount)) total.amount = std::fabs(*amount);
    }
    if (total.amount) total.doubt = TotalDoubt::no_total_line;
    return total;
}

bool names_tax(std::string_view lowered) {
    auto runs = alphanumeric_runs(lowered);
    return std::ranges::any_of(kTaxWords, [&](std::string_view tax) {
        return std::ranges::any_of(runs, [&](std::string_view r) { return r.starts_with(tax) && r.size() <= tax.size() + 3; });
    });
}

constexpr std::array<std::string_view, 14> kDiscountWords{"discount", "rabatt",  "nachlass",  "remise",   "réduction",
                                                          "reduction", "sconto", "descuento", "korting",  "rabat",
                                                          "coupon",    "savings", "you saved", "gutschein"};

// "2 x 3,50", "3 @ 1.20": the count and price of an item whose amount stands on another line.
bool unit_price_line(std::string_view text) {
    size_t amounts = 0;
    bool times = false;
    for (auto token : text::split_whitespace(text)) {
        if (looks_like_amount(token)) ++amounts;
        if (token == "x" || token == "X" || token == "×" || token == "@" || token == "*") times = true;
    }
    return times && amounts < 2;
}

// The totals the receipt's own lines give: the subtotal above the total line with what stands
// between them (a discount taken off, a rounding or a deposit as signed; with and without the tax
// found, or the taxes named between them), or without a subtotal, the items above a discount with the discount taken off.
std::vector<double> totals_by_lines(const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                                    size_t total_line, std::optional<double> tax) {
    auto subtotal_line = [&](size_t l) {
        return contains_any(lowered[l], kSubtotalWords) &&
               (total_phrase(lowered[l]) || contains(lowered[l], "zwischen") ||
                contains(lowered[l], "netto") || contains(lowered[l], "subtotal"));
    };
    std::optional<size_t> subtotal;
    for (size_t l = 0; l < total_line; ++l)
        if (subtotal_line(l) && last_amount(texts[l])) subtotal = l;
    auto signed_amount = [&](size_t l) {
        double a = *last_amount(texts[l]);
        return contains_any(lowered[l], kDiscountWords) ? -std::fabs(a) : a;
    };
    auto between = [&](size_t l) {
        return last_amount(texts[l]) && !names_tax(lowered[l]) && !names_payment(lowered[l]) && !subtotal_line(l) &&
               !total_phrase(lowered[l]);
    };
    std::vector<double> sums;
    std::optional<double> taxes;  // of the tax lines between the subtotal and the total
    if (subtotal) {
        double sum = *last_amount(texts[*subtotal]);
        for (size_t l = *subtotal + 1; l < total_line; ++l) {
            if (between(l)) sum += signed_amount(l);
            else if (names_tax(lowered[l]) && last_amount(texts[l])) taxes = taxes.value_or(0) + *last_amount(texts[l]);
        }
        sums.push_back(sum);
    } else {
        bool discount = false;
        double sum = 0;
        size_t items = 0;
        for (size_t l = 0; l < total_line; ++l) {
            if (!between(l) || unit_price_line(texts[l])) continue;
            bool taken_off = contains_any(lowered[l], kDiscountWords);
            discount = discount || taken_off;
            items += !taken_off;
            sum += signed_amount(l);
        }
        // Items alone are too loosely read (a price on the line below its name) to judge a total
        // by; a discount taken off them is the receipt's own sum.
        if (!discount || items == 0) return {};
        sums.push_back(sum);
    }
    if (tax) sums.push_back(sums.front() + *tax);
    // Several taxes added to a net subtotal (a state's and a city's).
    if (taxes) sums.push_back(sums.front() + *taxes);
    return sums;
}

bool same_money(double a, double b) {
    if (std::llround(a * 100) == std::llround(b * 100)) return true;
    // Cash rounded to five cents ("17.42" paid as "17.40").
    bool rounded = std::llround(b * 100) % 5 == 0;
    return rounded && std::fabs(a - b) <= 0.025 + 1e-9;
}

// The sum of the items above the total line with the lines between them (a rounding, a deposit),
// when at least two items were read: a price line's own count ("2 x 3,50") and an address ("$0331
// München", a postcode read as an amount) are no items.
std::optional<double> items_sum(const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                                size_t total_line) {
    double sum = 0;
    size_t items = 0;
    for (size_t l = 0; l < total_line; ++l) {
        auto amount = last_amount(texts[l]);
        if (!amount || names_tax(lowered[l]) || names_payment(lowered[l]) || total_phrase(lowered[l]) ||
            contains_any(lowered[l], kSubtotalWords) || unit_price_line(texts[l]) || is_address_line(texts[l]))
            continue;
        sum += *amount, ++items;
    }
    if (items < 2) return std::nullopt;
    return sum;
}

// What was paid, as the lines below the total say: the one card payment, or the cash handed over
// less the change given back. None when the payment was split, a tip was added or the lines do not
// tell.
std::optional<double> paid(const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                           size_t total_line) {
    std::vector<double> cards, over, back;
    for (size_t l = total_line + 1; l < texts.size(); ++l) {
        auto amount = last_amount(texts[l]);
        if (!amount) continue;
        switch (payment_kind(lowered[l])) {
            case PaymentKind::tip:
            case PaymentKind::mixed: return std::nullopt;
            case PaymentKind::handed_over: over.push_back(std::fabs(*amount)); break;
            case PaymentKind::given_back: back.push_back(std::fabs(*amount)); break;
            case PaymentKind::card:
                if (!total_phrase(lowered[l])) cards.push_back(std::fabs(*amount));
                break;
            case PaymentKind::none: break;
        }
    }
    if (cards.size() == 1 && over.empty() && back.empty()) return cards.front();
    if (cards.empty() && over.size() == 1 && back.size() == 1) return over.front() - back.front();
    return std::nullopt;
}

bool same_size(double a, double b) { return same_money(std::fabs(a), std::fabs(b)) || same_money(std::fabs(b), std::fabs(a)); }

// The total read, held to the receipt's own lines: where they give another, the one of theirs
// printed elsewhere on the receipt (a card payment of it) is taken; else the total read is in doubt.
void check_total(Total& total, const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                 std::optional<double> tax) {
    if (!total.from_line || !total.amount || total.doubt != TotalDoubt::none) return;
    auto sums = totals_by_lines(texts, lowered, total.line, tax);
    if (sums.empty()) {
        // Without a subtotal or a discount: the items and what was paid. Either agreeing holds
        // the total; both giving another figure, that figure is the total (its sign as read: a
        // refund's); one alone giving another makes the total a guess.
        auto items = items_sum(texts, lowered, total.line);
        auto payment = paid(texts, lowered, total.line);
        if ((items && same_size(*items, *total.amount)) || (payment && same_size(*payment, *total.amount))) return;
        if (items && payment && same_size(*items, *payment)) {
            total.amount = std::copysign(*payment, *total.amount);
            return;
        }
        if (items || payment) total.doubt = TotalDoubt::contradicted;
        return;
    }
    if (std::ranges::any_of(sums, [&](double s) { return same_money(s, *total.amount); })) return;
    for (size_t l = 0; l < texts.size(); ++l) {
        if (l == total.line) continue;
        for (auto token : text::split_whitespace(texts[l])) {
            if (!looks_like_amount(token)) continue;
            double printed = std::fabs(*parse_amount(token));
            for (double s : sums)
                if (std::llround(s * 100) == std::llround(printed * 100) && l > total.line) {
                    total.amount = s;
                    return;
                }
        }
    }
    total.doubt = TotalDoubt::contradicted;
}

// The tax of the first line naming a tax whose figures fit (see tax_of_line).
std::optional<double> tax_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                             std::optional<double> total) {
    std::vector<double> amounts;
    for (const auto& t : texts)
        for (auto token : text::split_whitespace(t))
            if (looks_like_amount(token)) amounts.push_back(*parse_amount(token));
    for (size_t l = 0; l < texts.size(); ++l) {
        if (!names_tax(lowered[l])) continue;
        if (auto amount = tax_of_line(texts[l], amounts, total)) return amount;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& fields_header() {
    static const std::vector<std::string> header{"File", "Vendor", "Date", "Total", "Tax", "Currency", "Number"};
    return header;
}

Row fields_row(const std::vector<Line>& lines, const std::string& file_name, TotalDoubt* doubt, bool* date_in_doubt) {
    std::vector<std::string> texts, lowered;
    for (const auto& line : lines) {
        texts.push_back(line_text(line));
        lowered.push_back(text::to_lower(texts.back()));
    }
    bool day_first = dates_day_first(lines);
    int year = default_year(lines);
    Total total = total_of(texts, lowered);
    check_total(total, texts, lowered, tax_of(texts, lowered, total.amount));
    if (doubt) *doubt = total.doubt;
    auto date = date_of(texts, lowered, day_first, year);
    // "Date: 04/03/2026" with nothing on the receipt to tell the 4th of March from the 3rd of
    // April is given as read month first, and marked.
    if (date_in_doubt) *date_in_doubt = date.either_order && day_order_shown(lines) == DayOrder::unknown;
    return Row{file_name,
               vendor_of(texts),
               date.date,
               format_amount(total.amount),
               format_amount(tax_of(texts, lowered, total.amount)),
               currency_of(texts),
               number_of(texts, lowered, day_first, year)};
}

Result<std::vector<Row>> extract_fields(App& app, const std::vector<std::filesystem::path>& inputs,
                                        std::vector<TotalDoubt>* doubts, UnreadPages* unread,
                                        std::vector<bool>* dates_in_doubt) {
    std::vector<Row> rows;
    for (const auto& input : inputs) {
        auto pages = TRY(load_page_words(app, input, 4, unread));
        std::vector<Word> words;
        for (auto& page : pages)
            for (auto& word : page.words) words.push_back(std::move(word));
        TotalDoubt doubt = TotalDoubt::none;
        bool date_doubt = false;
        rows.push_back(
            fields_row(group_into_lines(std::move(words)), to_valid_utf8(input.filename().native()), &doubt, &date_doubt));
        if (doubts) doubts->push_back(doubt);
        if (dates_in_doubt) dates_in_doubt->push_back(date_doubt);
    }
    return rows;
}

std::string fields_note(const std::vector<Row>& rows, const std::vector<TotalDoubt>& doubts,
                        const std::vector<bool>& dates_in_doubt) {
    double sum = 0;
    for (const auto& row : rows)
        if (auto total = parse_amount(row[3])) sum += *total;
    std::string note =
        text::count_of(static_cast<std::int64_t>(rows.size()), "document") + ", totals add up to " + format_amount(sum);
    // The largest amount on a receipt whose total line was not read may be anything, and a total
    // its own lines contradict may be misread: say so.
    auto count = [&](TotalDoubt d) { return std::ranges::count(doubts, d); };
    if (auto n = count(TotalDoubt::no_total_line); n == 1) note += "; 1 total is a guess: no total line was read";
    else if (n > 1) note += "; " + std::to_string(n) + " totals are guesses: no total line was read";
    if (auto n = count(TotalDoubt::contradicted); n == 1) note += "; 1 total is a guess: the receipt's own lines give another";
    else if (n > 1) note += "; " + std::to_string(n) + " totals are guesses: the receipts' own lines give others";
    if (auto n = count(TotalDoubt::not_read); n == 1) note += "; 1 total not read: the figure of its total line did not come out";
    else if (n > 1) note += "; " + std::to_string(n) + " totals not read: the figures of their total lines did not come out";
    if (auto n = std::ranges::count(dates_in_doubt, true); n == 1) note += "; 1 date could be day first or month first";
    else if (n > 1) note += "; " + std::to_string(n) + " dates could be day first or month first";
    return note;
}

}  // namespace harlum::extract
