/*
 * Rules that judge a receipt's text: whether a line is an address, which kind of payment it names,
 * which tax rate and tax amount it carries, and which currency the receipt is in. The word rules
 * cut a line into runs of letters and digits, strip the accents and look the runs up in fixed
 * lists. The money rules split at whitespace instead and let looks_like_amount and parse_amount
 * judge the pieces. Nothing is kept between calls, so the functions can be called in any order.
 * The payment rules need text already in lower case, while the address rule needs the original
 * capitals.
 */
#include "documents/extract/receipt_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/text.hpp"
#include "documents/extract/amounts.hpp"

namespace harlum::extract {

namespace {

// Lower-case letters without their accents, "ß" as "ss"; other characters unchanged.
std::string folded(std::string_view lowered) {
    // Expects lower-case input: a capital falls through to the default branch and stays, so
    // "rückgeld" becomes "ruckgeld" but "Rückgeld" keeps its "R" and matches no list. Every word
    // list below is therefore written without accents and in lower case.
    std::string out;
    for (size_t at = 0; at < lowered.size();) {
        char32_t c = text::next_code_point(lowered, at);
        switch (c) {
            case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': case U'ą': out += 'a'; break;
            case U'ç': case U'ć': case U'č': out += 'c'; break;
            case U'è': case U'é': case U'ê': case U'ë': case U'ę': case U'ě': out += 'e'; break;
            case U'ì': case U'í': case U'î': case U'ï': out += 'i'; break;
            case U'ł': out += 'l'; break;
            case U'ñ': case U'ń': out += 'n'; break;
            case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': out += 'o'; break;
            case U'ś': case U'š': out += 's'; break;
            case U'ù': case U'ú': case U'û': case U'ü': out += 'u'; break;
            case U'ź': case U'ż': case U'ž': out += 'z'; break;
            case U'ß': out += "ss"; break;
            default: text::append_utf8(out, c);
        }
    }
    return out;
}

// Whether one letter added, dropped or changed turns `a` into `b`.
bool one_edit_apart(std::string_view a, std::string_view b) {
    // Makes `a` the shorter one. Lengths are in bytes, so an accented letter would count as two;
    // the words should be folded first. Equal words pass as well.
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    // At equal length the differing letter is skipped on both sides: "ruckgexd" and "ruckgeld"
    // part at index 6, and "d" equals "d". The added comparison skips nothing when the words are
    // equal, which keeps substr within range.
    if (a.size() == b.size()) return a.substr(i + (i < a.size())) == b.substr(i + (i < b.size()));
    // With one letter more in `b`, only that letter is skipped: "tendred" and "tendered" part at
    // index 4, and "red" is left of both.
    return a.substr(i) == b.substr(i + 1);
}

// What was handed over or given back, never the total: "Gegeben BAR 20,00", "Rückgeld 3,35",
// "Cash 20.00", "Tendered", "Change"; accents left out, as folded() gives them.
constexpr std::string_view kHandedOverWords[] = {"gegeben", "bar",      "bargeld",   "cash",    "tendered",
                                                  "given",   "especes",  "efectivo",  "entregado", "contanti",
                                                  "gotowka", "contant",  "kontant"};
constexpr std::string_view kGivenBackWords[] = {"ruckgeld", "wechselgeld", "zuruck", "change", "rendu",
                                                "monnaie",  "cambio",      "resto",  "reszta", "wisselgeld"};

// Compares one run with a list, exactly for short words and with one edit allowed from seven
// letters on. "bar", "cash" and "change" must match to the letter, since a single edit would turn
// them into too many other words. As the first letter has to agree, "contant" and "kontant" both
// need their own entry.
template <size_t N>
bool word_among(std::string_view run, const std::string_view (&words)[N]) {
    std::string word = folded(run);
    // Recognition reads "ü" as "ii" ("Riickgeld").
    text::replace_all(word, "ii", "u");
    return std::ranges::any_of(words, [&](std::string_view p) {
        // The first letter kept: "rendered" is no "tendered".
        return word == p || (p.size() >= 7 && !word.empty() && word.front() == p.front() && one_edit_apart(word, p));
    });
}

bool handed_over_word(std::string_view run) { return word_among(run, kHandedOverWords); }
bool given_back_word(std::string_view run) { return word_among(run, kGivenBackWords); }
bool payment_word(std::string_view run) { return handed_over_word(run) || given_back_word(run); }

// A card payment: "Karte", "EC-Karte", "Kartenzahlung", "Girocard", "Visa", "Carte bancaire".
constexpr std::string_view kCardWords[] = {"karte", "card", "carte", "carta", "tarjeta", "kaart"};
constexpr std::string_view kCardNames[] = {"visa", "mastercard", "maestro", "amex", "twint", "bancomat", "pinpas", "vpay"};
// Names of cards must match whole, while the general words may also begin or end a longer one:
// "kartenzahlung" begins with "karte", "girocard" ends with "card". No misread letter is forgiven
// here.
bool card_word(std::string_view run) {
    std::string word = folded(run);
    if (std::ranges::find(kCardNames, word) != std::end(kCardNames)) return true;
    return std::ranges::any_of(kCardWords, [&](std::string_view c) { return word.starts_with(c) || word.ends_with(c); });
}

// A tip added when paying: the payment is more than the total.
constexpr std::string_view kTipWords[] = {"tip", "tips", "trinkgeld", "pourboire", "mancia", "propina", "fooi", "gratuity"};

// Matched against whole runs of the folded line, so a new entry has to be in lower case, without
// accents and with "ss" for "ß"; "straße" would never be found.
constexpr std::string_view kStreetWords[] = {
    // English
    "street", "st", "road", "rd", "lane", "ln", "avenue", "ave", "drive", "way", "court", "place", "square",
    "boulevard", "blvd", "terrace", "crescent", "highway", "parade", "mews",
    // German
    "strasse", "str", "weg", "gasse", "platz", "allee", "ring", "damm", "ufer", "chaussee",
    // French
    "rue", "bd", "chemin", "impasse", "quai", "route", "cours", "faubourg",
    // Italian
    "via", "viale", "piazza", "piazzale", "corso", "largo", "vicolo", "strada", "borgo", "lungomare", "contrada",
    "salita", "galleria", "localita", "loc",
    // Spanish and Catalan
    "calle", "avenida", "avda", "av", "plaza", "pza", "paseo", "pasaje", "camino", "carretera", "ronda", "travesia",
    "glorieta", "rambla", "carrer", "avinguda", "placa", "passeig",
    // Dutch, Polish
    "straat", "laan", "plein", "ulica", "ul"};
// Street names written as one word with their street word: "Marktstraße", "Hauptstr.", "Lindenallee".
constexpr std::string_view kStreetEndings[] = {"strasse", "str", "weg", "gasse", "platz", "allee", "damm",
                                               "ufer", "chaussee", "straat", "laan", "plein"};

bool all_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}
bool all_upper_letters(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "SW1A 1AA", "LS1 4AP": an outward code of one or two letters, a digit and maybe one more
// character, and an inward code of a digit and two letters.
bool british_postcode(std::string_view outward, std::string_view inward) {
    // Upper case is required, so the caller passes the line's original text. "LS1 4AP" gives two
    // letters, the digit 1 and nothing more, then the digit 4 and "AP".
    if (outward.size() < 2 || outward.size() > 4 || inward.size() != 3) return false;
    size_t letters = 0;
    while (letters < outward.size() && outward[letters] >= 'A' && outward[letters] <= 'Z') ++letters;
    // An outward part made of letters alone is turned away before the digit after them is looked
    // at.
    if (letters < 1 || letters > 2 || letters == outward.size() || !all_digits(outward.substr(letters, 1))) return false;
    for (char c : outward.substr(letters + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return all_digits(inward.substr(0, 1)) && all_upper_letters(inward.substr(1));
}

// A postcode before a town: five digits, or four that are no year ("1010 Wien", "8001 Zürich"),
// perhaps behind a country letter ("D-80331").
bool postcode_then_town(const std::vector<std::string_view>& runs) {
    size_t at = 0;
    // A country letter is skipped only when a code and a town can still follow: "D-80331 München"
    // has the runs "D", "80331" and "München", so the code is read at index 1.
    if (runs.size() > 2 && runs[0].size() <= 2 && all_upper_letters(runs[0])) at = 1;
    if (at + 1 >= runs.size() || !all_digits(runs[at])) return false;
    std::string_view code = runs[at];
    if (code.size() == 4) {
        int value = std::stoi(std::string(code));
        // Keeps a year followed by a word, as in "2026 Rechnung", from passing as a postcode and
        // town; 1010 and 8001 lie outside the range.
        if (value >= 1900 && value <= 2100) return false;
    } else if (code.size() != 5) {
        return false;
    }
    // A second number after the code means a row of figures rather than a town.
    return !all_digits(runs[at + 1]);
}

// Brackets and the percent sign are peeled off first, so "(19%)" is parsed as "19". A figure below
// 0 or above 30 is not taken for a tax rate, which leaves out a "50%" discount.
std::optional<double> rate_of(std::string_view token) {
    std::string t(token);
    while (!t.empty() && (t.front() == '(' || t.front() == '[')) t.erase(0, 1);
    while (!t.empty() && (t.back() == ')' || t.back() == ']' || t.back() == '%')) t.pop_back();
    auto rate = parse_amount(t);
    if (!rate || *rate < 0 || *rate > 30) return std::nullopt;
    return rate;
}

}  // namespace

// The runs are views into `s`, so the text must outlive them. Everything that is not a letter or
// digit separates: "EC-Karte" gives "EC" and "Karte".
std::vector<std::string_view> alphanumeric_runs(std::string_view s) {
    std::vector<std::string_view> runs;
    size_t start = std::string_view::npos;
    for (size_t at = 0; at < s.size();) {
        size_t here = at;
        char32_t c = text::next_code_point(s, at);
        if (text::is_alphanumeric(c)) {
            if (start == std::string_view::npos) start = here;
        } else if (start != std::string_view::npos) {
            runs.push_back(s.substr(start, here - start));
            start = std::string_view::npos;
        }
    }
    // A run that reaches the end of the text has no separator to close it.
    if (start != std::string_view::npos) runs.push_back(s.substr(start));
    return runs;
}

bool is_address_line(std::string_view text) {
    auto runs = alphanumeric_runs(text);
    if (postcode_then_town(runs)) return true;
    auto pieces = text::split_whitespace(text);
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (british_postcode(pieces[i], pieces[i + 1])) return true;
    // Street words are compared without case or accents, unlike the postcodes above, which rely on
    // capitals.
    std::string lowered = folded(text::to_lower(text));
    return std::ranges::any_of(alphanumeric_runs(lowered), [](std::string_view run) {
        if (std::ranges::find(kStreetWords, run) != std::end(kStreetWords)) return true;
        return std::ranges::any_of(kStreetEndings, [&](std::string_view end) {
            // At least three bytes must precede the ending: "hauptstr" passes with 8 over 5, while
            // "umweg" with 5 over 5 does not.
            return run.size() > end.size() + 2 && run.ends_with(end);
        });
    });
}

// Covers money handed over or given back; a line naming just a card or a tip gives false.
bool names_payment(std::string_view lowered) { return std::ranges::any_of(alphanumeric_runs(lowered), payment_word); }

// The order of the tests decides when several kinds of word share a line. A tip outranks the rest,
// so "cash tip" is a tip; "bar 20,00 rückgeld 3,35" is mixed; a card counts only when no cash or
// change word is there.
PaymentKind payment_kind(std::string_view lowered) {
    auto runs = alphanumeric_runs(lowered);
    bool over = std::ranges::any_of(runs, handed_over_word), back = std::ranges::any_of(runs, given_back_word);
    if (std::ranges::any_of(runs, [](std::string_view r) { return std::ranges::find(kTipWords, folded(r)) != std::end(kTipWords); }))
        return PaymentKind::tip;
    if (over && back) return PaymentKind::mixed;
    if (over) return PaymentKind::handed_over;
    if (back) return PaymentKind::given_back;
    if (std::ranges::any_of(runs, card_word)) return PaymentKind::card;
    return PaymentKind::none;
}

// Takes the first usable rate, written as "19%" or as "19 %" in two tokens. A percentage that
// rate_of refuses is passed over and the search goes on.
std::optional<double> rate_on_line(std::string_view text) {
    auto tokens = text::split_whitespace(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        bool percent = tokens[i].find('%') != std::string_view::npos;
        bool before_percent = i + 1 < tokens.size() && tokens[i + 1] == "%";
        if (percent || before_percent)
            if (auto rate = rate_of(tokens[i])) return rate;
    }
    return std::nullopt;
}

// Without a rate the last amount on the line is the tax. With one, an amount has to agree with the
// rate and some larger amount on the line, on the receipt or in the total.
std::optional<double> tax_of_line(std::string_view text, const std::vector<double>& receipt_amounts,
                                  std::optional<double> total) {
    auto tokens = text::split_whitespace(text);
    std::optional<double> rate;
    std::vector<double> amounts;
    for (size_t i = 0; i < tokens.size(); ++i) {
        bool percent = tokens[i].find('%') != std::string_view::npos;
        bool before_percent = i + 1 < tokens.size() && tokens[i + 1] == "%";
        if (percent || before_percent) {
            if (!rate) rate = rate_of(tokens[i]);
            // Figures belonging to a percent sign never join the amounts, or the rate itself could
            // be returned as the tax.
            continue;
        }
        if (looks_like_amount(tokens[i])) amounts.push_back(*parse_amount(tokens[i]));
    }
    if (amounts.empty()) return std::nullopt;
    if (!rate) {
        // A tax cannot exceed the total; half a cent is allowed for floating-point error. With no
        // total known the amount is taken unchecked.
        if (total && std::fabs(amounts.back()) > std::fabs(*total) + 0.005) return std::nullopt;
        return amounts.back();
    }
    // Each item rounded on its own may leave the tax a cent or two from the rate of the sum.
    auto near = [](double a, double b) { return std::fabs(a - b) <= 0.025; };
    auto fits = [&](double tax) {
        auto base_of = [&](double a) {
            a = std::fabs(a);
            // The base may be net or gross: at 19%, a tax of 1.90 fits 10.00 (10.00 × 19 / 100)
            // and 11.90 (11.90 × 19 / 119). It must be larger than the tax, since within the
            // tolerance a tiny amount such as 0.02 would otherwise confirm itself. Signs are
            // ignored, so negative amounts can fit too.
            return a > std::fabs(tax) && (near(std::fabs(tax), a * *rate / 100) || near(std::fabs(tax), a * *rate / (100 + *rate)));
        };
        return std::ranges::any_of(amounts, base_of) || std::ranges::any_of(receipt_amounts, base_of) ||
               (total && base_of(*total));
    };
    // Tried from the right: in "19% 10,00 1,90 11,90" the 11.90 finds no larger base on the line,
    // then 1.90 fits 10.00.
    for (auto it = amounts.rbegin(); it != amounts.rend(); ++it)
        if (fits(*it)) return *it;
    return std::nullopt;
}

std::string currency_of(const std::vector<std::string>& texts) {
    struct Currency {
        std::string_view sign, code;
        bool symbol;
    };
    // The order is the priority over the whole receipt, not the order of the lines: a text with
    // both CHF and EUR gives CHF, unless a "€" stands by an amount. Symbols count only next to an
    // amount; codes and the other signs count anywhere, with their case as written.
    static constexpr std::array<Currency, 11> kCurrencies{{{"€", "EUR", true},
                                                           {"$", "USD", true},
                                                           {"£", "GBP", true},
                                                           {"CHF", "CHF", false},
                                                           {"zł", "PLN", false},
                                                           {"Kč", "CZK", false},
                                                           {"¥", "JPY", true},
                                                           {"₩", "KRW", true},
                                                           {"EUR", "EUR", false},
                                                           {"USD", "USD", false},
                                                           {"GBP", "GBP", false}}};
    auto by_an_amount = [&](std::string_view sign) {
        for (const auto& line : texts) {
            auto tokens = text::split_whitespace(line);
            for (size_t i = 0; i < tokens.size(); ++i) {
                auto at = tokens[i].find(sign);
                if (at == std::string_view::npos) continue;
                std::string rest(tokens[i]);
                rest.erase(at, sign.size());
                std::string_view bare = text::trim(rest);
                while (!bare.empty() && (bare.front() == '(' || bare.front() == ':')) bare.remove_prefix(1);
                while (!bare.empty() && (bare.back() == ')' || bare.back() == ':')) bare.remove_suffix(1);
                // A sign joined to other characters is judged by that token alone, as in "€12,50";
                // its neighbours are not tried.
                if (!bare.empty()) {
                    if (looks_like_amount(rest)) return true;
                    continue;
                }
                // A sign standing alone, perhaps in brackets or with a colon, may have its amount
                // on either side: "12,50 €" or "€ 12,50".
                if ((i > 0 && looks_like_amount(tokens[i - 1])) || (i + 1 < tokens.size() && looks_like_amount(tokens[i + 1])))
                    return true;
            }
        }
        return false;
    };
    for (const auto& c : kCurrencies) {
        bool found = c.symbol ? by_an_amount(c.sign) : std::ranges::any_of(texts, [&](const std::string& t) {
            return t.find(c.sign) != std::string::npos;
        });
        if (found) return std::string(c.code);
    }
    // An empty string tells the caller that no currency was found.
    return "";
}

}  // namespace harlum::extract
