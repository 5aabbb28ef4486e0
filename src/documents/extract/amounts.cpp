/*
 * Reads money amounts and dates from single words of text and writes both in one fixed form.
 * read_amount does the work behind parse_amount and looks_like_amount, while last_amount searches
 * from the right and uses space_groups_before and joined_figure to rejoin thousands printed apart.
 * For dates, day_order_shown and default_year scan the lines for what a lone date can leave open,
 * the order of day and month and the year, which the date parsers take as arguments. Nothing is
 * kept between calls, and the parsers answer input they cannot read with no value.
 */
#include "documents/extract/amounts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/text.hpp"

namespace harlum::extract {

namespace {

// A marker lets looks_like_amount accept a figure without decimals: "€50" passes, a bare "50" does
// not.
constexpr std::array<std::string_view, 7> kMarkers{"€", "$", "£", "EUR", "USD", "GBP", "CHF"};
// read_amount removes these wherever they stand, with case respected. Names with letters outside
// ASCII, such as "zł", are not seen by its scan of trailing letters and go only here.
constexpr std::array<std::string_view, 14> kCurrencyTexts{"€",   "$",  "£",  "EUR", "USD", "GBP", "CHF",
                                                          "PLN", "zł", "Kč", "kr",  "¥",   "₽",   "₩"};
struct MonthName {
    // Names are stored in lower case, because month_number lowers the token and then compares for
    // equality.
    std::string_view name;
    int month;
};
// Month names as whole words, and their usual abbreviations (taken with or without a dot), in
// the languages the receipt and statement rules know: English, German, French, Spanish, Italian,
// Dutch and Polish. A prefix would read the street of "Marktstraße 7" as the 7th of March.
// Abbreviations that are also common words of these languages ("set", "sie", "gen") are left out.
constexpr MonthName kMonthNames[] = {
    // English
    {"january", 1}, {"february", 2}, {"march", 3}, {"april", 4}, {"may", 5}, {"june", 6}, {"july", 7},
    {"august", 8}, {"september", 9}, {"october", 10}, {"november", 11}, {"december", 12},
    {"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4}, {"jun", 6}, {"jul", 7}, {"aug", 8}, {"sep", 9}, {"sept", 9},
    {"oct", 10}, {"nov", 11}, {"dec", 12},
    // German
    {"januar", 1}, {"jänner", 1}, {"februar", 2}, {"märz", 3}, {"maerz", 3}, {"mai", 5}, {"juni", 6}, {"juli", 7},
    {"oktober", 10}, {"dezember", 12}, {"mär", 3}, {"mrz", 3}, {"okt", 10}, {"dez", 12},
    // French
    {"janvier", 1}, {"février", 2}, {"fevrier", 2}, {"mars", 3}, {"avril", 4}, {"juin", 6}, {"juillet", 7},
    {"août", 8}, {"aout", 8}, {"septembre", 9}, {"octobre", 10}, {"novembre", 11}, {"décembre", 12},
    {"decembre", 12}, {"janv", 1}, {"fév", 2}, {"févr", 2}, {"fevr", 2}, {"avr", 4}, {"juil", 7}, {"aoû", 8}, {"déc", 12},
    // Spanish
    {"enero", 1}, {"febrero", 2}, {"marzo", 3}, {"abril", 4}, {"mayo", 5}, {"junio", 6}, {"julio", 7},
    {"agosto", 8}, {"septiembre", 9}, {"setiembre", 9}, {"octubre", 10}, {"noviembre", 11}, {"diciembre", 12},
    {"ene", 1}, {"abr", 4}, {"ago", 8}, {"dic", 12},
    // Italian
    {"gennaio", 1}, {"febbraio", 2}, {"aprile", 4}, {"maggio", 5}, {"giugno", 6}, {"luglio", 7},
    {"settembre", 9}, {"ottobre", 10}, {"dicembre", 12}, {"mag", 5}, {"giu", 6}, {"lug", 7}, {"ott", 10},
    // Dutch
    {"januari", 1}, {"februari", 2}, {"maart", 3}, {"mei", 5}, {"augustus", 8}, {"mrt", 3},
    // Polish, the names and the forms a date takes ("5 marca 2024")
    {"styczeń", 1}, {"stycznia", 1}, {"luty", 2}, {"lutego", 2}, {"marzec", 3}, {"marca", 3}, {"kwiecień", 4},
    {"kwietnia", 4}, {"maj", 5}, {"maja", 5}, {"czerwiec", 6}, {"czerwca", 6}, {"lipiec", 7}, {"lipca", 7},
    {"sierpień", 8}, {"sierpnia", 8}, {"wrzesień", 9}, {"września", 9}, {"październik", 10}, {"października", 10},
    {"listopad", 11}, {"listopada", 11}, {"grudzień", 12}, {"grudnia", 12},
    {"sty", 1}, {"lut", 2}, {"kwi", 4}, {"cze", 6}, {"lip", 7}, {"wrz", 9}, {"paź", 10}, {"gru", 12},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Empty text is not a number, so a date with a missing piece, such as "12..2024", fails here.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Integers with overflow checks: a value that does not fit is no value. A leading "+" is accepted.
template <class T>
std::optional<T> read_int(std::string_view s) {
    // from_chars accepts no plus sign, so it is removed by hand. For unsigned types a minus is
    // refused as well.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end is checked because from_chars stops at the first foreign character and would read
    // "12a" as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string_view trim_trailing(std::string_view s, std::string_view chars) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// Separators may be mixed, and each one starts a new piece that may be empty: "5." gives "5" and
// "". The extra pass at i == s.size() stores the last piece. The views point into the caller's
// text.
std::vector<std::string_view> split_date(std::string_view s) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '-' || s[i] == '.' || s[i] == '/') {
            pieces.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// The 64-bit parameters let callers pass values before any check; after it the casts lose nothing.
// The day is held against 31 whatever the month.
std::optional<DateParts> in_range(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < 1990 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return DateParts{static_cast<std::int32_t>(year), static_cast<std::int32_t>(month), static_cast<std::int32_t>(day)};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters that may follow an amount: a currency code or name, a debit or credit mark.
constexpr std::string_view kMoneyLetters[] = {"EUR", "EURO", "EUROS", "USD", "GBP", "CHF", "PLN", "ZL",  "CZK", "HUF",
                                              "SEK", "NOK",  "DKK",   "JPY", "KRW", "RUB", "KR",  "FR",  "FT",  "DR",
                                              "CR",  "H",    "S"};
// The whole tail must be one entry of the list: "EUR" passes, "EUR S" does not. No tail at all is
// fine.
bool money_letters(std::string_view tail) {
    tail = text::trim(tail);
    if (tail.empty()) return true;
    std::string upper = text::to_upper(tail);
    return std::ranges::find(kMoneyLetters, std::string_view(upper)) != std::end(kMoneyLetters);
}

// What parse_amount read: the amount and the bare number text it was read from.
struct ReadAmount {
    double value;
    // Sign, brackets, currency and spaces are gone but the separators stay: "(1.234,50)" has the
    // value -1234.5 and the number "1.234,50".
    std::string number;
};

// A figure with its cents followed by one stray mark ("20.07.", "£75.50:"): the mark is no part of it.
void drop_stray_end(std::string& t) {
    if (t.size() < 3 || (t.back() != '.' && t.back() != ':')) return;
    std::string_view rest = std::string_view(t).substr(0, t.size() - 1);
    size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[rest.size() - 1 - digits])) ++digits;
    // Only one or two digits count as cents, so "1.234." keeps its end, and "12." does too because
    // no separator stands before its digits.
    if (digits < 1 || digits > 2 || digits == rest.size()) return;
    char separator = rest[rest.size() - 1 - digits];
    if (separator != '.' && separator != ',') return;
    if (rest.size() - digits < 2 || !is_digit(rest[rest.size() - digits - 2])) return;
    t.pop_back();
}

// Returns the signed value, or nothing when the token is no money. The order of steps matters:
// dashes are unified before signs are looked for, and trailing letters are judged before they are
// cut, which then bares a minus as in "12.50- EUR".
std::optional<ReadAmount> read_amount(std::string_view token) {
    std::string t(text::trim(token));
    // The limit counts bytes, so a dash or currency sign outside ASCII takes two or three of the
    // 24.
    if (t.empty() || t.size() > 24) return std::nullopt;
    drop_stray_end(t);
    text::replace_all(t, "\u2212", "-");
    text::replace_all(t, "\u2013", "-");
    text::replace_all(t, "\u2014", "-");
    bool negative = false;
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        t = t.substr(1, t.size() - 2);
        negative = true;
    }
    // "15.–", "15,-": a dash where the cents would stand is a whole amount, no minus.
    if (size_t dash = t.find_last_not_of('-'); dash != std::string::npos && dash + 1 < t.size() && dash > 0 &&
                                                (t[dash] == '.' || t[dash] == ',') && is_digit(t[dash - 1]))
        t = t.substr(0, dash + 1) + "00";
    // A credit mark undoes the minus of brackets, so "(12.50 CR)" is positive. The dash tests
    // further down come later and win: "-5 CR" stays negative. "S" and "H" need a space before
    // them, "DR" and "CR" do not.
    std::string upper = text::to_upper(t);
    if (upper.size() >= 2) {
        std::string_view end = std::string_view(upper).substr(upper.size() - 2);
        if (end == "DR" || end == " S") negative = true;
        if (end == "CR" || end == " H") negative = false;
    }
    size_t letters_from = t.size();
    while (letters_from > 0 && (t[letters_from - 1] == ' ' || is_ascii_letter(t[letters_from - 1]))) --letters_from;
    // Letters after the figures are a currency or a debit/credit mark; any others mean the token
    // is a word or a misread one ("3.OG", a storey read "3.0G"), never money.
    if (!money_letters(std::string_view(t).substr(letters_from))) return std::nullopt;
    t.erase(letters_from);
    for (auto currency : kCurrencyTexts) text::replace_all(t, currency, "");
    t = std::string(text::trim(t));
    // One minus is taken from each end and both set the same flag. A second one at the same end,
    // as in "--5", stays in the text and fails the character check below.
    if (!t.empty() && t.back() == '-') {
        t.pop_back();
        negative = true;
    }
    if (!t.empty() && t.front() == '-') {
        t.erase(0, 1);
        negative = true;
    }
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    t = std::string(text::trim(t));
    // Spaces inside the figure come from thousands printed apart and put together by
    // joined_figure, as in "1 464,81".
    text::replace_all(t, " ", "");
    text::replace_all(t, "'", "");
    text::replace_all(t, "\u00A0", "");
    // Narrow and thin spaces group thousands in French and Swiss print.
    text::replace_all(t, "\u202F", "");
    text::replace_all(t, "\u2009", "");
    bool digit = false;
    for (char c : t) {
        if (is_digit(c)) digit = true;
        else if (c != ',' && c != '.') return std::nullopt;
    }
    if (!digit) return std::nullopt;

    // The last separator is a decimal mark only when one or two digits follow it: "12,5" is 12.50,
    // while "1.234" is the whole amount 1234.00.
    std::string integer = t, fraction = "00";
    if (auto sep = t.find_last_of(",."); sep != std::string::npos) {
        size_t after = t.size() - sep - 1;
        if (after == 2) integer = t.substr(0, sep), fraction = t.substr(sep + 1);
        else if (after == 1) integer = t.substr(0, sep), fraction = t.substr(sep + 1) + "0";
    }
    std::string digits;
    for (char c : integer)
        if (is_digit(c)) digits += c;
    // ".50" passes as 0.50, but ".00" has nothing before the mark and no cents, and is no amount.
    if (digits.empty() && fraction == "00") return std::nullopt;
    // Each group after the first must have exactly three digits. "1.234.567" passes; "12.03.2024"
    // is refused at "03", which keeps full dates from being read as money.
    size_t start = 0;
    bool first = true;
    for (size_t i = 0; i <= integer.size(); ++i) {
        if (i == integer.size() || integer[i] == ',' || integer[i] == '.') {
            if (!first && i - start != 3) return std::nullopt;
            first = false;
            start = i + 1;
        }
    }
    // The number is rebuilt with a point, the decimal mark from_chars expects in any locale.
    std::string number = (digits.empty() ? "0" : digits) + "." + fraction;
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return ReadAmount{negative ? -value : value, t};
}

// Characters are counted, not bytes: "€" alone takes three bytes and would hide the comma of
// "12,5€".
bool separator_in_last_three(std::string_view s) {
    auto points = text::code_points(s);
    size_t from = points.size() > 3 ? points.size() - 3 : 0;
    for (size_t i = from; i < points.size(); ++i)
        if (points[i] == U',' || points[i] == U'.') return true;
    return false;
}

// The token must be the bare number within the range; an index past the end simply means no year.
std::optional<int> text_year(std::span<const std::string_view> tokens, size_t at) {
    if (at >= tokens.size()) return std::nullopt;
    auto year = read_int<std::int64_t>(tokens[at]);
    if (!year || *year < 1990 || *year > 2100) return std::nullopt;
    return static_cast<int>(*year);
}

// There are three outcomes. No value means the day token is no number and the caller may try the
// other order; a count of 0 means the date is out of range and the search is over; otherwise the
// count is the tokens used. "March 5 2024" uses 3, "5 March" uses 2 and takes the default year.
// The year is looked for in the third token in both orders.
std::optional<std::pair<DateParts, size_t>> month_and_day(int month, std::string_view day_token,
                                                          std::span<const std::string_view> tokens, int default_year) {
    auto day = read_int<std::uint32_t>(trim_trailing(day_token, ",."));
    if (!day) return std::nullopt;
    auto year = text_year(tokens, 2);
    auto date = in_range(year.value_or(default_year), month, *day);
    if (!date) return std::pair{DateParts{}, size_t{0}};  // decided: no date
    return std::pair{*date, year ? size_t{3} : size_t{2}};
}

}  // namespace

std::optional<double> parse_amount(std::string_view token) {
    auto read = read_amount(token);
    if (!read) return std::nullopt;
    return read->value;
}

// Stricter than parse_amount: "1234" and "1.234" both parse, but without cents or a currency they
// may be any number and are not taken as money.
bool looks_like_amount(std::string_view token) {
    auto read = read_amount(token);
    if (!read) return false;
    // Brackets, minus signs and DR/CR suffixes after the number must not hide its decimal part,
    // so the bare number is looked at as well as the token.
    if (separator_in_last_three(token) || separator_in_last_three(read->number)) return true;
    for (auto marker : kMarkers)
        if (contains(token, marker)) return true;
    return false;
}

// The first hit from the right is the last amount. In "Total 1 464,81" the hit is "464,81", one
// group stands before it, and the joined "1 464,81" gives 1464.81.
std::optional<double> last_amount(std::string_view text) {
    auto pieces = text::split_whitespace(text);
    for (size_t i = pieces.size(); i > 0; --i) {
        if (!looks_like_amount(pieces[i - 1])) continue;
        size_t groups = space_groups_before(pieces, i - 1);
        return parse_amount(joined_figure(pieces, i - 1 - groups, i - 1));
    }
    return std::nullopt;
}

namespace {

// Three digits, then the end, cents ("464,81") or a mark that is no digit ("464€"): the last
// group of a figure whose thousands stand apart.
bool leads_with_group(std::string_view t) {
    if (t.size() < 3 || !all_digits(t.substr(0, 3))) return false;
    if (t.size() == 3) return true;
    // A fourth digit makes it an unbroken number such as "4648", not a group of thousands.
    if (is_digit(t[3])) return false;
    if (t[3] != '.' && t[3] != ',') return true;
    size_t cents = 0;
    while (4 + cents < t.size() && is_digit(t[4 + cents])) ++cents;
    // "464.815" has three digits after the mark and "464." has none; neither ends a figure.
    return cents >= 1 && cents <= 2;
}

// One to three digits, maybe after a sign, a bracket or a currency sign: the first group.
bool first_group(std::string_view t) {
    // Passes repeat until one removes nothing, because signs come in either order: "-€1" and "€-1"
    // both leave "1".
    for (bool stripped = true; stripped && !t.empty();) {
        stripped = false;
        for (std::string_view lead : {"+", "-", "\u2212", "\u2013", "(", "\u20AC", "\u00A3", "$"}) {
            if (t.starts_with(lead)) {
                t.remove_prefix(lead.size());
                stripped = true;
            }
        }
    }
    return !t.empty() && t.size() <= 3 && all_digits(t);
}

}  // namespace

// Counts the tokens before last that belong to the same figure. close[i] tells whether token i may
// join token i + 1; without the vector all may, and an index beyond its end may not. For "12 345
// 678,90" the walk takes "345", goes on, takes "12" as the first group and stops with 2.
size_t space_groups_before(std::span<const std::string_view> tokens, size_t last, const std::vector<bool>* close) {
    if (last >= tokens.size() || !leads_with_group(tokens[last])) return 0;
    auto near = [&](size_t i) { return !close || (i < close->size() && (*close)[i]); };
    size_t groups = 0;
    for (size_t k = last; k > 0 && near(k - 1); --k) {
        std::string_view before = tokens[k - 1];
        if (before.size() == 3 && all_digits(before)) {
            ++groups;  // a group of three, maybe the first
            continue;
        }
        // Anything but three bare digits ends the walk. A short or signed group such as "-12"
        // still counts, a word such as "Total" does not.
        if (first_group(before)) ++groups;
        break;
    }
    return groups;
}

// Both ends are included, and last is cut to the tokens there are. The single spaces between the
// pieces are removed again by read_amount.
std::string joined_figure(std::span<const std::string_view> tokens, size_t from, size_t last) {
    std::string out;
    for (size_t i = from; i <= last && i < tokens.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += tokens[i];
    }
    return out;
}

std::optional<int> month_number(std::string_view token) {
    std::string lower = text::to_lower(text::trim(token));
    // "Mar." and "5. März," as written in a date: one dot, or a comma after the name.
    if (lower.ends_with(',')) lower.pop_back();
    // The comma goes before the dot, so "Mar.," is found too.
    if (lower.ends_with('.')) lower.pop_back();
    for (const auto& m : kMonthNames)
        if (lower == m.name) return m.month;
    return std::nullopt;
}

// A first number above 12 in any date proves day first and outweighs everything else. Failing
// that, more dotted than slashed dates also mean day first, and only then does a second number
// above 12 mean month first. "05.06.2024" alone gives day first, "05/13/2024" month first, and
// "05/06/2024" leaves the order unknown.
DayOrder day_order_shown(const std::vector<Line>& lines) {
    int dotted = 0, slashed = 0;
    bool marked = false, month_marked = false;
    for (const auto& line : lines) {
        for (const auto& word : line) {
            auto pieces = split_date(word.t);
            if (pieces.size() != 3 || pieces[0].size() > 2 || pieces[1].size() > 2) continue;
            if (!all_digits(pieces[0]) || !all_digits(pieces[1]) || !all_digits(pieces[2])) continue;
            // Only what could be a date tells the order: a sort code "11-42-07" or a reference
            // "01-23-4567" is none either way round.
            int first = *read_int<int>(pieces[0]), second = *read_int<int>(pieces[1]);
            auto year = read_int<int>(pieces[2]);
            // The length is tested before *year is read, because a long run of digits may not fit
            // an int and then has no value.
            bool year_read = pieces[2].size() == 2 || (pieces[2].size() == 4 && *year >= 1990 && *year <= 2100);
            auto day_month = [](int day, int month) { return day >= 1 && day <= 31 && month >= 1 && month <= 12; };
            if (!year_read || (!day_month(first, second) && !day_month(second, first))) continue;
            if (contains(word.t, ".")) ++dotted;
            else if (contains(word.t, "/")) ++slashed;
            if (first > 12) marked = true;
            else if (second > 12) month_marked = true;
        }
    }
    if (marked || dotted > slashed) return DayOrder::day_first;
    return month_marked ? DayOrder::month_first : DayOrder::unknown;
}

// An unknown order answers false, the same as month first.
bool dates_day_first(const std::vector<Line>& lines) { return day_order_shown(lines) == DayOrder::day_first; }

// Takes the first run of exactly four digits from 2000 to 2100, even inside a word: "INV2023-4"
// gives 2023. Without one, the current local year is used.
int default_year(const std::vector<Line>& lines) {
    for (const auto& line : lines) {
        for (const auto& word : line) {
            std::string_view t = word.t;
            for (size_t i = 0; i < t.size();) {
                if (!is_digit(t[i])) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < t.size() && is_digit(t[j])) ++j;
                if (j - i == 4) {
                    int year = *read_int<int>(t.substr(i, 4));
                    if (year >= 2000 && year <= 2100) return year;
                }
                // The whole run is skipped, so the inner digits of a longer number such as
                // "120245" are not tried as a year.
                i = j;
            }
        }
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local)) return 2026;
    return local.tm_year + 1900;
}

