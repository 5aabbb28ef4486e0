#pragma once
// Spelled-out English numbers in recognised text become digits and symbols: cardinals,
// ordinals, decimals, money, percentages, clock times, years and measures. Whatever is not read
// as a number stays as written; words are rejoined with single spaces.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harlum {

std::string normalize_numbers(std::string_view text);

namespace itn {

// One word of the text: what precedes its first letter or digit, the letters and digits
// (with any punctuation between them), and what follows.
struct TextToken {
    std::string prefix;
    std::string core;
    std::string suffix;
    std::string raw;
};

struct NumberToken {
    enum class Kind { Unit, Teen, Tens, Hundred, Scale, And, Point, Digits, Ordinal };
    Kind kind;
    std::uint64_t value = 0;  // the number, the scale's multiplier or the ordinal
    std::string digits;       // Digits: the core as written, commas kept
};

TextToken split_affixes(std::string_view word);
// "twenty-one" -> "twenty one" when both halves are number words; other words unchanged.
std::string split_number_hyphen(std::string_view word);
std::optional<NumberToken> lex_number_word(std::string_view lower_core);
// The value of a spelled number; nullopt when the words do not form one or it exceeds 64 bits.
std::optional<std::uint64_t> number_value(std::span<const NumberToken> tokens);
std::string group_thousands(std::uint64_t value);
std::uint64_t parse_digit_group(std::string_view text);
std::optional<std::string> digit_time(std::string_view text);
std::optional<std::vector<std::string>> fraction_digits(std::span<const NumberToken> tokens);

}  // namespace itn
}  // namespace harlum
