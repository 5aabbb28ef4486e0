/*
 * Checks normalize_numbers, which rewrites spoken numbers in a text as digits, along with the
 * helpers it can be broken down into. Most behaviour is pinned by a table of input and exact
 * expected output, where rows are independent and a new case needs only a new row. The helper test
 * covers edges that are easier to state directly.
 */
#include <gtest/gtest.h>

#include "speech/itn.hpp"

using namespace harlum;

namespace {

struct Case {
    const char* in;
    const char* out;
};

// Neighbouring words decide how a number is read. "two thousand and five" gives 2,005, but after
// "in" it is the year 2005; "twelve thirty" gives 1230, but after "at" it is 12:30. A lone "five"
// stays a word until something like "percent", "pm" or "number" stands beside it.
const Case kCases[] = {
    // white space
    {"   ", "   "},
    {"we  left\nat\tnoon", "we left at noon"},
    // hyphens
    {"twenty-one", "21"},
    {"(twenty-one)", "(21)"},
    {"one-on-one", "one-on-one"},
    {"555-1234", "5551234"},
    // arithmetic
    {"one hundred and five", "105"},
    {"a hundred dollars", "$100"},
    {"a thousand people", "1,000 people"},
    {"hundred", "hundred"},
    {"and five", "and five"},
    {"two thousand and five", "2,005"},
    {"in two thousand and five", "in 2005"},
    {"one thousand point five", "1000.5"},
    {"Five Hundred", "500"},
    {"an hour", "an hour"},
    {"three million two hundred thousand", "3,200,000"},
    // decimals
    {"point five", "point five"},
    {"zero point five", "0.5"},
    {"one point", "one point"},
    {"three point one four", "3.14"},
    {"twelve point five percent", "12.5%"},
    {"one point five million", "1.5 million"},
    // small numbers, units, money
    {"five", "five"},
    {"five.", "five."},
    {"ten.", "10."},
    {"I have three kids", "I have three kids"},
    {"five pm", "5 PM"},
    {"five percent", "5%"},
    {"five per cent", "5%"},
    {"five cents", "5 cents"},
    {"five dollars twenty", "$5 20"},
    {"five dollars and twenty cents", "$5.20"},
    {"twelve euros.", "€12."},
    {"1,000 dollars", "$1,000"},
    {"three km", "3 km"},
    {"3 km", "3 km"},
    {"number five", "number 5"},
    {"10 20", "1020"},
    // clock times
    {"930pm", "9:30 PM"},
    {"930 pm", "9:30 PM"},
    {"7pm", "7pm"},
    {"10pm", "10pm"},
    {"2460pm", "2460pm"},
    {"at nine thirty", "at 9:30"},
    {"nine thirty p.m.", "9:30 PM."},
    {"twelve thirty", "1230"},
    {"at twelve thirty", "at 12:30"},
    {"by twenty twenty five", "by 20:25"},
    {"nine oh five", "905"},
    {"at nine oh", "at 9:00"},
    {"five o'clock", "5 o'clock"},
    {"seven thirty in the morning", "7:30 in the morning"},
    {"wait a second", "wait a second"},
    // years and digit sequences
    {"nineteen eighty four", "1984"},
    {"twenty twenty five", "2025"},
    {"five five five one two one two", "5551212"},
    // ordinals
    {"the first ten minutes", "the first 10 minutes"},
    {"the twenty first of March", "the 21st of March"},
    {"March second", "March 2"},
    {"march twenty first", "march 21"},
    {"the third time", "the third time"},
    {"the eleventh hour", "the 11th hour"},
    {"one hundredth", "100th"},
    {"one hundred twelfth", "112th"},
    {"one thousand first", "1,001st"},
    // values past 64 bits stay words
    {"nine hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred",
     "nine hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred"},
    {"999999999999 billion billion dollars", "999999999999 billion billion dollars"},
};

}  // namespace

TEST(NormalizeNumbers, Table) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : kCases) EXPECT_EQ(normalize_numbers(c.in), c.out) << "input: " << c.in;
}

TEST(NormalizeNumbers, HelperEdges) {
    EXPECT_EQ(itn::group_thousands(999), "999");
    EXPECT_EQ(itn::group_thousands(1234567), "1,234,567");
    EXPECT_EQ(itn::digit_time("930"), "9:30");
    // The grouping comma is dropped and the last two digits are the minutes, so 1,215 splits into
    // 12 and 15.
    EXPECT_EQ(itn::digit_time("1,215"), "12:15");
    EXPECT_FALSE(itn::digit_time("0930x"));
    // No time results, since the minutes would be 60.
    EXPECT_FALSE(itn::digit_time("0060"));
    // The quotation marks take several bytes in UTF-8 and must come off whole, while the
    // apostrophe inside the word stays in the core.
    auto t = itn::split_affixes("«o'clock».");
    EXPECT_EQ(t.prefix, "«");
    EXPECT_EQ(t.core, "o'clock");
    EXPECT_EQ(t.suffix, "».");
    // With no word in the token, the punctuation all counts as prefix.
    EXPECT_EQ(itn::split_affixes("--").prefix, "--");
    EXPECT_EQ(itn::parse_digit_group("1,000"), 1000u);
}
