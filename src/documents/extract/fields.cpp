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
constexpr std::array<std::string_view, 10> kSubtotalWords{"sub",  "zwischen", "netto",  "net", "excl",
                                                          "ohne", "ht",       "before", "vor", "subtotal"};
constexpr std::array<std::string_view, 12> kTaxWords{"tax", "vat", "mwst", "ust", "umsatzsteuer", "tva",
                                                     "iva", "gst", "hst",  "btw", "podatek",      "steuer"};
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (auto part : parts)
        if (text.find(part) != std::string_view::npos) return true;
    return false;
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
std::string date_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered, bool day_first,
                    int year) {
    std::optional<DateParts> numeric, named;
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
                std::vector<std::string_view> rest(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
                if (auto text_date = parse_text_date(rest, year)) found = text_date->first;
            }
            if (!found) continue;
            // "Datum: 14.02.2026", and "Date : 14/02/2026" as French sets it.
            size_t label = i;
            if (label > 0 && tokens[label - 1] == ":") --label;
            if (label > 0 && is_date_label(tokens[label - 1]) && !due) return render_date(*found);
            // "12 March Lane", "Rue du 8 Mai 1945": a street's name and number are no date.
            if (address && !full) continue;
            if (full && !numeric) numeric = found;
            if (!full && !named) named = found;
        }
    }
    if (numeric) return render_date(*numeric);
    return named ? render_date(*named) : "";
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
    bool guessed = false;  // no total line was read: the largest other amount
};

Total total_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered) {
    std::optional<double> total;
    bool named = false;
    for (size_t l = 0; l < texts.size(); ++l) {
        if (!contains_any(lowered[l], kTotalPhrases) || contains_any(lowered[l], kSubtotalWords)) continue;
        if (names_payment(lowered[l])) continue;  // "Total tendered 20.00"
        named = true;
        if (auto amount = last_amount(texts[l])) total = amount;
    }
    // A total line whose value did not come out on it (a tilted or smudged photo): the largest
    // amount elsewhere would as likely be a subtotal or a payment.
    if (total || named) return {total, false};
    for (size_t l = 0; l < texts.size(); ++l) {
        if (names_payment(lowered[l])) continue;
        auto amount = last_amount(texts[l]);
        if (amount && (!total || std::fabs(*amount) > *total)) total = std::fabs(*amount);
    }
    return {total, total.has_value()};
}

// The tax of the first line naming a tax whose figures fit (see tax_of_line).
std::optional<double> tax_of(const std::vector<std::string>& texts, const std::vector<std::string>& lowered,
                             std::optional<double> total) {
    std::vector<double> amounts;
    for (const auto& t : texts)
        for (auto token : text::split_whitespace(t))
            if (looks_like_amount(token)) amounts.push_back(*parse_amount(token));
    for (size_t l = 0; l < texts.size(); ++l) {
        auto runs = alphanumeric_runs(lowered[l]);
        for (auto tax : kTaxWords) {
            bool named = std::ranges::any_of(runs, [&](std::string_view r) { return r.starts_with(tax) && r.size() <= tax.size() + 3; });
            if (!named) continue;
            if (auto amount = tax_of_line(texts[l], amounts, total)) return amount;
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& fields_header() {
    static const std::vector<std::string> header{"File", "Vendor", "Date", "Total", "Tax", "Currency", "Number"};
    return header;
}

Row fields_row(const std::vector<Line>& lines, const std::string& file_name, bool* total_guessed) {
    std::vector<std::string> texts, lowered;
    for (const auto& line : lines) {
        texts.push_back(line_text(line));
        lowered.push_back(text::to_lower(texts.back()));
    }
    bool day_first = dates_day_first(lines);
    int year = default_year(lines);
    Total total = total_of(texts, lowered);
    if (total_guessed) *total_guessed = total.guessed;
    return Row{file_name,
               vendor_of(texts),
               date_of(texts, lowered, day_first, year),
               format_amount(total.amount),
               format_amount(tax_of(texts, lowered, total.amount)),
               currency_of(texts),
               number_of(texts, lowered, day_first, year)};
}

Result<std::vector<Row>> extract_fields(App& app, const std::vector<std::filesystem::path>& inputs,
                                        std::vector<size_t>* guessed, UnreadPages* unread) {
    std::vector<Row> rows;
    for (const auto& input : inputs) {
        auto pages = TRY(load_page_words(app, input, 4, unread));
        std::vector<Word> words;
        for (auto& page : pages)
            for (auto& word : page.words) words.push_back(std::move(word));
        bool total_guessed = false;
        rows.push_back(fields_row(group_into_lines(std::move(words)), to_valid_utf8(input.filename().native()), &total_guessed));
        if (total_guessed && guessed) guessed->push_back(rows.size() - 1);
    }
    return rows;
}

std::string fields_note(const std::vector<Row>& rows, size_t guessed) {
    double sum = 0;
    for (const auto& row : rows)
        if (auto total = parse_amount(row[3])) sum += *total;
    std::string note =
        text::count_of(static_cast<std::int64_t>(rows.size()), "document") + ", totals add up to " + format_amount(sum);
    // The largest amount on a receipt whose total line was not read may be anything: say so.
    if (guessed == 1) note += "; 1 total is a guess: no total line was read";
    else if (guessed > 1) note += "; " + std::to_string(guessed) + " totals are guesses: no total line was read";
    return note;
}

}  // namespace harlum::extract
