// The helper's argument grammar and conversions, called directly.
#include <gtest/gtest.h>

#include <cmath>

#include "frame.hpp"
#include "wav.hpp"

using namespace trellick;

TEST(HelperGrammar, PositionalArgumentsSkipOptionsAndTheirValues) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::optional<std::string>> positional;  // index 0, 1, 2
    };
    // --lang and --out take the next argument whatever it looks like: "--lang --words" uses up
    // --words, and "--out --" uses up the "--", which then does not end the options. --words takes
    // no value, so the caps after it is positional. Behind a "--" that is no option's value,
    // arguments count as positional even with leading dashes.
    const Case cases[] = {
        {{"--words", "caps"}, {"caps", std::nullopt, std::nullopt}},
        {{"--lang", "en", "caps", "extra"}, {"caps", "extra", std::nullopt}},
        {{"ocr", "--lang", "--words", "img.png"}, {"ocr", "img.png", std::nullopt}},
        {{"tts", "--out", "x.wav", "--", "--- a rule"}, {"tts", "--- a rule", std::nullopt}},
        {{"tts", "--", "--fix login", "--out"}, {"tts", "--fix login", "--out"}},
        {{"tts", "--out", "--", "text"}, {"tts", "text", std::nullopt}},  // "--" as --out's value
        {{}, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        set_arguments(c.args);
        for (size_t i = 0; i < c.positional.size(); ++i)
            EXPECT_EQ(positional_arg(i), c.positional[i]) << testing::PrintToString(c.args) << " index " << i;
    }
}

TEST(HelperGrammar, OptionsTakeTheirFirstValueAndStopAtTheEndOfOptions) {
    set_arguments({"ocr", "img", "--lang", "en", "--lang", "de", "--words"});
    EXPECT_EQ(option_value("--lang"), "en");
    EXPECT_TRUE(has_flag("--words"));
    EXPECT_FALSE(has_flag("--mic"));

    set_arguments({"thumbnail", "f", "--out"});
    // As the last argument --out has no value to take, and that reads like an option not given.
    EXPECT_EQ(option_value("--out"), std::nullopt);

    // After "--" nothing is an option: user text cannot turn into one.
    set_arguments({"tts", "--voice", "v", "--", "--out", "x.wav", "--mic"});
    EXPECT_EQ(option_value("--voice"), "v");
    EXPECT_EQ(option_value("--out"), std::nullopt);
    EXPECT_FALSE(has_flag("--mic"));
}

TEST(HelperGrammar, IntegerAndDecimalConversions) {
    struct IntCase {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // One sign is allowed, and the rest must be digits to the end. The largest 64-bit value is
    // read; one more is refused, not clamped.
    const IntCase ints[] = {{"60", 60},   {"+7", 7},         {"-3", -3},       {"", std::nullopt},
                            {" 5", std::nullopt}, {"1.5", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
                            {"+-5", std::nullopt}, {"12a", std::nullopt}, {"9223372036854775807", INT64_MAX},
                            {"9223372036854775808", std::nullopt}};
    for (const auto& c : ints) EXPECT_EQ(parse_integer(c.text), c.value) << c.text;

    struct DecCase {
        const char* text;
        std::optional<double> value;
    };
    const DecCase decs[] = {{"2", 2.0}, {"1e1", 10.0}, {"-0.5", -0.5}, {"", std::nullopt}, {" 1", std::nullopt},
                            {"\t1", std::nullopt}, {"1x", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& c : decs) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    // NaN is not equal to itself, so the comparison in the table above could not check it.
    EXPECT_TRUE(std::isnan(*parse_decimal("nan")));

    set_arguments({"pdf-words", "f.pdf", "--max-pages", "lots", "--scale", "1e1"});
    // A value that does not read falls back like a missing option: "lots" gives 60. float_option
    // takes no default and returns nothing instead.
    EXPECT_EQ(integer_option("--max-pages", 60), 60);
    EXPECT_EQ(decimal_option("--scale", 2), 10.0);
    EXPECT_EQ(decimal_option("--quality", 0.9), 0.9);
    set_arguments({"tts", "x", "--rate", "fast"});
    EXPECT_EQ(float_option("--rate"), std::nullopt);
}

TEST(HelperGrammar, CommaLists) {
    using V = std::vector<std::string>;
    // Empty items are dropped either way. Only with true are spaces and tabs trimmed, so " de"
    // keeps its space here, while items of blanks alone vanish in the last check.
    EXPECT_EQ(comma_list("en, de", false), (V{"en", " de"}));
    EXPECT_EQ(comma_list("a.png,,b.png,", false), (V{"a.png", "b.png"}));
    EXPECT_EQ(comma_list(" alpha ,\tbeta\t,, , gamma", true), (V{"alpha", "beta", "gamma"}));
    EXPECT_EQ(comma_list(" , ,", true), V{});
}

TEST(HelperGrammar, Utf8Validation) {
    EXPECT_TRUE(valid_utf8("plain and \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"));
    // In order: a lead byte without its follower, a byte UTF-8 never uses, a surrogate, an
    // overlong form, and a value past U+10FFFF.
    for (const char* bad : {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) EXPECT_FALSE(valid_utf8(bad)) << bad;
}

TEST(Wav, SpeechStopsBeforeTheSizesWrap) {
    struct Case {
        std::uint64_t written, more;
        bool fits;
    };
    const Case cases[] = {
        {0, trellick::kMaxWavDataBytes, true},
        {trellick::kMaxWavDataBytes, 0, true},
        {trellick::kMaxWavDataBytes, 2, false},
        {trellick::kMaxWavDataBytes - 2, 2, true},
        {trellick::kMaxWavDataBytes - 1, 2, false},
        {std::uint64_t{1} << 32, 0, false},
        {0, std::uint64_t{1} << 40, false},
    };
    // The counts are 64-bit, so 2^32 is refused; cut to 32 bits it would be 0 and seem to fit.
    for (const auto& c : cases) EXPECT_EQ(trellick::wav_can_take(c.written, c.more), c.fits) << c.written << " + " << c.more;
    // The largest file still describes itself: RIFF size 0xFFFFFFFF, no wrap.
    auto head = trellick::wav_header(static_cast<std::uint32_t>(trellick::kMaxWavDataBytes), 22050);
    ASSERT_EQ(head.size(), 44u);
    // The RIFF size at offset 4 counts the 36 header bytes after it plus the data, so the limit
    // for the data is 4,294,967,295 - 36 = 4,294,967,259 bytes.
    EXPECT_EQ(head.substr(4, 4), std::string(4, '\xff'));
}