// day_first matters only where both orders are possible. Without a year the default one is used. A
// price such as "12.05" has the two-piece shape as well, so a result alone does not prove that the
// token was a date.
std::optional<DateParts> parse_numeric_date(std::string_view token, bool day_first, int default_year) {
    auto pieces = split_date(trim_trailing(text::trim(token), ",."));
    for (auto piece : pieces)
        if (!all_digits(piece)) return std::nullopt;
    if (pieces.size() == 3) {
        auto p0 = read_int<std::int32_t>(pieces[0]), p1 = read_int<std::int32_t>(pieces[1]),
             p2 = read_int<std::int32_t>(pieces[2]);
        if (!p0 || !p1 || !p2) return std::nullopt;
        // Four digits in front mean year, month, day, whatever day_first says.
        if (pieces[0].size() == 4) return in_range(*p0, *p1, *p2);
        std::int64_t year = *p2 + (pieces[2].size() == 2 ? 2000 : 0);
        // "03/04/2024" is 4 March, or 3 April with day_first. "03/25/2024" is 25 March either way
        // because 25 cannot be a month, and "25/03/2024" falls through to the line below.
        if (*p0 < 13 && (*p1 > 12 || !day_first)) return in_range(year, *p0, *p1);
        return in_range(year, *p1, *p0);
    }
    if (pieces.size() == 2) {
        auto a = read_int<std::uint32_t>(pieces[0]), b = read_int<std::uint32_t>(pieces[1]);
        if (!a || !b) return std::nullopt;
        if (*a < 13 && !day_first) return in_range(default_year, *a, *b);
        return in_range(default_year, *b, *a);
    }
    return std::nullopt;
}

