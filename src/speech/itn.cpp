#include "speech/itn.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/text.hpp"

namespace harlum {
namespace itn {

using Kind = NumberToken::Kind;

namespace {

// For Hundred, And and Point the value is 0 and carries nothing: number_value acts on their kind
// alone.
struct WordValue {
    std::string_view word;
    Kind kind;
    std::uint64_t value;
};

// Entries are lowercase and matched whole, so callers must lowercase first. "o" and "oh" count as
// zero here and "second" as an ordinal, although they are often ordinary words; step keeps them
// from starting a run where they would be misread.
constexpr WordValue kNumberWords[] = {
    {"zero", Kind::Unit, 0}, {"o", Kind::Unit, 0}, {"oh", Kind::Unit, 0}, {"one", Kind::Unit, 1},
    {"two", Kind::Unit, 2}, {"three", Kind::Unit, 3}, {"four", Kind::Unit, 4}, {"five", Kind::Unit, 5},
    {"six", Kind::Unit, 6}, {"seven", Kind::Unit, 7}, {"eight", Kind::Unit, 8}, {"nine", Kind::Unit, 9},
    {"ten", Kind::Teen, 10}, {"eleven", Kind::Teen, 11}, {"twelve", Kind::Teen, 12}, {"thirteen", Kind::Teen, 13},
    {"fourteen", Kind::Teen, 14}, {"fifteen", Kind::Teen, 15}, {"sixteen", Kind::Teen, 16},
    {"seventeen", Kind::Teen, 17}, {"eighteen", Kind::Teen, 18}, {"nineteen", Kind::Teen, 19},
    {"twenty", Kind::Tens, 20}, {"thirty", Kind::Tens, 30}, {"forty", Kind::Tens, 40}, {"fourty", Kind::Tens, 40},
    {"fifty", Kind::Tens, 50}, {"sixty", Kind::Tens, 60}, {"seventy", Kind::Tens, 70}, {"eighty", Kind::Tens, 80},
    {"ninety", Kind::Tens, 90},
    {"hundred", Kind::Hundred, 0},
    {"thousand", Kind::Scale, 1000}, {"million", Kind::Scale, 1000000}, {"billion", Kind::Scale, 1000000000},
    {"and", Kind::And, 0}, {"point", Kind::Point, 0},
    {"first", Kind::Ordinal, 1}, {"second", Kind::Ordinal, 2}, {"third", Kind::Ordinal, 3},
    {"fourth", Kind::Ordinal, 4}, {"fifth", Kind::Ordinal, 5}, {"sixth", Kind::Ordinal, 6},
    {"seventh", Kind::Ordinal, 7}, {"eighth", Kind::Ordinal, 8}, {"ninth", Kind::Ordinal, 9},
    {"tenth", Kind::Ordinal, 10}, {"eleventh", Kind::Ordinal, 11}, {"twelfth", Kind::Ordinal, 12},
    {"thirteenth", Kind::Ordinal, 13}, {"fourteenth", Kind::Ordinal, 14}, {"fifteenth", Kind::Ordinal, 15},
    {"sixteenth", Kind::Ordinal, 16}, {"seventeenth", Kind::Ordinal, 17}, {"eighteenth", Kind::Ordinal, 18},
    {"nineteenth", Kind::Ordinal, 19}, {"twentieth", Kind::Ordinal, 20}, {"thirtieth", Kind::Ordinal, 30},
    {"fortieth", Kind::Ordinal, 40}, {"fiftieth", Kind::Ordinal, 50}, {"sixtieth", Kind::Ordinal, 60},
    {"seventieth", Kind::Ordinal, 70}, {"eightieth", Kind::Ordinal, 80}, {"ninetieth", Kind::Ordinal, 90},
    {"hundredth", Kind::Ordinal, 100},
};

// Where the commas stand is not checked: "1,250" gives "1250", and "12,50" gives "1250" as well.
std::string without_commas(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ',') out.push_back(c);
    return out;
}

// True for empty text as well, so callers test the length or emptiness themselves.
bool all_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// On overflow these return false but have already stored the wrapped result in `into`, so the
// caller must drop the value.
bool add(std::uint64_t& into, std::uint64_t v) { return !__builtin_add_overflow(into, v, &into); }
bool mul(std::uint64_t& into, std::uint64_t v) { return !__builtin_mul_overflow(into, v, &into); }

}  // namespace

// Finds the first and last letter or digit and cuts there, so punctuation inside the core
// survives: "(twenty-one)," gives "(", "twenty-one" and "),".
TextToken split_affixes(std::string_view word) {
    TextToken t;
    t.raw = to_valid_utf8(word);
    // The offsets below are taken in the repaired copy, not in `word`, because the repair may
    // change the length.
    std::string_view w = t.raw;
    size_t first = std::string_view::npos, end = 0;
    // next_code_point moves i past the character it reads, so `at` is where that character starts
    // and i where it ends; the cuts never fall inside a multi-byte character.
    for (size_t i = 0; i < w.size();) {
        size_t at = i;
        if (!text::is_alphanumeric(text::next_code_point(w, i))) continue;
        if (first == std::string_view::npos) first = at;
        end = i;
    }
    // A word of punctuation alone goes wholly into the prefix. Its empty core lexes as nothing,
    // and its empty suffix means has_suffix is false for it.
    if (first == std::string_view::npos) {
        t.prefix = t.raw;
        return t;
    }
    t.prefix = w.substr(0, first);
    t.core = w.substr(first, end - first);
    t.suffix = w.substr(end);
    return t;
}

std::optional<NumberToken> lex_number_word(std::string_view w) {
    for (const auto& entry : kNumberWords)
        if (entry.word == w) return NumberToken{entry.kind, entry.value, {}};
    // At most 12 digits are taken, which fit easily in 64 bits, so parse_digit_group cannot
    // overflow on such a token. The token keeps the commas, because a number standing alone is
    // written back as it came.
    auto bare = without_commas(w);
    if (!bare.empty() && bare.size() <= 12 && all_ascii_digits(bare))
        return NumberToken{Kind::Digits, 0, std::string(w)};
    return std::nullopt;
}

// Cuts at the first hyphen only. "twenty-one-year" stays whole, because its right half "one-year"
// is no number word.
std::string split_number_hyphen(std::string_view word) {
    auto dash = word.find('-');
    if (dash == std::string_view::npos) return std::string(word);
    auto left = split_affixes(word.substr(0, dash));
    auto right = split_affixes(word.substr(dash + 1));
    if (left.core.empty() || right.core.empty() || !lex_number_word(text::to_lower(left.core)) ||
        !lex_number_word(text::to_lower(right.core)))
        return std::string(word);
    // The raw halves keep their punctuation: "(twenty-one)," becomes "(twenty one),". The result
    // is then two words, which is why normalize_numbers splits the text a second time.
    return left.raw + " " + right.raw;
}

// Returns 0 for empty text, for anything but digits and commas, and on overflow, so a caller
// cannot tell these from a real zero.
std::uint64_t parse_digit_group(std::string_view text) {
    auto bare = without_commas(text);
    std::uint64_t v = 0;
    if (bare.empty() || !all_ascii_digits(bare)) return 0;
    for (char c : bare)
        if (!mul(v, 10) || !add(v, static_cast<std::uint64_t>(c - '0'))) return 0;
    return v;
}

// A comma goes before a digit when the count of digits from there on is a multiple of three:
// 1234567 has six left at index 1 and three at index 4, giving "1,234,567".
std::string group_thousands(std::uint64_t value) {
    auto digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// The last two digits are the minutes and the one or two before them the hour: "730" gives "7:30"
// and "1230" gives "12:30". "1275" is refused for its minutes and "030" for its hour; hour 24 is
// accepted.
std::optional<std::string> digit_time(std::string_view text) {
    auto bare = without_commas(text);
    if (bare.size() < 3 || bare.size() > 4 || !all_ascii_digits(bare)) return std::nullopt;
    int hour = std::stoi(bare.substr(0, bare.size() - 2));
    int minutes = std::stoi(bare.substr(bare.size() - 2));
    if (hour < 1 || hour > 24 || minutes >= 60) return std::nullopt;
    return fmt::format("{}:{:02}", hour, minutes);
}

// `current` gathers the part below the next scale word, and `total` holds the parts already closed
// by one. "two hundred and five thousand and six" takes current through 2, 200 and 205, moves
// 205000 into total, then adds 6 for 205006. No tokens at all give 0.
std::optional<std::uint64_t> number_value(std::span<const NumberToken> tokens) {
    std::uint64_t total = 0, current = 0;
    bool scaled = false;
    // Checked arithmetic: a value past 64 bits is no number we can write.
    for (const auto& t : tokens) {
        switch (t.kind) {
            case Kind::Unit:
            case Kind::Teen:
            case Kind::Tens:
                if (!add(current, t.value)) return std::nullopt;
                break;
            case Kind::Digits:
                if (!add(current, parse_digit_group(t.digits))) return std::nullopt;
                break;
            case Kind::Hundred:
                // A "hundred" with nothing counted before it means one hundred: in "two thousand
                // hundred" current is 0 here, becomes 1, then 100, for 2100 in all.
                current = std::max<std::uint64_t>(current, 1);
                if (!mul(current, 100)) return std::nullopt;
                break;
            case Kind::Scale: {
                // A scale word with nothing counted before it likewise stands for one of its kind.
                std::uint64_t part = std::max<std::uint64_t>(current, 1);
                if (!mul(part, t.value) || !add(total, part)) return std::nullopt;
                scaled = true;
                current = 0;
                break;
            }
            case Kind::And:
                // "and" may only join on to a hundred or a scale: "one hundred and five" passes
                // with current at 100, while "twenty and five" is refused.
                if (!(scaled || total != 0 || current >= 100)) return std::nullopt;
                break;
            case Kind::Point:
            case Kind::Ordinal:
                // Decimals and ordinals are not summed here; convert cuts these tokens off before
                // it calls.
                return std::nullopt;
        }
    }
    if (!add(total, current)) return std::nullopt;
    return total;
}

// Digits after the point are kept as text instead of being added up, so zeros survive: "zero five"
// gives "0" and "5", which convert joins to ".05". No tokens give an empty list, which convert
// refuses.
std::optional<std::vector<std::string>> fraction_digits(std::span<const NumberToken> tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) {
        switch (t.kind) {
            case Kind::Unit:
            case Kind::Teen:
            case Kind::Tens: out.push_back(std::to_string(t.value)); break;
            case Kind::Digits: out.push_back(t.digits); break;
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace itn

namespace {

using itn::NumberToken;
using itn::TextToken;
using Kind = NumberToken::Kind;

template <size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// In this and the following lists the size must equal the number of entries. A spare slot would be
// an empty view, and that matches what lower returns beyond the last word, so the end of the text
// would pass for a listed word.
constexpr std::array<std::string_view, 24> kMonths = {
    "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
    "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"};
// Looked up for the word before the number. "at seven thirty" becomes "at 7:30", while "seven
// thirty" without a time hint becomes "730".
constexpr std::array<std::string_view, 13> kTimeContext = {"at",    "by",   "before", "after", "around",
                                                            "until", "till", "from",   "to",    "since",
                                                            "between", "about", "past"};
// Also the word before the number: "in two thousand twenty" is written "in 2020", where "two
// thousand twenty" alone is "2,020".
constexpr std::array<std::string_view, 10> kYearContext = {"in",   "of",    "by",    "to",    "year",
                                                            "from", "since", "until", "after", "before"};
// Looked up for the word after the number. A measure makes even a small number turn into digits:
// "five miles" becomes "5 miles", while "five people" stays in words.
constexpr std::array<std::string_view, 70> kMeasures = {
    "megabytes", "megabyte", "gigabytes", "gigabyte", "kilobytes", "kilobyte", "terabytes", "terabyte", "mb", "gb",
    "kb", "tb", "kilograms", "kilogram", "kg", "grams", "gram", "ounces", "ounce", "oz", "lbs", "meters", "meter",
    "metres", "metre", "kilometers", "kilometer", "kilometres", "kilometre", "km", "miles", "mile", "feet", "foot",
    "inches", "inch", "centimeters", "centimeter", "centimetres", "centimetre", "cm", "millimeters", "millimeter",
    "mm", "degrees", "degree", "celsius", "fahrenheit", "milliseconds", "millisecond", "ms", "liters", "liter",
    "litres", "litre", "gallons", "gallon", "mph", "kph", "watts", "watt", "volts", "volt", "hertz", "hz",
    "pixels", "pixel", "px", "tokens", "fps"};

// "pound" and "pounds" are read as money, not weight: "ten pounds" becomes "£10". The word must
// already be lowercase.
std::optional<std::string_view> currency_symbol(std::string_view w) {
    if (w == "dollar" || w == "dollars" || w == "usd" || w == "bucks") return "$";
    if (w == "euro" || w == "euros" || w == "eur") return "€";
    if (w == "pound" || w == "pounds" || w == "quid" || w == "gbp") return "£";
    if (w == "yen" || w == "jpy") return "¥";
    return std::nullopt;
}

bool is_kind(const NumberToken& t, std::initializer_list<Kind> kinds) {
    return std::find(kinds.begin(), kinds.end(), t.kind) != kinds.end();
}
// A word that did not lex is of no kind, so entries of lexed_ can be tested without a check first.
bool is_kind(const std::optional<NumberToken>& t, std::initializer_list<Kind> kinds) { return t && is_kind(*t, kinds); }

// What convert hands to place: the number without the punctuation around it. `value` is read by
// place for ordinals only and stays 0 for decimals, clock times and most joined digits.
struct Conversion {
    std::string text;
    std::uint64_t value = 0;
    bool ordinal = false;
    bool small = false;  // one spelled-out word below 10
    bool time = false;   // a clock time was made
};

// tokens_, lower_ and lexed_ run in parallel, one entry per word, and do not change after
// construction, which keeps the views handed out by lower valid. Output gathers in pieces_, so run
// is meant to be called once: a second call would append the text again.
class Normalizer {
public:
    explicit Normalizer(std::vector<std::string> words) {
        for (auto& w : words) {
            tokens_.push_back(itn::split_affixes(w));
            lower_.push_back(text::to_lower(tokens_.back().core));
            lexed_.push_back(lower_.back().empty() ? std::nullopt : itn::lex_number_word(lower_.back()));
        }
    }

    std::string run() {
        // The loop ends because step returns an index greater than i on each path, having written
        // at least one piece.
        size_t i = 0;
        while (i < tokens_.size()) i = step(i);
        std::string out;
        for (size_t k = 0; k < pieces_.size(); ++k) {
            if (k) out.push_back(' ');
            out += pieces_[k];
        }
        return out;
    }

private:
    // An index past the last word gives an empty view, so callers can look ahead without checking
    // bounds.
    std::string_view lower(size_t k) const { return k < lower_.size() ? std::string_view(lower_[k]) : ""; }
    // Unlike lower this does not check k, which must name an existing word.
    bool has_suffix(size_t k) const { return !tokens_[k].suffix.empty(); }

    size_t write_unchanged(size_t i) {
        pieces_.push_back(tokens_[i].raw);
        return i + 1;
    }

    // Handles the token at i; returns where the scan goes on.
    size_t step(size_t i) {
        std::string_view w = lower(i);
        const auto& lex = lexed_[i];
        std::vector<NumberToken> run;
        size_t next = i;  // the first token not yet in the run
        if ((w == "a" || w == "an") && !has_suffix(i) && i + 1 < tokens_.size() &&
            is_kind(lexed_[i + 1], {Kind::Hundred, Kind::Scale})) {
            // The article counts as one, so "a hundred" becomes "100". Collecting then starts at
            // the word after it.
            run.push_back({Kind::Unit, 1, {}});
            next = i + 1;
        } else {
            // This has to come before the test of `lex`: a word such as "730pm" is no number word
            // and would be written unchanged there.
            if (auto time = glued_time(i)) {
                pieces_.push_back(*time);
                return i + 1;
            }
            // These words continue a number but cannot open one, so "hundred", "and" or "point" in
            // ordinary prose is left alone.
            if (!lex || is_kind(lex, {Kind::Hundred, Kind::Scale, Kind::And, Kind::Point})) return write_unchanged(i);
            // "oh" is a zero only inside a run, as in "nineteen oh five"; at the start it is taken
            // for an exclamation or a letter.
            if (lex->kind == Kind::Unit && (w == "o" || w == "oh")) return write_unchanged(i);
            // At the start of a run "second" needs a month before it, so "wait a second" keeps its
            // word. Inside a run it is not tested here: "twenty second" becomes "22nd".
            if (w == "second" && !(i > 0 && one_of(lower(i - 1), kMonths))) return write_unchanged(i);
        }
        size_t end = collect(run, next);
        if (run.empty()) return write_unchanged(i);
        auto conversion = convert(run, i, end);
        // Only the first word is given up, so the rest gets another chance: "first twenty" fails
        // as one number, then "twenty" alone converts, giving "first 20".
        if (!conversion) return write_unchanged(i);
        return place(*conversion, run, i, end);
    }

    // "1030am" becomes "10:30 AM". Three or four digits are needed, so "7pm" stays as it is, and a
    // word such as "program" fails in digit_time.
    std::optional<std::string> glued_time(size_t i) const {
        std::string_view w = lower(i);
        if (w.size() < 2 || !(w.ends_with("pm") || w.ends_with("am"))) return std::nullopt;
        auto time = itn::digit_time(w.substr(0, w.size() - 2));
        if (!time) return std::nullopt;
        return tokens_[i].prefix + *time + (w.ends_with("pm") ? " PM" : " AM") + tokens_[i].suffix;
    }

    // Takes number words from `k` into the run; returns the index after the run.
    size_t collect(std::vector<NumberToken>& run, size_t k) {
        size_t taken_end = k;
        for (; k < tokens_.size(); ++k) {
            const auto& lex = lexed_[k];
            if (!lex) break;
            if (lex->kind == Kind::And) {
                // "and" joins only between a hundred or scale and a spelled number: "two hundred
                // and five" is one run, while "five and six" gives two.
                bool after_scale = !run.empty() && (run.back().kind == Kind::Hundred || run.back().kind == Kind::Scale);
                bool before_number = k + 1 < tokens_.size() && is_kind(lexed_[k + 1], {Kind::Unit, Kind::Teen, Kind::Tens});
                if (!after_scale || has_suffix(k) || !before_number) break;
            }
            // A scale after a decimal stays a word: "three point five million" ends its run before
            // "million" and becomes "3.5 million".
            if (lex->kind == Kind::Scale &&
                std::any_of(run.begin(), run.end(), [](const NumberToken& t) { return t.kind == Kind::Point; }))
                break;
            run.push_back(*lex);
            taken_end = k + 1;
            // Punctuation after a word closes the run with that word included, so "twenty, thirty"
            // gives two numbers and the comma ends up after the first.
            if (has_suffix(k)) break;
        }
        while (!run.empty() && run.back().kind == Kind::And) {
            run.pop_back();
            --taken_end;
        }
        return taken_end;
    }

    // The surroundings of a run as lowercase words: `prev` before it, `w1` to `w3` after it. The
    // views point into lower_.
    struct Context {
        std::string_view prev, w1, w2, w3;
        bool oclock = false, ampm = false, part_of_day = false;
        bool time = false, year = false;
    };

    // `end` is one past the run, which must not be empty because end - 1 is read.
    Context context(size_t first, size_t end) const {
        Context c;
        c.prev = first > 0 ? lower(first - 1) : "";
        c.w1 = lower(end);
        c.w2 = lower(end + 1);
        c.w3 = lower(end + 2);
        // Punctuation after the number separates it from what follows, so these three hints stay
        // false. The words w1 to w3 are filled in even then, which is why place tests the suffix
        // before it uses them.
        if (!has_suffix(end - 1)) {
            c.oclock = c.w1 == "o'clock";
            // "a.m." arrives as "a.m", since split_affixes moves the last dot into the suffix.
            c.ampm = c.w1 == "am" || c.w1 == "pm" || c.w1 == "a.m" || c.w1 == "p.m";
            c.part_of_day = c.w1 == "in" && c.w2 == "the" &&
                            (c.w3 == "morning" || c.w3 == "afternoon" || c.w3 == "evening");
        }
        c.time = one_of(c.prev, kTimeContext) || c.oclock || c.ampm || c.part_of_day || c.w1 == "tonight";
        c.year = one_of(c.prev, kYearContext);
        return c;
    }

    // The cases are tried from the most specific on: ordinal, decimal, numbers with a hundred or
    // scale, then plain groups of digits. nullopt makes step write the first word unchanged.
    std::optional<Conversion> convert(const std::vector<NumberToken>& run, size_t first, size_t end) const {
        auto has = [&](std::initializer_list<Kind> kinds) {
            return std::any_of(run.begin(), run.end(), [&](const NumberToken& t) { return is_kind(t, kinds); });
        };
        for (size_t k = 0; k + 1 < run.size(); ++k)
            if (run[k].kind == Kind::Ordinal) return std::nullopt;
        std::span<const NumberToken> all(run);
        Conversion c;
        if (run.back().kind == Kind::Ordinal) {
            std::uint64_t o = run.back().value;
            std::uint64_t value = o;
            if (run.size() > 1) {
                auto v = itn::number_value(all.first(run.size() - 1));
                if (!v) return std::nullopt;
                value = *v;
                // "hundredth" multiplies what stands before it, and the other ordinals add to it:
                // "two hundredth" is 2 * 100 = 200, "twenty first" is 20 + 1 = 21.
                bool fits = o != 100 ? itn::add(value, o) : value == 0 ? (value = 100, true) : itn::mul(value, 100);
                if (!fits) return std::nullopt;
            }
            c.text = itn::group_thousands(value);
            c.value = value;
            c.ordinal = true;
            return c;
        }
        auto point = std::find_if(run.begin(), run.end(), [](const NumberToken& t) { return t.kind == Kind::Point; });
        if (point != run.end()) {
            size_t at = static_cast<size_t>(point - run.begin());
            auto integer = itn::number_value(all.first(at));
            auto fraction = itn::fraction_digits(all.subspan(at + 1));
            // "ten point" without digits after it is refused, and so is a second "point", which
            // fraction_digits does not accept.
            if (!integer || !fraction || fraction->empty()) return std::nullopt;
            c.text = std::to_string(*integer) + ".";
            for (const auto& d : *fraction) c.text += d;
            return c;
        }
        auto ctx = context(first, end);
        if (has({Kind::Hundred, Kind::Scale, Kind::And})) {
            auto v = itn::number_value(all);
            if (!v) return std::nullopt;
            c.value = *v;
            // After a year word, 1500 to 2099 is written without a comma. Outside that range the
            // comma stays: "of three thousand" becomes "of 3,000".
            c.text = ctx.year && *v >= 1500 && *v <= 2099 ? std::to_string(*v) : itn::group_thousands(*v);
            return c;
        }
        return digit_groups(run, ctx);
    }


    // One number as it was spoken. `text` has no commas and serves for joining and for counting
    // digits.
    struct Group {
        std::uint64_t value;
        std::string text;
        bool digits;
        std::string written;  // Digits: the core with its commas
    };

    std::optional<Conversion> digit_groups(const std::vector<NumberToken>& run, const Context& ctx) const {
        std::vector<Group> groups;
        for (size_t k = 0; k < run.size(); ++k) {
            const auto& t = run[k];
            if (t.kind == Kind::Digits) {
                // Both forms are kept: a lone "1,250" is written back with its comma, but joined
                // to other groups it contributes "1250".
                groups.push_back({itn::parse_digit_group(t.digits), itn::without_commas(t.digits), true, t.digits});
            } else if (t.kind == Kind::Tens && k + 1 < run.size() && run[k + 1].kind == Kind::Unit && run[k + 1].value != 0) {
                // A tens word and the unit after it make one group, so "twenty five" is 25. A zero
                // is left out of this and forms its own group.
                std::uint64_t v = t.value + run[k + 1].value;
                groups.push_back({v, std::to_string(v), false, {}});
                ++k;
            } else {
                groups.push_back({t.value, std::to_string(t.value), false, {}});
            }
        }
        Conversion c;
        if (groups.empty()) return std::nullopt;
        if (groups.size() == 1) {
            const auto& g = groups[0];
            c.value = g.value;
            if (g.digits) {
                c.text = g.written;
            } else {
                c.text = itn::group_thousands(g.value);
                // Only spelled words count as small; a "5" already in digits stays a digit.
                c.small = g.value < 10;
            }
            return c;
        }
        if (groups.size() == 2) {
            std::uint64_t h = groups[0].value;
            const auto& g = groups[1];
            bool hour = h >= 1 && h <= 24;
            // The second group must have two digits, so "at seven thirty" becomes "at 7:30" but
            // "at seven five" does not become a time.
            if (g.value < 60 && g.text.size() == 2 && hour && ctx.time) {
                c.text = fmt::format("{}:{:02}", h, g.value);
                c.time = true;
                return c;
            }
            // A lone zero after the hour means the full hour: "at nine zero" becomes "at 9:00".
            if (g.text.size() != 2 && run[1].kind == Kind::Unit && run[1].value == 0 && hour && ctx.time) {
                c.text = fmt::format("{}:00", h);
                c.time = true;
                return c;
            }
            // A year spoken in two halves: "nineteen eighty four" gives the groups 19 and 84,
            // written "1984".
            if (h >= 13 && h <= 20 && g.text.size() == 2 && (run[0].kind == Kind::Teen || run[0].kind == Kind::Tens)) {
                c.text = std::to_string(h) + g.text;
                c.value = h * 100 + g.value;
                return c;
            }
        }
        // Other sequences are joined as read out, zeros included: "five five five one two" becomes
        // "55512", and "nineteen oh five" becomes "1905".
        for (const auto& g : groups) c.text += g.text;
        return c;
    }

    size_t leave_as_written(size_t first, size_t end) {
        for (size_t k = first; k < end; ++k) pieces_.push_back(tokens_[k].raw);
        return end;
    }

    // One piece replaces all words from `first` to `last_of_piece`, which may lie beyond the run
    // when a unit word is absorbed. The punctuation before the first and after the last word is
    // kept.
    size_t write(const std::string& text, size_t first, size_t last_of_piece) {
        pieces_.push_back(tokens_[first].prefix + text + tokens_[last_of_piece].suffix);
        return last_of_piece + 1;
    }

    static std::string ordinal_suffix(std::uint64_t v) {
        // 11, 12 and 13 take "th" in each hundred, so 111 gives "111th" while 121 gives "121st".
        auto hundred = v % 100;
        if (hundred < 11 || hundred > 13) {
            if (v % 10 == 1) return "st";
            if (v % 10 == 2) return "nd";
            if (v % 10 == 3) return "rd";
        }
        return "th";
    }

    // The order of the tests matters: a following unit word is tried before the rule that leaves
    // numbers below ten in words, so "five percent" becomes "5%" while "five people" stays.
    size_t place(const Conversion& c, const std::vector<NumberToken>& run, size_t first, size_t end) {
        auto ctx = context(first, end);
        size_t last = end - 1;
        if (c.ordinal) {
            // A date takes the bare number: "march third" becomes "march 3". Without a month
            // "third" stays a word and "twenty first" becomes "21st".
            if (one_of(ctx.prev, kMonths)) return write(std::to_string(c.value), first, last);
            if (c.value < 10) return leave_as_written(first, end);
            return write(itn::group_thousands(c.value) + ordinal_suffix(c.value), first, last);
        }
        // After punctuation the next word belongs to something else, so no unit is looked for.
        if (has_suffix(last)) return c.small ? leave_as_written(first, end) : write(c.text, first, last);
        if (ctx.w1 == "percent") return write(c.text + "%", first, end);
        if (ctx.w1 == "per" && ctx.w2 == "cent") return write(c.text + "%", first, end + 1);
        if (auto symbol = currency_symbol(ctx.w1)) return place_money(std::string(*symbol) + c.text, first, end);
        if (ctx.w1 == "cent" || ctx.w1 == "cents") return write(c.text + " " + tokens_[end].core, first, end);
        if (ctx.ampm) {
            std::string text = c.text;
            // Bare digits become a clock time here, so "730 pm" is written "7:30 PM". The final
            // dot of "p.m." sits in that word's suffix and is kept.
            if (run.size() == 1 && run[0].kind == Kind::Digits)
                if (auto t = itn::digit_time(run[0].digits)) text = *t;
            return write(text + (ctx.w1.starts_with("a") ? " AM" : " PM"), first, end);
        }
        if (ctx.oclock) return write(c.text + " o'clock", first, end);
        // Only the number is written; "in the morning" or "tonight" is left for the scan to copy.
        if (ctx.part_of_day || ctx.w1 == "tonight" || c.time) return write(c.text, first, last);
        if (one_of(ctx.w1, kMeasures) || ctx.prev == "number" || ctx.prev == "no") return write(c.text, first, last);
        return c.small ? leave_as_written(first, end) : write(c.text, first, last);
    }

    // `money` is the symbol and the number; the currency word is at `unit`.
    size_t place_money(const std::string& money, size_t first, size_t unit) {
        // Punctuation after the currency word ends the amount, so no cents are looked for.
        if (has_suffix(unit)) return write(money, first, unit);
        size_t k = unit + 1;
        if (lower(k) == "and") ++k;
        // The cents are only read ahead. Unless a cent word follows, nothing past `unit` is used
        // up: "five dollars and ten people" becomes "$5 and 10 people".
        std::vector<NumberToken> cents;
        for (; k < tokens_.size(); ++k) {
            if (!is_kind(lexed_[k], {Kind::Unit, Kind::Teen, Kind::Tens, Kind::Digits})) break;
            cents.push_back(*lexed_[k]);
            if (has_suffix(k)) {
                ++k;
                break;
            }
        }
        if (!cents.empty() && (lower(k) == "cent" || lower(k) == "cents")) {
            auto v = itn::number_value(cents);
            // Two places are always written, so "five dollars and five cents" gives "$5.05". From
            // 100 cents on the amounts are not merged.
            if (v && *v < 100) return write(fmt::format("{}.{:02}", money, *v), first, k);
        }
        return write(money, first, unit);
    }

    std::vector<TextToken> tokens_;
    std::vector<std::string> lower_;
    std::vector<std::optional<NumberToken>> lexed_;
    // One piece may stand for several words; run puts a single space between pieces.
    std::vector<std::string> pieces_;
};

}  // namespace

std::string normalize_numbers(std::string_view input) {
    auto valid = to_valid_utf8(input);
    // Blank text goes back exactly as it came, with its whitespace, instead of being reduced to
    // nothing.
    if (text::trim(valid).empty()) return std::string(input);
    std::string joined;
    for (auto word : text::split_whitespace(valid)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += itn::split_number_hyphen(word);
    }
    std::vector<std::string> words;
    for (auto word : text::split_whitespace(joined)) words.emplace_back(word);
    return Normalizer(std::move(words)).run();
}

}  // namespace harlum
