#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "base/counts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

using namespace harlum;

namespace {
constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD
std::string repeat(const char* s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}
}  // namespace

// One replacement character per maximal bad piece: the longest prefix a valid sequence could
// start with, else a single byte.
TEST(Utf8, RepairReplacesEachMaximalBadPiece) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        // F1 80 80 | E1 80 | C2 | b | 80 | c | 80 | BF | d
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + repeat(R, 3) + "b" + R + "c" + repeat(R, 2) + "d"},
        {"\xE2\x82" "A", std::string(R) + "A"},           // a cut three-byte sequence
        {"x\xF0\x9F\x98", "x" + std::string(R)},           // cut at the end
        {"\xED\xA0\x80", repeat(R, 3)},                    // a surrogate: no valid prefix
        {"\xC0\xAF", repeat(R, 2)},                        // overlong
        {"\xE0\x80\xAF", repeat(R, 3)},                    // overlong
        {"\xF4\x90\x80\x80", repeat(R, 4)},                // beyond U+10FFFF
        {"\xFF\xFE", repeat(R, 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, SpaceIsTheUnicodeWhiteSpaceProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(text::is_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << static_cast<unsigned>(c);
}

TEST(Utf8, Trim) {
    struct Case {
        std::string in, both, end;
    };
    const Case cases[] = {
        {" \t a b \r\n", "a b", " \t a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x", "\xE3\x80\x80x"},  // ideographic and no-break spaces
        {"   ", "", ""},
        {"", "", ""},
        {"\xFF ", "\xFF", "\xFF"},  // a bad byte is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.in), c.both) << c.in;
        EXPECT_EQ(text::trim_end(c.in), c.end) << c.in;
    }
}

// What shows as nothing: white space, the characters fonts draw as nothing (Unicode's
// default-ignorable ones, the Hangul fillers among them) and the braille blank.
TEST(Utf8, BlankIsWhiteSpaceDefaultIgnorableOrTheBrailleBlank) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        auto u = static_cast<UChar32>(c);
        bool expected = u_isUWhiteSpace(u) || u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == 0x2800;
        ASSERT_EQ(text::is_blank(c), expected) << std::hex << static_cast<unsigned>(c);
    }
    struct Case {
        std::string in, trimmed;
        bool nothing;
    };
    const Case cases[] = {
        {"\u3164", "", true},
        {"\u00A0\u200B\u2800\uFFA0\u115F\u1160\u3000\u2005", "", true},
        {"\u200B..\u00AD", "..", false},
        {"\u3164a\u200Bb\uFE0F ", "a\u200Bb", false},
        {"", "", true},
        {"\xFF", "\xFF", false},  // a bad byte shows as the replacement character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim_blank(c.in), c.trimmed) << c.in;
        EXPECT_EQ(text::shows_nothing(c.in), c.nothing) << c.in;
    }
}

// Controls and direction marks go; a line break or tab leaves one space where it stood.
TEST(Utf8, WithoutControlsKeepsAGapWhereALineBroke) {
    const std::pair<std::string, std::string> cases[] = {
        {"Line1\nLine2", "Line1 Line2"},
        {"Line1\r\n\r\nLine2\tEnd", "Line1 Line2 End"},
        {"a\u0085b\u2028c\u2029d\vx\fy", "a b c d x y"},
        {"ctl\x01" "bell\x07\x7F\u009F", "ctlbell"},
        {"bill\u202Egpj.exe\u200E", "billgpj.exe"},
        {std::string("nul\0cut", 7), "nulcut"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::without_controls(in), out) << in;
}

// Sizes in result notes: a small file reads in kilobytes, never "0.0 MB".
TEST(Counts, SizesAndPlurals) {
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 KB"}, {300, "1 KB"}, {30'400, "30 KB"}, {999'499, "999 KB"}, {2'440'000, "2.4 MB"},
        {35'000'000, "35 MB"}, {1'204'000'000, "1.20 GB"},
    };
    for (const auto& [bytes, shown] : sizes) EXPECT_EQ(text::size_text(bytes), shown) << bytes;
    EXPECT_EQ(text::count_of(1, "document"), "1 document");
    EXPECT_EQ(text::count_of(2, "document"), "2 documents");
    EXPECT_EQ(text::count_of(16'418, "word"), "16,418 words");
    const std::pair<std::int64_t, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1'000, "1,000"}, {123'456, "123,456"}, {1'234'567, "1,234,567"}, {-4'200, "-4,200"},
    };
    for (const auto& [n, shown] : counts) EXPECT_EQ(text::count_text(n), shown) << n;
}

// The saving a result note tells is the figure the page works out from the same two sizes: the
// nearest whole percent, never rounded up to look better.
TEST(Counts, SavingsRoundToTheNearestPercent) {
    struct Case {
        std::int64_t before, after, percent;
        const char* said;
    };
    const Case cases[] = {
        {140'429, 138'658, 1, "1% smaller"},             // 1.26 %
        {2'000'000, 500'000, 75, "75% smaller"},
        {1'000, 994, 1, "1% smaller"},                   // 0.6 %
        {1'000'000, 999'000, 0, "less than 1% smaller"},  // 0.1 %: smaller, if barely
        {1'000, 1'000, 0, ""},
        {1'000, 1'200, 0, ""},
        {0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::percent_smaller(c.before, c.after), c.percent) << c.before << " → " << c.after;
        EXPECT_EQ(text::smaller_text(c.before, c.after), c.said) << c.before << " → " << c.after;
    }
}