// True when swapping the first two numbers would give another plausible date: "03/04" is in doubt,
// "04/04" and "25/04" are not. A third piece is not examined.
bool order_in_doubt(std::string_view token) {
    auto pieces = split_date(trim_trailing(text::trim(token), ",."));
    if (pieces.size() != 2 && pieces.size() != 3) return false;
    // At most two digits each, so the reads below cannot fail; this also rules out dates that
    // start with a four-digit year.
    if (pieces[0].size() > 2 || pieces[1].size() > 2 || !all_digits(pieces[0]) || !all_digits(pieces[1])) return false;
    int first = *read_int<int>(pieces[0]), second = *read_int<int>(pieces[1]);
    return first != second && first >= 1 && first <= 12 && second >= 1 && second <= 12;
}

// Judges the shape alone, without ranges, so "99.99.9999" passes. A comma also separates here,
// unlike in split_date. Three pieces are required, and a group of three digits rules out
// "1.234.567".
bool date_shaped(std::string_view token) {
    std::string_view t = trim_trailing(text::trim(token), ",.");
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '-' || t[i] == '.' || t[i] == '/' || t[i] == ',') {
            pieces.push_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.size() != 3) return false;
    for (auto piece : pieces)
        if (!all_digits(piece)) return false;
    auto short_part = [](std::string_view p) { return p.size() <= 2; };
    if (pieces[0].size() == 4) return short_part(pieces[1]) && short_part(pieces[2]);
    return short_part(pieces[0]) && short_part(pieces[1]) && (pieces[2].size() == 2 || pieces[2].size() == 4);
}

// Tries the month in the first token, then in the second, and answers the date with the number of
// tokens it used.
std::optional<std::pair<DateParts, size_t>> parse_text_date(std::span<const std::string_view> tokens, int default_year) {
    if (tokens.empty()) return std::nullopt;
    if (auto month = month_number(tokens[0]); month && tokens.size() >= 2) {
        if (auto decided = month_and_day(*month, tokens[1], tokens, default_year)) {
            // A month followed by an impossible day, as in "March 45", ends the search without
            // trying the other order.
            if (decided->second == 0) return std::nullopt;
            return decided;
        }
    }
    if (tokens.size() < 2) return std::nullopt;
    auto month = month_number(tokens[1]);
    if (!month) return std::nullopt;
    auto decided = month_and_day(*month, tokens[0], tokens, default_year);
    if (!decided || decided->second == 0) return std::nullopt;
    return decided;
}

// Padding to fixed widths makes dates with four-digit years sort correctly as text. The buffer has
// room for three ints of any size.
std::string render_date(const DateParts& date) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

std::string format_amount(std::optional<double> amount) {
    if (!amount) return "";
    // The largest double has 309 digits before the point, so 400 bytes hold any finite value with
    // its sign and two decimals. to_chars writes no terminator, which is why the string is built
    // up to end.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *amount, std::chars_format::fixed, 2);
    if (ec != std::errc()) return "";
    std::string out(buffer, end);
    if (out == "-0.00") out = "0.00";  // a rounded-away minus is no debit
    return out;
}

}  // namespace harlum::extract
