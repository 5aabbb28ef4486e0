// Extraction rules on words and text alone: amounts, dates, word records, lines, column
// separators, receipt fields, statement lines and CSV cells.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "app/helper_answer_line.hpp"
#include "base/instrumented.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/extract/amounts.hpp"
#include "documents/extract/csv.hpp"
#include "documents/extract/fields.hpp"
#include "documents/extract/pdf_words_reader.hpp"
#include "documents/extract/statement.hpp"
#include "documents/extract/table.hpp"
#include "documents/extract/words.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::extract;

namespace {

// A line of words spaced as ordinary text: each word 0.006 wide a character, one character apart.
Line text_line(const std::string& text, double y = 0.1) {
    Line line;
    double x = 0.05;
    for (auto piece : text::split_whitespace(text)) {
        double w = 0.006 * static_cast<double>(text::char_count(piece));
        line.push_back(Word{std::string(piece), x, y, w, 0.01});
        x += w + 0.006;
    }
    return line;
}

// A line whose cells start at the given x positions (words within a cell as ordinary text).
Line cells_line(const std::vector<std::pair<double, std::string>>& cells, double y) {
    Line line;
    for (const auto& [x0, text] : cells) {
        double x = x0;
        for (auto piece : text::split_whitespace(text)) {
            double w = 0.006 * static_cast<double>(text::char_count(piece));
            line.push_back(Word{std::string(piece), x, y, w, 0.01});
            x += w + 0.006;
        }
    }
    return line;
}

std::vector<Word> flatten(const std::vector<Line>& lines) {
    std::vector<Word> words;
    for (const auto& line : lines) words.insert(words.end(), line.begin(), line.end());
    return words;
}

std::vector<Line> text_lines(const std::vector<std::string>& texts) {
    std::vector<Line> lines;
    double y = 0.05;
    for (const auto& t : texts) lines.push_back(text_line(t, y += 0.02));
    return lines;
}

// A statement's bookings as read: each amount as the file writes it, and whether it is marked.
struct ReadBookings {
    std::vector<std::string> amounts;
    std::vector<bool> marked;
};
ReadBookings read_bookings(const std::vector<PageWords>& pages) {
    std::vector<StatementEntry> entries;
    read_statement_document(pages, entries);
    ReadBookings read;
    for (const auto& e : entries) {
        read.amounts.push_back(format_amount(e.amount));
        read.marked.push_back(e.disagrees || e.contradicted);
    }
    return read;
}

}  // namespace

TEST(ExtractAmounts, TokensAsWritten) {
    struct Case {
        std::string token;
        std::optional<double> amount;
        bool looks;
    };
    const Case cases[] = {
        {"1.234,56", 1234.56, true},
        {"1,234.56", 1234.56, true},
        {"1'234.56", 1234.56, true},
        {"EUR 1234,56", 1234.56, true},
        {"1.234", 1234, false},
        {"12,5", 12.5, true},
        {",50", 0.5, true},
        {"(12,50)", -12.5, true},
        {"12,50-", -12.5, true},
        {"-12,50", -12.5, true},
        {"\u221212,50", -12.5, true},
        {"\u201312,50", -12.5, true},
        {"12,50DR", -12.5, true},
        {"12,50CR", 12.5, true},
        {"12,50 H", 12.5, true},
        {"12,50 S", -12.5, true},
        // A dash for the cents is a whole amount, never a minus.
        {"15.\u2013", 15, true},
        {"15.-", 15, true},
        {"15,\u2013", 15, true},
        {"CHF 15.-", 15, true},
        {"-15.-", -15, true},
        {"1.250,-", 1250, true},
        {"12,", std::nullopt, false},
        {"1.23.45", std::nullopt, false},
        {"2024", 2024, false},
        {"€12", 12, true},
        {"+4", 4, false},
        {"12,50 kr", 12.5, true},
        {"1\u00A0234,00 zł", 1234, true},
        // Thousands set apart by a space, a no-break space or a narrow one.
        {"1 464,81", 1464.81, true},
        {"1\u202F464,81", 1464.81, true},
        {"1\u2009234\u2009567,89", 1234567.89, true},
        // One stray mark after the cents is no part of the figure; without cents it spoils it.
        {"20.07.", 20.07, true},
        {"\u00A375.50:", 75.5, true},
        {"12,50 Dr.", std::nullopt, false},
        {"12.", std::nullopt, false},
        {"1.234.", std::nullopt, false},
        {"abc,", std::nullopt, false},
        {"", std::nullopt, false},
        {"()", std::nullopt, false},
        {"-", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto got = parse_amount(c.token);
        ASSERT_EQ(got.has_value(), c.amount.has_value()) << c.token;
        if (got) { EXPECT_DOUBLE_EQ(*got, *c.amount) << c.token; }
        EXPECT_EQ(looks_like_amount(c.token), c.looks) << c.token;
    }
    // The byte limit: 24 bytes are read, 25 are not.
    EXPECT_EQ(parse_amount("123456789012345678901,50"), 123456789012345678901.50);
    EXPECT_FALSE(parse_amount("1234567890123456789012,50"));
}

TEST(ExtractAmounts, LastAmountAndRendering) {
    EXPECT_EQ(last_amount("Total 12,00 EUR 14,28"), 14.28);
    EXPECT_EQ(last_amount("Total EUR"), std::nullopt);
    EXPECT_EQ(last_amount("Invoice 2024 of 3 items"), std::nullopt);
    // A figure whose thousands stand apart is read whole, never as a smaller figure after a word.
    EXPECT_EQ(last_amount("PRLV SEPA EDF -78,40 1 464,81"), 1464.81);
    EXPECT_EQ(last_amount("Virement salaire +2 512,30"), 2512.30);
    EXPECT_EQ(last_amount("Solde -1 234 567,89"), -1234567.89);
    EXPECT_EQ(last_amount("Card 1234 567,00"), 567.00);  // four digits are no group
    EXPECT_EQ(last_amount("Table 3 12,50"), 12.50);      // nor is a figure of two before the cents
    EXPECT_EQ(last_amount("Total 1 464.812,00"), 464812.00);
    EXPECT_EQ(format_amount(-850.0), "-850.00");
    EXPECT_EQ(format_amount(1234.5), "1234.50");
    EXPECT_EQ(format_amount(1234567.891), "1234567.89");
    EXPECT_EQ(format_amount(-0.001), "0.00");
    EXPECT_EQ(format_amount(std::nullopt), "");
    EXPECT_EQ(render_date({2024, 3, 5}), "2024-03-05");
}

TEST(ExtractDates, NumericAndTextDates) {
    struct Case {
        std::string token;
        std::optional<bool> day_first;  // none: the same answer either way
        std::optional<DateParts> date;
    };
    const Case cases[] = {
        {"03/04/2024", false, DateParts{2024, 3, 4}},
        {"03/04/2024", true, DateParts{2024, 4, 3}},
        {"03/25/2024", std::nullopt, DateParts{2024, 3, 25}},
        {"25.12.23", std::nullopt, DateParts{2023, 12, 25}},
        {"2024-03-25", std::nullopt, DateParts{2024, 3, 25}},
        {"25.12.023", std::nullopt, std::nullopt},
        {"5/12", false, DateParts{2019, 5, 12}},
        {"5/12", true, DateParts{2019, 12, 5}},
        {"31/12", std::nullopt, DateParts{2019, 12, 31}},
        {"05.03.", true, DateParts{2019, 3, 5}},
        {"12.03.2024,", true, DateParts{2024, 3, 12}},
        {"32.01.2024", std::nullopt, std::nullopt},
        {"1.2.3.4", std::nullopt, std::nullopt},
        {"1.2024", std::nullopt, std::nullopt},
        {"ab/12", std::nullopt, std::nullopt},
        // Far too many digits for any integer: no date, and no crash.
        {"123456789012345678901234567890.1.2024", std::nullopt, std::nullopt},
        {"1.123456789012345678901234567890", std::nullopt, std::nullopt},
        {"1.2.123456789012345678901234567890", std::nullopt, std::nullopt},
        {"2024-01-99999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        for (bool day_first : {false, true}) {
            if (c.day_first && *c.day_first != day_first) continue;
            EXPECT_EQ(parse_numeric_date(c.token, day_first, 2019), c.date) << c.token << " day first " << day_first;
        }
    }

    using Tokens = std::vector<std::string_view>;
    EXPECT_EQ(parse_text_date(Tokens{"March", "5,", "2024"}, 2019), std::pair(DateParts{2024, 3, 5}, size_t{3}));
    EXPECT_EQ(parse_text_date(Tokens{"5.", "Mär", "2024"}, 2019), std::pair(DateParts{2024, 3, 5}, size_t{3}));
    EXPECT_EQ(parse_text_date(Tokens{"March", "5,", "2024."}, 2019), std::pair(DateParts{2019, 3, 5}, size_t{2}));
    EXPECT_EQ(parse_text_date(Tokens{"12", "Dez"}, 2019), std::pair(DateParts{2019, 12, 12}, size_t{2}));
    EXPECT_EQ(parse_text_date(Tokens{"March", "32"}, 2019), std::nullopt);
    EXPECT_EQ(parse_text_date(Tokens{"March"}, 2019), std::nullopt);
    EXPECT_EQ(parse_text_date(Tokens{"Total", "12,00"}, 2019), std::nullopt);

    // Month names are whole words or their usual abbreviations, with or without a dot; a street
    // or a word that merely begins with a month's letters is none.
    const std::pair<std::string_view, std::optional<int>> months[] = {
        {"January", 1}, {"MÄRZ", 3}, {"sept", 9}, {"Sept.", 9}, {"Mar.", 3}, {"juillet", 7}, {"déc.", 12},
        {"Dezember,", 12}, {"marca", 3}, {"mei", 5}, {"Okt", 10}, {"août", 8}, {"diciembre", 12},
        {"ma", std::nullopt}, {"market", std::nullopt}, {"Marktstraße", std::nullopt}, {"Junkerstraße", std::nullopt},
        {"Decker", std::nullopt}, {"Mayfair", std::nullopt}, {"Augustinerstr.", std::nullopt}, {"Octavia", std::nullopt},
        {"Marseille", std::nullopt}, {"Mar..", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [token, month] : months) EXPECT_EQ(month_number(token), month) << token;
    EXPECT_EQ(parse_text_date(Tokens{"Marktstraße", "7"}, 2019), std::nullopt);
    EXPECT_EQ(parse_text_date(Tokens{"12", "Market", "Street"}, 2019), std::nullopt);
    EXPECT_EQ(parse_text_date(Tokens{"Mar.", "7"}, 2019), std::pair(DateParts{2019, 3, 7}, size_t{2}));
}

TEST(ExtractDates, PageConventions) {
    EXPECT_TRUE(dates_day_first(text_lines({"Buchung 31.01.2024 Miete"})));
    EXPECT_FALSE(dates_day_first(text_lines({"Paid 01/31/2024 rent", "Due 02/15/2024"})));
    EXPECT_TRUE(dates_day_first(text_lines({"01.02.2024", "03.04.2024", "05/06/2024"})));  // more dotted
    EXPECT_FALSE(dates_day_first(text_lines({"2024-01-31 ISO dates do not count"})));
    EXPECT_EQ(day_order_shown(text_lines({"04/03/2026", "12/03/2026"})), DayOrder::unknown);
    EXPECT_EQ(day_order_shown(text_lines({"04/03/2026", "13/03/2026"})), DayOrder::day_first);
    EXPECT_EQ(day_order_shown(text_lines({"03/04/2026", "03/13/2026"})), DayOrder::month_first);
    // Only what could be a date tells: a sort code, an account reference or a version is none.
    EXPECT_EQ(day_order_shown(text_lines({"Sort code 11-42-07", "01/04/2026 Rent"})), DayOrder::unknown);
    EXPECT_EQ(day_order_shown(text_lines({"Sort code 40-11-62", "01/04/2026 Rent"})), DayOrder::unknown);
    EXPECT_EQ(day_order_shown(text_lines({"Ref 01-23-4567", "Version 1.2.3", "01/04/2026 Rent"})), DayOrder::unknown);
    EXPECT_EQ(day_order_shown(text_lines({"Sort code 20-11-07"})), DayOrder::day_first);  // 20 November 2007 or nothing
    EXPECT_EQ(default_year(text_lines({"Invoice 1999-4", "Seite 12345 vom 31.01.2031"})), 2031);
    EXPECT_NE(default_year(text_lines({"Kto 20242025"})), 2024);  // a longer run of digits is no year
}

TEST(ExtractWords, RecordsFromTheHelper) {
    auto words = read_words(parse_json(R"([
        {"t": "Total", "x": 0.1, "y": 0.2, "w": 0.05, "h": 0.01, "c": 0.9},
        ["12,50", 0.3, 0.2, 0.04, 1],
        {"t": "zero", "x": 0.1, "y": 0.2, "w": 0, "h": 0.01},
        {"t": "   ", "x": 0.1, "y": 0.2, "w": 0.05, "h": 0.01},
        {"t": "noh", "x": 0.1, "y": 0.2, "w": 0.05},
        {"t": 5, "x": 0.1, "y": 0.2, "w": 0.05, "h": 0.01},
        ["short", 0.1, 0.2, 0.05],
        ["text", "0.1", 0.2, 0.05, 0.01],
        "word",
        {"t": " kept ", "x": 1, "y": 2, "w": 3, "h": 4}
    ])").value());
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].t, "Total");
    EXPECT_EQ(words[1].t, "12,50");
    EXPECT_DOUBLE_EQ(words[1].h, 1.0);
    EXPECT_EQ(words[2].t, " kept ");
    EXPECT_EQ(words[0].turn, 0);
    // A recognised word of a sideways block carries its turn; a turn that is none is not read.
    auto turned = read_words(parse_json(R"([
        {"t": "Ref", "x": 0.9, "y": 0.3, "w": 0.01, "h": 0.03, "turn": 3},
        {"t": "odd", "x": 0.9, "y": 0.3, "w": 0.01, "h": 0.03, "turn": 7},
        {"t": "text", "x": 0.9, "y": 0.3, "w": 0.01, "h": 0.03, "turn": "1"}
    ])").value());
    ASSERT_EQ(turned.size(), 3u);
    EXPECT_EQ(turned[0].turn, 3);
    EXPECT_EQ(turned[1].turn, 0);
    EXPECT_EQ(turned[2].turn, 0);
    EXPECT_TRUE(read_words(parse_json(R"({"t":"a","x":0,"y":0,"w":1,"h":1})").value()).empty());
    EXPECT_TRUE(read_words(Json()).empty());
}

TEST(ExtractWords, PdfWordsAnswerReadInOnePass) {
    // Compact array words and object words side by side, with every kind of element the reader
    // must step over: containers where scalars belong, members given twice, pages that are no objects.
    auto reply = read_pdf_words_reply(R"({"pageCount":3,"pages":[
        {"index":0,"width":612,"height":792,"words":[
            ["Total",0.1,0.2,0.05,0.01],
            {"t":"Sum","x":0.3,"y":0.2,"w":0.04,"h":0.01,"c":[1,{"t":"no"}]},
            ["nested",[0.1],0.2,0.05,0.01],
            ["six",0.1,0.2,0.05,0.01,7],
            {"t":"twice","t":"again","x":0,"y":0,"w":1,"h":1},
            {"t":"obj","x":{"v":1},"y":0,"w":1,"h":1},
            ["q\"uo\\te \u00e9",0,0,1,1],
            ["zero",0,0,0,1], ["   ",0,0,1,1], 5, "word", null,
            ["last",-0.5,1e-3,2,3]]},
        7,
        {"index":-2,"width":-3,"height":"9","extra":{"words":[["hidden",0,0,1,1]]},"words":{"t":"x"}},
        {"index":4294967296,"width":[5],"height":0.5,"words":[["a",0,0,1,1]],"words":[["b",0,0,1,1]]}],
        "title":{"pages":[]}})");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->page_count, 3);
    ASSERT_EQ(reply->pages.size(), 4u);
    std::vector<std::string> first;
    for (const auto& w : reply->pages[0].words) first.push_back(w.t);
    EXPECT_EQ(first, (std::vector<std::string>{"Total", "Sum", "q\"uo\\te \xC3\xA9", "last"}));
    const Word& last = reply->pages[0].words.back();
    EXPECT_DOUBLE_EQ(last.x, -0.5);
    EXPECT_DOUBLE_EQ(last.y, 0.001);
    EXPECT_DOUBLE_EQ(last.h, 3);
    EXPECT_TRUE(reply->pages[1].words.empty());
    EXPECT_EQ(reply->pages[2].index, 0u);
    EXPECT_TRUE(reply->pages[2].words.empty());
    EXPECT_EQ(reply->pages[3].index, UINT32_MAX);
    ASSERT_EQ(reply->pages[3].words.size(), 1u);  // the later member stands, as in a parsed object
    EXPECT_EQ(reply->pages[3].words[0].t, "b");
    // Each page's size beside it, 1 where it is missing or not a number above 0.
    ASSERT_EQ(reply->sizes.size(), 4u);
    const std::pair<double, double> sizes[] = {{612, 792}, {1, 1}, {1, 1}, {1, 0.5}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::pair(reply->sizes[i].width, reply->sizes[i].height), sizes[i]) << i;

    struct Case {
        std::string line;
        std::int64_t page_count;
        size_t pages;
    };
    const Case cases[] = {
        {R"({"pages":[{"words":[]}]})", 0, 1},
        {R"({"pageCount":2.5,"pages":[]})", 0, 0},
        {R"({"pageCount":-1,"pages":{}})", 0, 0},
        {R"({"pageCount":"4","pages":[{}],"pages":[]})", 0, 0},
        {R"({"pageCount":[1],"pageCount":9,"pages":"[{}]"})", 9, 0},
        {R"({"pageCount":18446744073709551615})", INT64_MAX, 0},
        {R"({"error":null,"pageCount":1,"pages":[[],{}]})", 1, 2},
    };
    for (const auto& c : cases) {
        auto got = read_pdf_words_reply(c.line);
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(got->page_count, c.page_count) << c.line;
        EXPECT_EQ(got->pages.size(), c.pages) << c.line;
    }

    auto refused = read_pdf_words_reply(R"({"error":"that file is locked","kind":"locked"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "that file is locked");
    EXPECT_TRUE(refused.error().is(ErrorKind::locked));
    EXPECT_FALSE(read_pdf_words_reply(R"({"pageCount":1,"pages":[{"words":[["cut)"));
    EXPECT_FALSE(read_pdf_words_reply(R"({"pageCount":1} trailing)"));
}

TEST(ExtractWords, PdfWordsReadAsTheyArriveAsWhenReadWhole) {
    // The helper's own form is read piece by piece; any other output whole at the end. Cut
    // anywhere, every output gives what reading the whole answer line gives, failures included.
    const std::string form = R"({"pageCount":4,"pages":[{"index":0,"width":612,"height":792.5,"words":[)"
                             R"(["Total",0.1,0.2,0.05,0.01],["q\"uo\\te\/\b\f\n\r\t \u00e9\u20AC\ud83d\ude00",0,0,1,1],)"
                             "[\"caf\xC3\xA9 \xF0\x9F\x98\x80\",-0.5,1e-3,2E+1,3.25e-2],"
                             R"(["zero",0,0,0,1],["   ",0,0,1,1],["neg",-0,0,1,1],["\u0000x",0,0,1,1]]},)"
                             R"({"index":2,"width":0,"height":-3,"words":[]},{"index":4294967296,"width":1,"height":1,"words":[["a",0,0,1,1]]}]})";
    // Words not upright carry their turn, 0 to 3, after the box.
    const std::string turned = R"({"pageCount":1,"pages":[{"index":0,"width":612,"height":792,"words":[)"
                               R"(["up",0.1,0.2,0.01,0.05,3],["flat",0.1,0.2,0.05,0.01],["zero",0,0,1,1,0]]}]})";
    auto one_word = [](const std::string& word) {
        return R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[)" + word + "]}]}";
    };
    const std::string texts[] = {
        turned,
        one_word(R"(["big",0,0,1,1,4])"),
        one_word(R"(["neg",0,0,1,1,-1])"),
        one_word(R"(["real",0,0,1,1,1.0])"),
        one_word(R"(["seven",0,0,1,1,2,3])"),
        one_word(R"(["lead",0,0,1,1,01])"),
        form + "\n",
        form,
        form + "\r\n  \n",
        R"({"pageCount":0,"pages":[]})"
        "\n",
        R"({"error":"that file is locked","kind":"locked"})"
        "\n",
        "progress\n" + form + "\n",
        form + "\n" + R"({"pageCount":1,"pages":[]})" + "\n",
        form + " trailing\n",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["cut)",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["a",0,0,1,1)",
        R"({ "pageCount":1,"pages":[{"words":[["a",0,0,1,1]],"index":3}]})",
        R"({"pageCount":1.0,"pages":[]})",
        R"({"pageCount":01,"pages":[]})",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["a",.5,0,1,1]]}]})",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["a",1e999,0,1,1]]}]})",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["\ud83d",0,0,1,1]]}]})",
        R"({"pageCount":1,"pages":[{"index":0,"width":1,"height":1,"words":[["\x",0,0,1,1]]}]})",
        "{\"pageCount\":1,\"pages\":[{\"index\":0,\"width\":1,\"height\":1,\"words\":[[\"bad \xC3(\",0,0,1,1]]}]}",
        "{\"pageCount\":1,\"pages\":[{\"index\":0,\"width\":1,\"height\":1,\"words\":[[\"tab\there\",0,0,1,1]]}]}",
        R"({"pageCount":99999999999999999999,"pages":[]})",
        "",
    };
    auto same = [](const Result<PdfWordsReply>& got, const Result<PdfWordsReply>& want) {
        ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error().message : got.error().message);
        if (!want) {
            EXPECT_EQ(got.error().message, want.error().message);
            EXPECT_EQ(got.error().kind, want.error().kind);
            return;
        }
        EXPECT_EQ(got->page_count, want->page_count);
        ASSERT_EQ(got->pages.size(), want->pages.size());
        ASSERT_EQ(got->sizes.size(), want->sizes.size());
        for (size_t p = 0; p < want->pages.size(); ++p) {
            EXPECT_EQ(got->pages[p].index, want->pages[p].index);
            EXPECT_EQ(got->sizes[p].width, want->sizes[p].width);
            EXPECT_EQ(got->sizes[p].height, want->sizes[p].height);
            ASSERT_EQ(got->pages[p].words.size(), want->pages[p].words.size()) << "page " << p;
            for (size_t w = 0; w < want->pages[p].words.size(); ++w) {
                const Word &a = got->pages[p].words[w], &b = want->pages[p].words[w];
                EXPECT_EQ(a.t, b.t);
                // bit for bit: the same double, and no negative zero where the whole reader has none
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a.x), std::bit_cast<std::uint64_t>(b.x)) << b.t;
                for (auto [u, v] : {std::pair(a.y, b.y), std::pair(a.w, b.w), std::pair(a.h, b.h)}) EXPECT_EQ(u, v) << b.t;
                EXPECT_EQ(a.turn, b.turn) << b.t;
            }
        }
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto whole = [&]() -> Result<PdfWordsReply> {
            auto line = helper_answer_line(text, "stopped");
            if (!line) return std::unexpected(line.error());
            return read_pdf_words_reply(*line);
        }();
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            PdfWordsReader reader;
            reader.feed(std::string_view(text).substr(0, cut));
            reader.feed(std::string_view(text).substr(cut));
            same(reader.finish("stopped"), whole);
        }
        PdfWordsReader bytes;
        for (char c : text) bytes.feed(std::string_view(&c, 1));
        same(bytes.finish("stopped"), whole);
    }
    // The form read as it comes keeps what the whole reader keeps.
    PdfWordsReader reader;
    reader.feed(form);
    auto reply = reader.finish("");
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(reply->pages.size(), 3u);
    std::vector<std::string> kept;
    for (const auto& w : reply->pages[0].words) kept.push_back(w.t);
    EXPECT_EQ(kept, (std::vector<std::string>{"Total", "q\"uo\\te/\b\f\n\r\t \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                              "caf\xC3\xA9 \xF0\x9F\x98\x80", "neg", std::string("\0x", 2)}));
    EXPECT_EQ(reply->pages[0].words[2].w, 20);
    EXPECT_EQ(reply->sizes[1].width, 1);
    EXPECT_EQ(reply->pages[2].index, UINT32_MAX);
    PdfWordsReader with_turns;
    with_turns.feed(turned);
    auto turns = with_turns.finish("");
    ASSERT_TRUE(turns) << turns.error().message;
    std::vector<std::pair<std::string, int>> read;
    for (const auto& w : turns->pages[0].words) read.emplace_back(w.t, w.turn);
    EXPECT_EQ(read, (std::vector<std::pair<std::string, int>>{{"up", 3}, {"flat", 0}, {"zero", 0}}));
    for (const char* dropped : {R"(["big",0,0,1,1,4])", R"(["seven",0,0,1,1,2,3])"}) {
        auto whole = read_pdf_words_reply(one_word(dropped));
        ASSERT_TRUE(whole) << dropped;
        EXPECT_TRUE(whole->pages[0].words.empty()) << dropped;
    }
}

TEST(ExtractWords, LinesByCentre) {
    auto word = [](std::string t, double x, double centre) { return Word{std::move(t), x, centre - 0.005, 0.02, 0.01}; };
    // 0.100, 0.104 and 0.106 join (each within half a height of the running mean); 0.110 does not.
    auto lines = group_into_lines({word("c", 0.5, 0.106), word("a", 0.1, 0.100), word("d", 0.1, 0.110), word("b", 0.3, 0.104)});
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[0][0].t + lines[0][1].t + lines[0][2].t, "abc");
    EXPECT_EQ(lines[1][0].t, "d");
    // Exactly half a height away starts a new line (0.25 and 0.5 are exact in binary).
    auto exact = group_into_lines({Word{"a", 0, 0.5, 0.1, 0.5}, Word{"b", 0, 0.75, 0.1, 0.5}});
    EXPECT_EQ(exact.size(), 2u);
}

TEST(ExtractWords, TurnedWordsReadAlongTheirOwnLines) {
    // A word's box turned with the page: what ran downwards (1), upside down (2) or upwards (3)
    // runs left to right, and its turn is counted from the new frame.
    const Word w{"w", 0.1, 0.2, 0.3, 0.05, 1};
    struct Case {
        int quarters;
        double x, y, width, height;
        int turn;
    };
    for (auto c : {Case{0, 0.1, 0.2, 0.3, 0.05, 1}, Case{1, 0.2, 0.6, 0.05, 0.3, 0}, Case{2, 0.6, 0.75, 0.3, 0.05, 3},
                   Case{3, 0.75, 0.1, 0.05, 0.3, 2}, Case{5, 0.2, 0.6, 0.05, 0.3, 0}}) {
        std::vector<Word> words{w};
        turn_words(words, c.quarters);
        EXPECT_NEAR(words[0].x, c.x, 1e-12) << c.quarters;
        EXPECT_NEAR(words[0].y, c.y, 1e-12) << c.quarters;
        EXPECT_NEAR(words[0].w, c.width, 1e-12) << c.quarters;
        EXPECT_NEAR(words[0].h, c.height, 1e-12) << c.quarters;
        EXPECT_EQ(words[0].turn, c.turn) << c.quarters;
        turn_words(words, 4 - c.quarters);  // and back
        EXPECT_NEAR(words[0].x, w.x, 1e-12) << c.quarters;
        EXPECT_NEAR(words[0].y, w.y, 1e-12) << c.quarters;
        EXPECT_EQ(words[0].turn, w.turn) << c.quarters;
    }

    // Two upright lines, and beside them a line up the margin whose words, tall and thin, lie at
    // the heights of both: they make a line of their own, after the page's, read upwards.
    std::vector<Word> page{Word{"Miete", 0.2, 0.50, 0.05, 0.01}, Word{"-850,00", 0.6, 0.50, 0.07, 0.01},
                           Word{"Form", 0.03, 0.505, 0.01, 0.04, 3}, Word{"NB-2291", 0.03, 0.44, 0.01, 0.06, 3},
                           Word{"Gehalt", 0.2, 0.52, 0.06, 0.01}, Word{"2.400,00", 0.6, 0.52, 0.08, 0.01}};
    auto texts = [](const std::vector<Line>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            std::string text;
            for (const auto& word : line) text += (text.empty() ? "" : " ") + word.t;
            out.push_back(text);
        }
        return out;
    };
    auto lines = group_into_lines(page);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"Miete -850,00", "Gehalt 2.400,00", "Form NB-2291"}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2][0].turn, 3);
    EXPECT_NEAR(lines[2][0].y, 0.03, 1e-12);  // placed in its own frame
    // The same page upside down: each direction is still read along its own lines, by turn.
    turn_words(page, 2);
    EXPECT_EQ(texts(group_into_lines(page)), (std::vector<std::string>{"Form NB-2291", "Miete -850,00", "Gehalt 2.400,00"}));
}

TEST(ExtractTable, SeparatorsFromAlignedGaps) {
    // Every line has a gap centred at 0.2; lines of kind X one at 0.425, lines of kind Y one at
    // 0.575. A gap needs the support of half the candidate lines, and at least two.
    auto page = [](int x_lines, int y_lines) {
        std::vector<Line> out;
        double y = 0.1;
        for (int i = 0; i < x_lines + y_lines; ++i, y += 0.02) {
            bool x = i < x_lines;
            out.push_back({Word{"a", 0.05, y, 0.1, 0.01}, Word{"b", 0.25, y, x ? 0.1 : 0.3, 0.01},
                           Word{"c", x ? 0.5 : 0.6, y, 0.1, 0.01}});
        }
        return out;
    };
    struct Support {
        int x, y;
        size_t separators;
    };
    for (auto c : {Support{3, 2, 2}, Support{2, 2, 3}, Support{1, 2, 2}, Support{3, 3, 3}, Support{4, 3, 2}, Support{1, 1, 1}})
        EXPECT_EQ(find_separators(page(c.x, c.y), 0.006).size(), c.separators) << c.x << " X and " << c.y << " Y lines";
    auto one_line = std::vector<Line>{cells_line({{0.1, "Title"}, {0.5, "Report"}}, 0.1), text_line("just some text", 0.2)};
    EXPECT_TRUE(find_separators(one_line, 0.006).empty());
    auto plain = text_lines({"one two three", "four five six", "seven eight"});
    EXPECT_TRUE(find_separators(plain, character_width(plain)).empty());
    auto rows = rows_of_page(plain);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Row{"one two three"});

    // Gap centres 0.30 and 0.315 merge (closer than 3 × 0.006); 0.30 and 0.32 do not.
    auto gap_lines = [](double second_centre) {
        std::vector<Line> out;
        for (int i = 0; i < 2; ++i) {
            out.push_back({Word{"a", 0.10, 0.1 + 0.02 * i, 0.19, 0.01}, Word{"b", 0.31, 0.1 + 0.02 * i, 0.1, 0.01}});
            double start = second_centre - 0.01;
            out.push_back({Word{"a", 0.10, 0.2 + 0.02 * i, start - 0.10, 0.01}, Word{"b", start + 0.02, 0.2 + 0.02 * i, 0.1, 0.01}});
        }
        return out;
    };
    auto merged = find_separators(gap_lines(0.315), 0.006);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(merged[0], 0.3075, 1e-12);
    EXPECT_EQ(find_separators(gap_lines(0.32), 0.006).size(), 2u);
}

TEST(ExtractTable, CellsAndPages) {
    std::vector<Line> page;
    for (int i = 0; i < 3; ++i)
        page.push_back(cells_line({{0.1, "Item " + std::to_string(i)}, {0.5, std::to_string(i) + ",00"}}, 0.1 + 0.02 * i));
    // A word whose centre lies exactly on the separator belongs to the left column. (Half-widths
    // of 2^-10 keep the arithmetic exact.)
    auto separators = find_separators(page, character_width(page));
    ASSERT_EQ(separators.size(), 1u);
    double s = separators[0], d = 1.0 / 1024;
    page.push_back({Word{"on", s - d, 0.3, 2 * d, 0.01}, Word{"right", s + d + 0.005, 0.3, 0.03, 0.01}});
    auto rows = rows_of_page(page);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], (Row{"on", "right"}));
    EXPECT_EQ(rows[1], (Row{"Item 1", "1,00"}));

    // Pages are judged alone; a page with fewer columns is padded at the end.
    std::vector<Line> three;
    for (int i = 0; i < 3; ++i)
        three.push_back(cells_line({{0.1, "a"}, {0.4, "b"}, {0.7, "c"}}, 0.1 + 0.02 * i));
    std::vector<Line> two;
    for (int i = 0; i < 2; ++i) two.push_back(cells_line({{0.1, "x"}, {0.6, "y"}}, 0.1 + 0.02 * i));
    auto table = table_from_pages({PageWords{flatten(three), 0}, PageWords{flatten(two), 1}});
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns, 3u);
    EXPECT_EQ(table->rows.size(), 5u);
    EXPECT_EQ(table->rows[4], (Row{"x", "y", ""}));

    // One wide-spaced line on each page: never enough candidates, so one column.
    std::vector<PageWords> singles;
    for (std::uint32_t p = 0; p < 3; ++p)
        singles.push_back(PageWords{flatten({cells_line({{0.1, "A"}, {0.3, "B"}, {0.5, "C"}, {0.7, "D"}}, 0.1)}), p});
    auto narrow = table_from_pages(singles);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->columns, 1u);
    EXPECT_EQ(narrow->rows.size(), 3u);
    EXPECT_EQ(narrow->rows[0][0], "A B C D");

    auto empty = table_from_pages({PageWords{}, PageWords{{}, 1}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "no text was found on those pages");
}

TEST(ExtractFields, ReceiptLines) {
    struct Case {
        std::vector<std::string> lines;
        Row expected;  // Vendor, Date, Total, Tax, Currency, Number (File is "r.pdf")
    };
    const Case cases[] = {
        {{"Subtotal 10,00", "MwSt 19% 1,90", "Total 11,90 EUR"}, {"Subtotal 10,00", "", "11.90", "1.90", "EUR", ""}},
        {{"ACME GmbH", "Gesamt 50,00", "Summe 48,00"}, {"ACME GmbH", "", "48.00", "", "", ""}},
        {{"12 34", "Internet total 29,99", "Gesamt ohne MwSt 5,00", "Total net 7,00"}, {"Internet total 29,99", "", "29.99", "5.00", "", ""}},
        // Change given back is never the total: without a total line, the largest other amount.
        {{"2 x 3,50", "Change -12,00"}, {"Change -12,00", "", "3.50", "", "", ""}},
        // The value of the total line came out on the next line: no total rather than a wrong one.
        {{"Subtotal 20,50", "Total EUR", "Tax 1,34"}, {"Subtotal 20,50", "", "", "1.34", "EUR", ""}},
        {{"Taxi 12,00"}, {"", "", "12.00", "12.00", "", ""}},
        {{"taxable 5,00"}, {"taxable 5,00", "", "5.00", "", "", ""}},
        {{"Invoice #2024"}, {"", "", "", "", "", "2024"}},
        {{"Invoice 2024"}, {"", "", "", "", "", ""}},
        {{"Rechnung Nr.: RE-2024-0815"}, {"", "", "", "", "", "RE-2024-0815"}},
        {{"Invoice date: 12.03.2024"}, {"", "2024-03-12", "", "", "", ""}},
        {{"Datum 12.03.2024"}, {"", "2024-03-12", "", "", "", ""}},
        {{"Date 5/3"}, {"Date 5/3", "", "", "", "", ""}},
        {{"Paid on March 5, 2024"}, {"Paid on March 5, 2024", "2024-03-05", "", "", "", ""}},
        {{"Telefon Shop 0123", "www.shop.example", "IBAN DE00 Shop", "A line of exactly forty-nine characters, or more!",
          "1", "2", "Seventh Shop"},
         {"", "", "", "", "", ""}},
        {{"Shop $ 3,00 EUR"}, {"Shop $ 3,00 EUR", "", "3.00", "", "USD", ""}},
    };
    for (const auto& c : cases) {
        Row expected = c.expected;
        expected.insert(expected.begin(), "r.pdf");
        EXPECT_EQ(fields_row(text_lines(c.lines), "r.pdf"), expected) << c.lines.front();
    }
    EXPECT_EQ(fields_note({{"a", "", "", "11.90", "", "", ""}, {"b", "", "", "", "", "", ""}, {"c", "", "", "-1.40", "", "", ""}}),
              "3 documents, totals add up to 10.50");
    EXPECT_EQ(fields_note({{"a", "", "", "4.00", "", "", ""}}), "1 document, totals add up to 4.00");
}

TEST(ExtractFields, TotalsAreNeverTheMoneyHandedOver) {
    struct Case {
        std::vector<std::string> lines;
        std::string total;
        bool guessed;
    };
    const Case cases[] = {
        {{"Baeckerei Korn", "Brot 3,20", "SUMME 16,65", "Gegeben BAR 20,00", "Rückgeld 3,35"}, "16.65", false},
        {{"TOTAL 16.65", "TOTAL TENDERED 20.00", "CHANGE 3.35"}, "16.65", false},
        {{"Cash 20.00", "Tendered 50.00"}, "", false},
        {{"Gegeben BAR 20,00", "Rückgeld 3,35"}, "", false},
        {{"Brot 3,20", "Kuchen 13,45", "Gegeben BAR 20,00", "Rückgeld 3,35"}, "13.45", true},
        {{"Coffee 4.50", "Cash 10.00", "Change 5.50"}, "4.50", true},
        {{"Espresso 2,40", "Espèces 5,00", "Rendu monnaie 2,60"}, "2.40", true},
        {{"Barcelona Tapas", "Menu 14,50", "Efectivo 20,00", "Cambio 5,50"}, "14.50", true},
    };
    for (const auto& c : cases) {
        TotalDoubt doubt = TotalDoubt::contradicted;
        Row row = fields_row(text_lines(c.lines), "r.pdf", &doubt);
        EXPECT_EQ(row[3], c.total) << c.lines.back();
        EXPECT_EQ(doubt, c.guessed ? TotalDoubt::no_total_line : TotalDoubt::none) << c.lines.back();
    }
    EXPECT_EQ(fields_note({{"a", "", "", "13.45", "", "", ""}, {"b", "", "", "16.65", "", "", ""}},
                          {TotalDoubt::no_total_line, TotalDoubt::none}),
              "2 documents, totals add up to 30.10; 1 total is a guess: no total line was read");
    EXPECT_EQ(fields_note({{"a", "", "", "1.00", "", "", ""}, {"b", "", "", "2.00", "", "", ""}},
                          {TotalDoubt::no_total_line, TotalDoubt::no_total_line}),
              "2 documents, totals add up to 3.00; 2 totals are guesses: no total line was read");
}

TEST(ExtractFields, TheDocumentsDateNotTheStreets) {
    // Streets whose names begin with a month's letters, or hold a date, above the receipt's own date.
    struct Case {
        std::vector<std::string> lines;
        std::string date;
    };
    const Case cases[] = {
        {{"Baeckerei Korn", "Marktstraße 7", "10115 Berlin", "Datum: 14.02.2026", "SUMME 16,65"}, "2026-02-14"},
        {{"Eisen Huber", "Junkerstraße 3", "Datum: 14.02.2026"}, "2026-02-14"},
        {{"Kiosk", "Decker Str. 12", "Datum 14.02.2026 10:41"}, "2026-02-14"},
        {{"Corner Shop", "12 Market Street", "Date: 02/14/2026"}, "2026-02-14"},
        {{"Corner Shop", "5 March Road", "Receipt 0815", "02/14/2026 10:41"}, "2026-02-14"},
        {{"Café du Coin", "Rue du 8 Mai 1945", "Date : 14/02/2026"}, "2026-02-14"},
        {{"Café du Coin", "7 rue de Mars", "Le 14/02/2026"}, "2026-02-14"},
        // The date a payment is due is not the document's, named or not.
        {{"ACME Ltd", "Due date: 31/03/2026", "Invoice date: 14/02/2026"}, "2026-02-14"},
        {{"ACME Ltd", "Rechnungsdatum: 14.02.2026", "Fällig am 01.03.2026"}, "2026-02-14"},
        // Without a numeric date a month name still gives one.
        {{"Paid on March 5, 2026"}, "2026-03-05"},
    };
    for (const auto& c : cases) EXPECT_EQ(fields_row(text_lines(c.lines), "r.pdf")[2], c.date) << c.lines[1];
}

TEST(ExtractFields, OneLineOfManyWordsIsReadInTime) {
    // A page of one line of words drawn over one another: each word looked for a date with the
    // rest of the line copied took minutes for 200,000 of them.
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "word 7 ";
    text += "5 March 2024 Total 12.50";
    test::WorkClock work;
    Row row = fields_row({text_line(text)}, "r.pdf");
    EXPECT_LT(work.elapsed().count(), 10 * kInstrumentedSlowdown);
    EXPECT_EQ(row[2], "2024-03-05");
    EXPECT_EQ(row[3], "12.50");
}

TEST(ExtractStatement, BookingLines) {
    std::vector<StatementEntry> entries;
    read_statement_page(text_lines({
                            "Datum Buchungstext Betrag Saldo",
                            "01.03.2024 Anfangssaldo 1.000,00",
                            "01.03.2024 Miete -850,00 1.234,56",
                            "Ref 4711 Muster GmbH",
                            "02.03.2024 Kartenzahlung 45,90 0,00 1.188,66",
                            "02.03.2024 Gutschrift 0,00 100,00 1.288,66",
                            "03.03.2024 Umbuchung 10,00 5,00 1.000,00",
                            "04.03.2024 Shop 12,50 EUR",
                            "05.03.2024 Card 1234 5678 12,50",
                            "06.03.2024 A 1,00 2,00 3,00 4,00",
                            "07.03.2024 Hinweis",
                            "one two three four five six seven eight nine ten eleven twelve thirteen",
                            "05.03. Vorgemerkt 1,00",
                            "Seite 2 von 3",
                            "not appended",
                            "Saldo 1.234,56",
                        }),
                        entries);
    struct Expect {
        std::string date, description;
        std::string amount, balance;
    };
    const Expect expected[] = {
        {"2024-03-01", "Anfangssaldo", "", "1000.00"},
        {"2024-03-01", "Miete Ref 4711 Muster GmbH", "-850.00", "1234.56"},
        {"2024-03-02", "Kartenzahlung", "-45.90", "1188.66"},
        {"2024-03-02", "Gutschrift", "100.00", "1288.66"},
        {"2024-03-03", "Umbuchung", "-5.00", "1000.00"},
        {"2024-03-04", "Shop", "12.50", ""},
        {"2024-03-05", "Card 1234 5678", "12.50", ""},
        {"2024-03-06", "A 1,00", "1.00", "4.00"},
        {"2024-03-07", "Hinweis", "", ""},
        {"2024-03-05", "Vorgemerkt", "1.00", ""},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        auto row = statement_row(entries[i]);
        EXPECT_EQ(row, (Row{expected[i].date, expected[i].description, expected[i].amount, expected[i].balance})) << i;
    }
    EXPECT_EQ(statement_note(entries), "10 transactions, movements sum to -773.90; 1 without amount or balance (row 9)");

    EXPECT_EQ(lowercase_tokens("(Datum) — BETRAG: «Saldo»"), (std::vector<std::string>{"datum", "betrag", "saldo"}));
    std::vector<StatementEntry> none;
    read_statement_page(text_lines({"Miete -850,00 1.234,56", "Saldo 1.000,00"}), none);
    EXPECT_TRUE(none.empty());
}

TEST(ExtractStatement, DatedLinesWithoutAmountsInAStatementOnly) {
    // A balance the reader could not make out ("2;,953:.55") leaves its booking without amounts:
    // it stays, in its place. A manual's numbered sections read as dates too, but a document
    // without a single movement has no bookings.
    auto document = [](const std::vector<std::string>& lines) {
        return std::vector<PageWords>{PageWords{flatten(text_lines(lines)), 0}};
    };
    const auto statement = document({"Datum Buchungstext Betrag Saldo", "01.03.2024 Miete -850,00 1.234,56",
                                     "02.03.2024 Stadtwerke -45,00 2;,953:.55", "Abschlag Maerz",
                                     "03.03.2024 Gehalt 2.400,00 3.589,56"});
    const auto manual = document({"4.1 Windows Support", "Install the package first.", "4.2 Linux", "12.3 Known limits"});
    const auto balances = document({"01.03.2024 Anfangssaldo 1.000,00", "31.03.2024 Hinweis"});
    struct Case {
        const char* name;
        std::vector<std::vector<PageWords>> documents;
        std::vector<Row> rows;
        std::string note;
    };
    const Row misread{"2024-03-02", "Stadtwerke -45,00 2;,953:.55 Abschlag Maerz", "", ""};
    const Row rent{"2024-03-01", "Miete", "-850.00", "1234.56"}, pay{"2024-03-03", "Gehalt", "2400.00", "3589.56"};
    const Case cases[] = {
        {"statement", {statement}, {rent, misread, pay}, "3 transactions, movements sum to 1550.00; 1 without amount or balance (row 2)"},
        {"manual", {manual}, {}, "0 transactions, movements sum to 0.00"},
        {"manual after a statement", {statement, manual}, {rent, misread, pay}, ""},
        {"balances only", {balances}, {{"2024-03-01", "Anfangssaldo", "", "1000.00"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatementEntry> entries;
        for (const auto& pages : c.documents) read_statement_document(pages, entries);
        std::vector<Row> rows;
        for (const auto& e : entries) rows.push_back(statement_row(e));
        EXPECT_EQ(rows, c.rows);
        if (!c.note.empty()) { EXPECT_EQ(statement_note(entries), c.note); }
    }
}

TEST(ExtractStatement, MarginLinesStartNoBooking) {
    // A dated note running down the right margin, at the heights of two bookings: it neither ends
    // their lines nor becomes a booking of its own.
    auto words = flatten(text_lines({"Datum Text Betrag Saldo", "02.11.2026 Baeckerei Sonnenweg -7,40 512,60",
                                     "04.11.2026 Erstattung Porto 3,15 515,75"}));
    double y = 0.06;
    for (std::string piece : {"30.11.2026", "Korrektur", "99,99", "siehe", "Anlage"}) {
        double length = 0.006 * static_cast<double>(text::char_count(piece));
        words.push_back(Word{piece, 0.93, y, 0.01, length, 1});
        y += length + 0.006;
    }
    std::vector<StatementEntry> entries;
    read_statement_document({PageWords{words, 0}}, entries);
    std::vector<Row> rows;
    for (const auto& e : entries) rows.push_back(statement_row(e));
    EXPECT_EQ(rows, (std::vector<Row>{{"2026-11-02", "Baeckerei Sonnenweg", "-7.40", "512.60"},
                                      {"2026-11-04", "Erstattung Porto", "3.15", "515.75"}}));
}

TEST(ExtractStatement, AmountsCheckedAgainstBalances) {
    auto document = [](const std::vector<std::string>& lines) {
        return std::vector<PageWords>{PageWords{flatten(text_lines(lines)), 0}};
    };
    struct Case {
        const char* name;
        std::vector<std::vector<PageWords>> documents;
        std::vector<bool> disagrees;
        std::string note;
    };
    const Case cases[] = {
        {"agreeing, oldest first",
         {document({"01.10.2026 Opening balance 2.764,30", "03.10.2026 Bakery -6,85 2.757,45", "04.10.2026 Salary 1.850,00 4.607,45",
                    "05.10.2026 Bus 0,10 4.607,55", "06.10.2026 Bus 0,20 4.607,75"})},
         {false, false, false, false, false},
         "5 transactions, movements sum to 1843.45"},
        // The balance falls by the amount: that proves the minus the reading lost.
        {"minus signs lost, proven by the balances",
         {document({"01.10.2026 Opening balance 2.764,30", "03.10.2026 Bakery 6,85 2.757,45", "04.10.2026 Salary 1.850,00 4.607,45",
                    "05.10.2026 Pharmacy 12,40 4.595,05"})},
         {false, false, false, false},
         "4 transactions, movements sum to 1830.75"},
        {"one misread digit",
         {document({"03.10.2026 Bakery -6,85 2.757,45", "04.10.2026 Salary 1.350,00 4.607,45"})},
         {false, true},
         "2 transactions, movements sum to 1343.15; 1 amount disagrees with its balance"},
        {"newest first",
         {document({"05.10.2026 Pharmacy -12,40 4.595,05", "04.10.2026 Salary 1.850,00 4.607,45", "03.10.2026 Bakery -6,85 2.757,45",
                    "02.10.2026 Kiosk -3,00 2.764,30"})},
         {false, false, false, false},
         "4 transactions, movements sum to 1827.75"},
        {"neighbours without a balance are not judged",
         {document({"03.10.2026 Bakery -6,85 2.757,45", "04.10.2026 Card fee -1,00", "05.10.2026 Salary 1.850,00 4.606,45",
                    "06.10.2026 Note"})},
         {false, false, false, false},
         "4 transactions, movements sum to 1842.15; 1 without amount or balance (row 4)"},
        {"each document its own account",
         {document({"03.10.2026 Bakery -6,85 2.757,45"}), document({"03.10.2026 Rent -975,00 310,00", "07.10.2026 Gas -30,00 280,00"})},
         {false, false, false},
         "3 transactions, movements sum to -1011.85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatementEntry> entries;
        for (const auto& pages : c.documents) read_statement_document(pages, entries);
        std::vector<bool> disagrees;
        for (const auto& e : entries) disagrees.push_back(e.disagrees);
        EXPECT_EQ(disagrees, c.disagrees);
        EXPECT_EQ(statement_note(entries), c.note);
    }
}

TEST(ExtractCsv, CellsAsWritten) {
    struct Case {
        std::vector<std::string> cells;
        std::string line;
    };
    const Case cases[] = {
        {{"a", "", "b c"}, "a,,b c"},
        {{"a;b", "12,50"}, R"("a;b","12,50")"},
        {{"say \"hi\""}, R"("say ""hi""")"},
        {{"two\nlines", "cr\ralone"}, "\"two\nlines\",\"cr\ralone\""},
        {{"-850.00", "+4", "-12,50", "2024-03-01"}, "-850.00,+4,\"-12,50\",2024-03-01"},
        {{"=SUM(A1:A2)", "+cmd|' /C calc'!A0", "-2+3", "@SUM(1)", "\tx", "\r=1"},
         "'=SUM(A1:A2),'+cmd|' /C calc'!A0,'-2+3,'@SUM(1),'\tx,\"'\r=1\""},
        {{"=1,2"}, R"("'=1,2")"},
        {{"a=b", "Total -"}, "a=b,Total -"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_line(c.cells), c.line);
}

TEST(ExtractStatement, BalancesCheckedAgainstBalanceLines) {
    auto page = [](const std::vector<std::string>& lines, std::uint32_t index = 0) {
        return PageWords{flatten(text_lines(lines)), index};
    };
    struct Case {
        const char* name;
        std::vector<PageWords> pages;
        std::vector<bool> marked;  // disagrees or contradicted
        std::string note;
    };
    const Case cases[] = {
        // A scan: the salary's figures unread, the next balance read 4,053.55 where the page says
        // 2,053.55, and the closing balance below says so.
        {"a misread balance after an unread row",
         {page({"01.03.2026 Opening balance 1,000.00", "03.03.2026 Grocer -46.45 953.55", "05.03.2026 Salary 1;1OO.OO 2;O65:55",
                "07.03.2026 Bookshop -12.00 4,053.55", "Closing balance 2,053.55"})},
         {false, false, false, true},
         "4 transactions, movements sum to -58.45; 1 without amount or balance (row 3); 1 balance disagrees with the "
         "statement's balance line"},
        {"agreeing across pages",
         {page({"01.03.2026 Grocer -46.45 953.55", "03.03.2026 Salary 1,100.00 2,053.55", "Balance carried forward 2,053.55"}),
          page({"Balance brought forward 2,053.55", "05.03.2026 Rent -900.00 1,153.55", "06.03.2026 Fee -1.00",
                "Closing balance 1,152.55"},
               1)},
         {false, false, false, false},
         "4 transactions, movements sum to 152.55"},
        // Either figure may be wrong: the grocer's balance, confirmed by nothing, or the fee.
        {"a booking without a balance before the closing line",
         {page({"01.03.2026 Grocer -46.45 953.55", "06.03.2026 Fee -1.00", "Closing balance 953.55"})},
         {true, true},
         "2 transactions, movements sum to -47.45; 1 amount disagrees with its balance; 1 balance disagrees with the "
         "statement's balance line"},
        {"newest first, the closing balance on top",
         {page({"Closing balance 2,053.55", "05.03.2026 Salary 1,100.00 2,053.55", "03.03.2026 Grocer -46.45 953.55",
                "01.03.2026 Kiosk -3.00 1,000.00"})},
         {false, false, false},
         "3 transactions, movements sum to 1050.55"},
        {"newest first, its newest balance misread",
         {page({"Closing balance 2,053.55", "05.03.2026 Salary 1,100.00 2,063.55", "03.03.2026 Grocer -46.45 953.55",
                "01.03.2026 Kiosk -3.00 1,000.00"})},
         {true, false, false},
         "3 transactions, movements sum to 1050.55; 1 amount disagrees with its balance; 1 balance disagrees with the "
         "statement's balance line"},
        // A summary above the bookings, or a balance the bank would lend up to, judges nothing.
        {"summary box on top, available balance below",
         {page({"Opening balance 1,000.00", "Closing balance 2,053.55", "01.03.2026 Grocer -46.45 953.55",
                "03.03.2026 Salary 1,100.00 2,053.55", "Available balance 5,000.00", "Saldo verfügbar 4.000,00"})},
         {false, false},
         "2 transactions, movements sum to 1053.55"},
        {"two unread rows are named",
         {page({"01.03.2026 Grocer -46.45 953.55", "02.03.2026 Bus", "03.03.2026 Salary 1,100.00 2,053.55", "04.03.2026 Cafe",
                "05.03.2026 Card -3.00 2,050.55", "Neuer Saldo 2.050,55"})},
         {false, false, false, false, false},
         "5 transactions, movements sum to 1050.55; 2 without amount or balance (rows 2, 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatementEntry> entries;
        read_statement_document(c.pages, entries);
        std::vector<bool> marked;
        for (const auto& e : entries) marked.push_back(e.disagrees || e.contradicted);
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(statement_note(entries), c.note);
    }
}

TEST(ExtractStatement, EveryDatedLineWithAnAmountIsAccountedFor) {
    // A photo's stray mark before a date, a comma read for a dot, a day misread past 31, and the
    // letters of a margin line at the ends of booking lines.
    std::vector<StatementEntry> entries;
    read_statement_document({PageWords{flatten(text_lines({"Opening balance 1.000,00", "i 05.02.2026 Bakery -78,40 921,60",
                                                           "| 06.02.2026 Kiosk -1,60 920,00", "78,02.2026 Pharmacy -20,00 900,00",
                                                           "08,02.2026 Bus -2,00 898,00", "09.02.2026 Salary 1.000,00 1.898,00 e",
                                                           "10.02.2026 Rent -500,00 1.398,00 ite", "Closing balance 1.398,00"})),
                                      0}},
                            entries);
    std::vector<Row> rows;
    std::vector<bool> unread_rows, marked;
    for (const auto& e : entries) {
        rows.push_back(statement_row(e));
        unread_rows.push_back(unread(e));
        marked.push_back(e.disagrees || e.contradicted);
    }
    EXPECT_EQ(rows, (std::vector<Row>{{"2026-02-05", "Bakery", "-78.40", "921.60"},
                                      {"2026-02-06", "Kiosk", "-1.60", "920.00"},
                                      {"", "Pharmacy", "-20.00", "900.00"},
                                      {"2026-02-08", "Bus", "-2.00", "898.00"},
                                      {"2026-02-09", "Salary", "1000.00", "1898.00"},
                                      {"2026-02-10", "Rent", "-500.00", "1398.00"}}));
    EXPECT_EQ(unread_rows, (std::vector<bool>{false, false, true, false, false, false}));
    EXPECT_EQ(marked, std::vector<bool>(6, false));
    EXPECT_EQ(statement_note(entries), "6 transactions, movements sum to 398.00; 1 date not read (row 3)");

    // A page whose dated lines with amounts all came apart is named; a page of balances or a
    // letter's date is not.
    auto page = [](const std::vector<std::string>& lines, std::uint32_t index) {
        return PageWords{flatten(text_lines(lines)), index};
    };
    std::vector<StatementEntry> two_pages;
    std::vector<std::uint32_t> missed;
    read_statement_document({page({"01.02.2026 Rent -850,00 150,00"}, 0),
                             page({"Ref 12.02.2026 Gas -30,00 120,00", "Buchung 13.02.2026 Bus -2,00 118,00"}, 1),
                             page({"Neuer Saldo vom 28.02.2026 118,00", "Berlin, 01.03.2026"}, 2)},
                            two_pages, &missed);
    EXPECT_EQ(two_pages.size(), 1u);
    EXPECT_EQ(missed, std::vector<std::uint32_t>{1});
    EXPECT_EQ(statement_note(two_pages, {"page 2"}),
              "1 transactions, movements sum to -850.00; 1 balance disagrees with the statement's balance line; no booking "
              "was read on page 2, whose lines hold dates and amounts");
}

TEST(ExtractStatement, TheChainOfBalancesChecksEveryBooking) {
    auto document = [](const std::vector<std::string>& lines) {
        return std::vector<PageWords>{PageWords{flatten(text_lines(lines)), 0}};
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<bool> marked;  // disagrees or contradicted
    };
    const Case cases[] = {
        // The first booking's lost minus: only the opening balance can tell, and it proves it.
        {"first booking's sign lost, opening balance line",
         {"Opening balance 1.000,00", "05.02.2026 Bakery 78,40 921,60", "06.02.2026 Kiosk -1,60 920,00"}, {false, false}},
        {"first booking's sign lost, dated opening balance",
         {"01.02.2026 Anfangssaldo 1.000,00", "02.02.2026 Shop 132,50 867,50", "03.02.2026 Bus -2,00 865,50"},
         {false, false, false}},
        {"newest first, opening balance below",
         {"06.02.2026 Kiosk -1,60 920,00", "05.02.2026 Bakery 78,40 921,60", "Opening balance 1.000,00"}, {false, false}},
        // A misread figure is no lost sign: neither sign gives the balance.
        {"first booking misread, opening balance line",
         {"Opening balance 1.000,00", "05.02.2026 Bakery 73,40 921,60", "06.02.2026 Kiosk -1,60 920,00"}, {true, false}},
        // The one booking without a balance before a closing line: its sign is proven too.
        {"sign of a booking without balance proven by the closing line",
         {"Alter Saldo 100,00", "05.02.2026 Rent 10,00", "Neuer Saldo 90,00"}, {false}},
        // Amounts without balances between the opening and the closing line.
        {"amounts that do not add up to the closing balance",
         {"Alter Saldo 100,00", "05.02.2026 Rent -10,00", "06.02.2026 Refund 5,00", "Neuer Saldo 115,00"}, {true, true}},
        {"amounts that add up", {"Alter Saldo 100,00", "05.02.2026 Rent -10,00", "06.02.2026 Refund 5,00", "Neuer Saldo 95,00"},
         {false, false}},
        {"an amount without balance between two balances",
         {"05.02.2026 Rent -10,00 90,00", "06.02.2026 Fee 1,00", "07.02.2026 Refund 5,00 94,00"}, {false, true, true}},
        // A box above the bookings giving the new balance only opens nothing.
        {"closing balance on top", {"Kontostand 900,00", "05.02.2026 Bakery -78,40 921,60", "06.02.2026 Kiosk -21,60 900,00"},
         {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatementEntry> entries;
        read_statement_document(document(c.lines), entries);
        std::vector<bool> marked;
        for (const auto& e : entries) marked.push_back(e.disagrees || e.contradicted);
        EXPECT_EQ(marked, c.marked);
    }
}

TEST(ExtractFields, RecognisedReceiptsGiveNoWrongField) {
    struct Case {
        std::vector<std::string> lines;
        std::string date, total, tax, currency;
        bool guessed;
    };
    const Case cases[] = {
        // An address's month word and numbers date nothing; a receipt without a date has none.
        {{"Corner Shop", "12 March Lane", "Coffee 3.50", "Total 3.50"}, "", "3.50", "", "", false},
        {{"Café du Port", "Rue de Mars 4", "Total 3,50"}, "", "3.50", "", "", false},
        {{"Café du Coin", "12 Rue du 8 Mai 1945", "75011 Paris", "Total 3,50"}, "", "3.50", "", "", false},
        {{"Tea Room", "5 May Road", "LS1 4AP Leeds 12 June", "Total 3.50"}, "", "3.50", "", "", false},
        {{"Corner Shop", "12 March Lane", "Paid on 14 March 2026", "Total 3.50"}, "2026-03-14", "3.50", "", "", false},
        {{"Café du Coin", "Rue de Mars 4", "Le 12 mars 2026", "Total 3,50"}, "2026-03-12", "3.50", "", "", false},
        // Payment words as recognition spells them give no total.
        {{"Brot 3,20", "Kuchen 13,45", "Gegeben BAR 20,00", "Riickgeld 6,55"}, "", "13.45", "", "", true},
        {{"Brot 3,20", "Kuchen 13,45", "GEGEBEN 50,00", "RUCKGELD 33,35"}, "", "13.45", "", "", true},
        {{"Espresso 2,40", "Espéces 5,00", "Rendu 2,60"}, "", "2.40", "", "", true},
        {{"Coffee 4.50", "Tenderd 10.00", "Wechse1geld 5,50"}, "", "4.50", "", "", true},
        {{"Service 4.50", "Total charge 25.00"}, "", "25.00", "", "", false},
        {{"Invoice", "Total for services rendered 50.00"}, "", "50.00", "", "", false},
        {{"Kiosk", "10115 Berlin 14.02.2026", "Total 3,50"}, "2026-02-14", "3.50", "", "", false},
        // A tax must be its rate of the net, or of the gross it is part of.
        {{"Brot 14,72", "MwSt 7% 14,72", "Summe 15,75"}, "", "15.75", "", "", false},
        {{"Netto 14,72", "MwSt 7% 14,72 1,03", "Summe 15,75"}, "", "15.75", "1.03", "", false},
        {{"inkl. 19 % MwSt 1,90", "Summe 11,90"}, "", "11.90", "1.90", "", false},
        {{"VAT 20% 4.17", "Total 25.00"}, "", "25.00", "4.17", "", false},
        {{"Tax 1,34", "Total 20,50"}, "", "20.50", "1.34", "", false},
        {{"Tax 21,34", "Total 20,50"}, "", "20.50", "", "", false},
        // A currency sign decides only on or beside an amount.
        {{"Feinkost", "$0331 München", "Summe 7,10 €"}, "", "7.10", "", "EUR", false},
        {{"Feinkost", "$0331 München", "Summe 7,10"}, "", "7.10", "", "", false},
        {{"Market", "Total $15.70"}, "", "15.70", "", "USD", false},
        {{"Market", "Total 15,70 £"}, "", "15.70", "", "GBP", false},
    };
    for (const auto& c : cases) {
        TotalDoubt doubt = TotalDoubt::contradicted;
        Row row = fields_row(text_lines(c.lines), "r.jpg", &doubt);
        SCOPED_TRACE(c.lines[1]);
        EXPECT_EQ(row[2], c.date);
        EXPECT_EQ(row[3], c.total);
        EXPECT_EQ(row[4], c.tax);
        EXPECT_EQ(row[5], c.currency);
        EXPECT_EQ(doubt, c.guessed ? TotalDoubt::no_total_line : TotalDoubt::none);
    }
}

TEST(ExtractAmounts, ATokenWithLettersIsNoAmount) {
    struct Case {
        std::string token;
        std::optional<double> amount;
    };
    // Letters after the figures are a currency or a debit/credit mark, or the token is a word.
    const Case cases[] = {
        {"3.OG", std::nullopt}, {"3.0G", std::nullopt}, {"1,19A", std::nullopt}, {"12.5km", std::nullopt},
        {"12,50EUR", 12.5},     {"12.50 Euro", 12.5},   {"10.00usd", 10},         {"100,00CR", 100},
        {"7,00 zl", 7},         {"9,90 Fr", 9.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parse_amount(c.token), c.amount);
        EXPECT_EQ(looks_like_amount(c.token), c.amount.has_value());
    }
    // A storey number in a booking text is neither an amount nor a balance.
    std::vector<StatementEntry> entries;
    read_statement_page(text_lines({"15.02.2026 Dauerauftrag Miete Wohnung 3.OG -184,14 1.234,56",
                                    "16.02.2026 Dauerauftrag Garage 3.0G -40,00"}),
                        entries);
    std::vector<Row> rows;
    for (const auto& e : entries) rows.push_back(statement_row(e));
    EXPECT_EQ(rows, (std::vector<Row>{{"2026-02-15", "Dauerauftrag Miete Wohnung 3.OG", "-184.14", "1234.56"},
                                      {"2026-02-16", "Dauerauftrag Garage 3.0G", "-40.00", ""}}));
}

TEST(ExtractStatement, PaidOutAndPaidInColumnsGiveTheSign) {
    // Columns: date, text, paid out, paid in, balance; one of the two figures blank on every line.
    auto booking = [](double y, const std::string& date, const std::string& text, const std::string& out,
                      const std::string& in, const std::string& balance) {
        std::vector<std::pair<double, std::string>> cells{{0.05, date}, {0.2, text}};
        if (!out.empty()) cells.push_back({0.56, out});
        if (!in.empty()) cells.push_back({0.7, in});
        cells.push_back({0.84, balance});
        return cells_line(cells, y);
    };
    const Line heading = cells_line({{0.05, "Date"}, {0.2, "Description"}, {0.55, "Paid out"}, {0.7, "Paid in"}, {0.84, "Balance"}}, 0.05);
    const Line money_heading = cells_line({{0.05, "Date"}, {0.2, "Details"}, {0.55, "Money out"}, {0.7, "Money in"}, {0.84, "Balance"}}, 0.05);
    auto page = [](std::vector<Line> lines, std::uint32_t index) { return PageWords{flatten(lines), index}; };
    struct Case {
        const char* name;
        std::vector<PageWords> pages;
        std::vector<std::string> amounts;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        // The heading says which column a figure stands in, also for the first booking, which no
        // balance before it could prove, and on a page that repeats no heading.
        {"heading, two pages",
         {page({heading, booking(0.08, "02.03.2026", "Coffee House", "4.20", "", "995.80"),
                booking(0.11, "03.03.2026", "Salary", "", "1,500.00", "2,495.80")},
               0),
          page({booking(0.08, "04.03.2026", "Rent", "900.00", "", "1,595.80")}, 1)},
         {"-4.20", "1500.00", "-900.00"},
         {false, false, false}},
        {"money out and money in",
         {page({money_heading, booking(0.08, "02.03.2026", "Bakery", "3.10", "", "96.90"),
                booking(0.11, "03.03.2026", "Refund", "", "5.00", "101.90")},
               0)},
         {"-3.10", "5.00"},
         {false, false}},
        // Without a heading that was read, the balances prove each sign but the first's.
        {"no heading, balances",
         {page({booking(0.08, "02.03.2026", "Coffee House", "4.20", "", "995.80"),
                booking(0.11, "03.03.2026", "Bakery", "3.10", "", "992.70"),
                booking(0.14, "04.03.2026", "Salary", "", "1,500.00", "2,492.70"),
                booking(0.17, "05.03.2026", "Rent", "900.00", "", "1,592.70")},
               0)},
         {"4.20", "-3.10", "1500.00", "-900.00"},
         {false, false, false, false}},
        // A figure that fits neither sign stays as read and is named.
        {"heading, a misread figure",
         {page({heading, booking(0.08, "02.03.2026", "Coffee House", "4.20", "", "995.80"),
                booking(0.11, "03.03.2026", "Bakery", "8.10", "", "992.70")},
               0)},
         {"-4.20", "-8.10"},
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_bookings(c.pages);
        EXPECT_EQ(read.amounts, c.amounts);
        EXPECT_EQ(read.marked, c.marked);
    }
}

TEST(ExtractFields, TotalsHeldToTheirOwnLines) {
    struct Case {
        std::vector<std::string> lines;
        std::string total;
        TotalDoubt doubt;
    };
    const Case cases[] = {
        // Lines that agree with the total read.
        {{"Coop", "Subtotal 17.42", "Rundung -0.02", "TOTAL CHF 17.40"}, "17.40", TotalDoubt::none},
        {{"Coop", "Subtotal 17.42", "TOTAL CHF 17.40"}, "17.40", TotalDoubt::none},  // cash rounded to 5 cents
        {{"Bio Markt", "Zwischensumme 23,47", "Rabatt 10% -2,35", "Summe 21,12"}, "21.12", TotalDoubt::none},
        {{"Bio Markt", "Brot 3,20", "Kaese 20,27", "Rabatt -2,35", "Summe 21,12"}, "21.12", TotalDoubt::none},
        {{"Netto 10,00", "MwSt 19% 1,90", "Total 11,90"}, "11.90", TotalDoubt::none},
        {{"Corner Market", "Subtotal $14.50", "Tax $1.20", "Total $15.70"}, "15.70", TotalDoubt::none},
        {{"Diner", "Subtotal $10.00", "State tax $0.50", "City tax $0.30", "Total $10.80"}, "10.80", TotalDoubt::none},
        {{"Kiosk", "Zwischensumme 10,00", "Pfand 0,25", "Summe 10,25"}, "10.25", TotalDoubt::none},
        {{"Kiosk", "Total 12,00", "Total items 3"}, "12.00", TotalDoubt::none},
        // Items that give another total make the total read a guess.
        {{"Bio Markt", "Brot 3,20", "Kaese 20,27", "Summe 21,42"}, "21.42", TotalDoubt::contradicted},
        // Lines that contradict it: the total stays, in doubt, or the one they give is printed below.
        {{"Bio Markt", "Zwischensumme 23,47", "Rabatt 10% -2,35", "Summe 21,42"}, "21.42", TotalDoubt::contradicted},
        {{"Bio Markt", "Brot 3,20", "Kaese 20,27", "Rabatt -2,35", "Summe 21,42"}, "21.42", TotalDoubt::contradicted},
        {{"Bio Markt", "Zwischensumme 23,47", "Rabatt -2,35", "Summe 21,42", "EC-Karte 21,12"}, "21.12", TotalDoubt::none},
        {{"Netto 10,00", "MwSt 19% 1,90", "Total 11,30"}, "11.30", TotalDoubt::contradicted},
        {{"Corner Market", "Subtotal $14.50", "Tax $1.20", "Total $15.10"}, "15.10", TotalDoubt::contradicted},
        // A subtotal read as a total line, the real one's figure lost under a shadow.
        {{"Coop", "5UBTOTAL CHF 17.42", "TOTAL CHF 17.4O"}, "17.42", TotalDoubt::contradicted},
        {{"Coop", "5UBTOTAL CHF 17.42", "TOTAL CHF"}, "17.42", TotalDoubt::contradicted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        TotalDoubt doubt = TotalDoubt::no_total_line;
        Row row = fields_row(text_lines(c.lines), "r.jpg", &doubt);
        EXPECT_EQ(row[3], c.total);
        EXPECT_EQ(doubt, c.doubt);
    }
    EXPECT_EQ(fields_note({{"a", "", "", "21.42", "", "", ""}, {"b", "", "", "2.00", "", "", ""}, {"c", "", "", "", "", "", ""}},
                          {TotalDoubt::contradicted, TotalDoubt::no_total_line, TotalDoubt::none}),
              "3 documents, totals add up to 23.42; 1 total is a guess: no total line was read; 1 total is a guess: the "
              "receipt's own lines give another");
}

TEST(ExtractFields, ItalianAndSpanishStreetsDateNothing) {
    struct Case {
        std::vector<std::string> lines;
        std::string date;
    };
    const Case cases[] = {
        {{"Caffe Centrale", "Corso 22 Marzo 8", "20122 Milano", "Totale 12,50"}, ""},
        {{"Trattoria Roma", "Via 8 Maggio 14", "Totale 12,50"}, ""},
        {{"Pizzeria Sole", "Viale 4 Novembre 12", "Totale 12,50"}, ""},
        {{"Gelateria", "Piazza 2 Giugno 3", "Totale 12,50"}, ""},
        {{"Libreria", "Largo 25 Aprile 3", "Totale 12,50"}, ""},
        {{"Panaderia", "Calle 13 Marzo 7", "Total 12,50"}, ""},
        {{"Cafe Lisboa", "Avenida 9 Julio 1050", "Total 12,50"}, ""},
        {{"Farmacia", "Av. 5 Mayo 20", "Total 12,50"}, ""},
        // The document's own date still counts, written with a month name too.
        {{"Caffe Centrale", "Corso 22 Marzo 8", "Data 14/02/2026", "Totale 12,50"}, "2026-02-14"},
        {{"Caffe Centrale", "Corso 22 Marzo 8", "Milano, 12 marzo 2026", "Totale 12,50"}, "2026-03-12"},
        {{"Caffe Centrale", "Corso Buenos Aires 8", "5 mag 2026", "Totale 12,50"}, "2026-05-05"},
    };
    for (const auto& c : cases) EXPECT_EQ(fields_row(text_lines(c.lines), "r.jpg")[2], c.date) << c.lines[1] << " " << c.lines[2];
}

TEST(ExtractFields, ATotalItsOwnReceiptContradictsIsAGuess) {
    struct Case {
        std::vector<std::string> lines;
        std::string total;
        TotalDoubt doubt;
    };
    const Case cases[] = {
        // The totals of each tax rate and no grand total: their sum, which the cash paid confirms.
        {{"Gasthaus Krone", "Schnitzel 29,00", "Salat 13,70", "Bier 8,00", "Wasser 5,00", "Summe Speisen 7% 42,70",
          "Summe Getränke 19% 13,00", "Gegeben 60,00", "Rückgeld 4,30"},
         "55.70", TotalDoubt::none},
        {{"Summe Speisen 7 % 42,70", "Summe Getränke 19 % 13,00"}, "55.70", TotalDoubt::none},
        {{"Summe 7% 42,70", "Summe 19% 13,00", "Gesamt 55,70"}, "55.70", TotalDoubt::none},
        // What is left to pay is a total line, and the last one wins over a misread total above.
        {{"Coop", "Brot 4.50", "Kaese 15.02", "Total CHF 19.32", "Rundung -0.02", "Zu bezahlen CHF 19,50"}, "19.50",
         TotalDoubt::none},
        {{"Total 19.32", "Arrondi -0.02", "A payer 19,50"}, "19.50", TotalDoubt::none},
        {{"Totale 19,32", "Arrotondamento -0,02", "Da pagare 19,50"}, "19.50", TotalDoubt::none},
        {{"Total 19,32", "Redondeo -0,02", "A pagar 19,50"}, "19.50", TotalDoubt::none},
        {{"Total 19.32", "Rounding -0.02", "Amount due 19.50"}, "19.50", TotalDoubt::none},
        // A refund: the items and the card agree on another figure, which is taken with the
        // total's sign; the items alone, or the card alone, make it a guess.
        {{"Sporthaus", "Rückgabe Schuhe 24,95-", "Rückgabe Socken 12,50-", "Summe EUR 31,45-", "Erstattung Karte 37,45-"},
         "-37.45", TotalDoubt::none},
        {{"Sporthaus", "Rückgabe Schuhe 24,95-", "Rückgabe Socken 12,50-", "Summe EUR 31,45-"}, "-31.45",
         TotalDoubt::contradicted},
        {{"Kiosk", "Zeitung 3,50", "Summe 3,80", "EC-Karte 3,50"}, "3.80", TotalDoubt::contradicted},
        // Either agreeing holds the total; a tip or a split payment says nothing of it.
        {{"Schuhe 24,95", "Socken 12,50", "Summe 31,45", "Kartenzahlung 31,45"}, "31.45", TotalDoubt::none},
        {{"Menu del giorno 20,00", "Totale 20,00", "Mancia 2,00", "Carta 22,00"}, "20.00", TotalDoubt::none},
        {{"Zeitung 3,50", "Summe 3,80", "Gutschein 1,00", "Karte 2,80", "Bar 1,00"}, "3.80", TotalDoubt::none},
        // A dash for the cents.
        {{"Kiosk", "Total CHF 15.\u2013"}, "15.00", TotalDoubt::none},
        {{"Kiosk", "Total 15,-"}, "15.00", TotalDoubt::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        TotalDoubt doubt = TotalDoubt::no_total_line;
        Row row = fields_row(text_lines(c.lines), "r.jpg", &doubt);
        EXPECT_EQ(row[3], c.total);
        EXPECT_EQ(doubt, c.doubt);
    }
}

TEST(ExtractStatement, ASignTurnsOnlyWhereTheBalancesSingleItOut) {
    auto document = [](const std::vector<std::string>& lines) {
        return std::vector<PageWords>{PageWords{flatten(text_lines(lines)), 0}};
    };
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> amounts;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        // Either booking turned gives the day's balance: neither sign is proven.
        {"a payment and its reversal under one balance",
         {"Saldo iniziale 1.000,00", "10.03.2026 Pagamento POS 25,00", "10.03.2026 Storno pagamento 25,00 1.000,00",
          "11.03.2026 Bonifico 100,00 1.100,00"},
         {"25.00", "25.00", "100.00"},
         {true, true, false}},
        // The balance turned would fit, but the next booking shows the balance is what is wrong.
        {"a misprinted balance",
         {"Opening balance 1.000,00", "02.03.2026 Deposit +50,00 950,00", "03.03.2026 Card -20,00 1.030,00",
          "04.03.2026 Card -10,00 1.020,00", "Closing balance 1.020,00"},
         {"50.00", "-20.00", "-10.00"},
         {true, false, false}},
        // A misread figure next is its own fault: the sign proven before it stands.
        {"a lost minus before a misread figure",
         {"Opening balance 640,00", "02.11.2026 Shop 1 10,00 630,00", "03.11.2026 Shop 2 11,00 619,00",
          "04.11.2026 Shop 3 17,00 607,00", "05.11.2026 Shop 4 13,00 594,00"},
         {"-10.00", "-11.00", "17.00", "-13.00"},
         {false, false, true, false}},
        {"a lost minus before another",
         {"Opening balance 1.000,00", "02.03.2026 Bakery 6,85 993,15", "03.03.2026 Kiosk 3,00 990,15",
          "04.03.2026 Salary 100,00 1.090,15"},
         {"-6.85", "-3.00", "100.00"},
         {false, false, false}},
        {"the one booking before a balance line, the chain going on as read",
         {"Alter Saldo 100,00", "05.02.2026 Rent 10,00", "Neuer Saldo 90,00", "06.02.2026 Fee -1,00 109,00"},
         {"10.00", "-1.00"},
         {true, true}},
        // Debit and credit marks in any case give the signs.
        {"Dr and Cr marks",
         {"Opening balance 640.00 Cr", "05.03.2026 Tesco Stores 20.07 Dr 619.93 Cr", "06.03.2026 Refund 5.00 cr 624.93 cr",
          "07.03.2026 Rent 700.00 dr 75.07 Dr"},
         {"-20.07", "5.00", "-700.00"},
         {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_bookings(document(c.lines));
        EXPECT_EQ(read.amounts, c.amounts);
        EXPECT_EQ(read.marked, c.marked);
    }
    // The marks leave the description and give the balance its sign too.
    std::vector<StatementEntry> entries;
    read_statement_page(text_lines({"07.03.2026 Rent 700.00 dr 75.07 Dr"}), entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(statement_row(entries[0]), (Row{"2026-03-07", "Rent", "-700.00", "-75.07"}));
}

TEST(ExtractStatement, OneDayOrderPerStatement) {
    auto page = [](const std::vector<std::string>& lines, std::uint32_t index) {
        return PageWords{flatten(text_lines(lines)), index};
    };
    // Page 1's dates may be either order; page 2's show the day first, and so does the statement.
    std::vector<StatementEntry> entries;
    read_statement_document({page({"04/03/2026 Boulangerie -12,00 988,00", "12/03/2026 Pharmacie -20,00 968,00"}, 0),
                             page({"13/03/2026 Migros -8,00 960,00", "20/03/2026 Salaire 1.000,00 1.960,00"}, 1)},
                            entries);
    std::vector<std::string> dates;
    for (const auto& e : entries) dates.push_back(e.date);
    EXPECT_EQ(dates, (std::vector<std::string>{"2026-03-04", "2026-03-12", "2026-03-13", "2026-03-20"}));
    // A page that shows its own order keeps it.
    entries.clear();
    read_statement_document({page({"13/03/2026 Migros -8,00 960,00"}, 0), page({"14/03/2026 Migros -8,00 952,00"}, 1),
                             page({"03/04/2026 Shop -1,00 951,00", "03/16/2026 Shop -1,00 950,00"}, 2)},
                            entries);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].date, "2026-03-04");
}

// Figures as French and Swiss statements print them, and as recognition leaves them: thousands
// set apart by a space are one figure when their words stand a space apart, not a column apart;
// a stray dot after an amount marked Dr leaves the amount and its sign.
TEST(ExtractStatement, SpacedThousandsAndStrayMarks) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::vector<Row> rows;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        {"space thousands",
         {text_line("Relevé du 01/03/2026 au 31/03/2026", 0.05), text_line("Solde précédent 1 543,21", 0.07),
          text_line("02/03 PRLV SEPA EDF -78,40 1 464,81", 0.09), text_line("05/03 Virement salaire +2 512,30 3 977,11", 0.11)},
         {{"2026-03-02", "PRLV SEPA EDF", "-78.40", "1464.81"}, {"2026-03-05", "Virement salaire", "2512.30", "3977.11"}},
         {false, false}},
        {"a number of the description a column away",
         {cells_line({{0.05, "02.03.2026"}, {0.2, "Rent Flat 2"}, {0.6, "150,00"}, {0.8, "1.150,00"}}, 0.1)},
         {{"2026-03-02", "Rent Flat 2", "150.00", "1150.00"}},
         {false}},
        {"a stray dot after an amount marked Dr",
         {text_line("Opening balance 640.00 Cr", 0.05), text_line("05.03.2026 Standing order Rent Flat 2 20.07. Dr 619.93 Cr", 0.07),
          text_line("06.03.2026 Card Coffee £4.50: Dr 615.43 Cr", 0.09)},
         {{"2026-03-05", "Standing order Rent Flat 2", "-20.07", "619.93"}, {"2026-03-06", "Card Coffee", "-4.50", "615.43"}},
         {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StatementEntry> entries;
        read_statement_document({PageWords{flatten(c.lines), 0}}, entries);
        std::vector<Row> rows;
        std::vector<bool> marked;
        for (const auto& e : entries) rows.push_back(statement_row(e)), marked.push_back(e.disagrees || e.contradicted);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(marked, c.marked);
    }
}

// A booking whose amount the balances contradict is marked whether or not its own balance came
// out: here the row's figures came apart, and what was taken for its amount is its balance.
TEST(ExtractStatement, ARowTheBalancesContradictIsMarkedWithoutItsBalance) {
    auto read = read_bookings({PageWords{flatten(text_lines({"Opening balance 640.00 Cr",
                                                             "05.03.2026 Standing order Rent 20,O7 Dr 619.93 Cr",
                                                             "06.03.2026 Card Coffee 4.50 Dr 615.43 Cr"})),
                                         0}});
    EXPECT_EQ(read.marked, (std::vector<bool>{true, true}));
}

// The pages of one statement run share their day order; a page none of whose pages shows one
// keeps its dates as read, month first, and marks those that read either way.
TEST(ExtractStatement, DatesEitherWayRoundAreMarked) {
    auto page = [](const std::vector<std::string>& lines, std::uint32_t index) {
        return std::vector<PageWords>{PageWords{flatten(text_lines(lines)), index}};
    };
    auto one = page({"02/03/2026 Grocer -10.00 990.00", "05/05/2026 Shop -1.00 989.00", "2026-03-07 Fee -1.00 988.00"}, 0);
    auto two = page({"12/03/2026 Rent -500.00 488.00"}, 0);
    auto three = page({"14/03/2026 Bus -2.00 486.00"}, 0);
    auto sort_code = page({"Sort code 11-42-07", "01/04/2026 Rent -500.00 500.00"}, 0);
    struct Case {
        const char* name;
        std::vector<std::vector<PageWords>> documents;
        std::vector<std::string> dates;
        std::vector<bool> in_doubt;
    };
    const Case cases[] = {
        // 05/05 and an ISO date read the same either way.
        {"nothing shows the order", {one}, {"2026-02-03", "2026-05-05", "2026-03-07"}, {true, false, false}},
        {"a later picture of the run shows it", {one, two, three},
         {"2026-03-02", "2026-05-05", "2026-03-07", "2026-03-12", "2026-03-14"}, {false, false, false, false, false}},
        {"a sort code shows nothing", {sort_code}, {"2026-01-04"}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DayOrderVotes votes;
        for (const auto& d : c.documents) votes += day_order_votes(d);
        std::vector<StatementEntry> entries;
        for (const auto& d : c.documents) read_statement_document(d, entries, nullptr, &votes);
        std::vector<std::string> dates;
        std::vector<bool> in_doubt;
        for (const auto& e : entries) dates.push_back(e.date), in_doubt.push_back(guessed(e));
        EXPECT_EQ(dates, c.dates);
        EXPECT_EQ(in_doubt, c.in_doubt);
    }
    std::vector<StatementEntry> entries;
    read_statement_document(one, entries);
    EXPECT_EQ(statement_note(entries), "3 transactions, movements sum to -12.00; 1 date could be day first or month first (row 1)");
}

// What is left to pay after the payment is no total; a total line whose figure did not come out
// leaves the total empty, said so; a date that reads as two real dates and that nothing on the
// receipt puts in order is given as read, and marked.
TEST(ExtractFields, NothingLeftToPayLostFiguresAndDatesEitherWay) {
    struct Case {
        std::vector<std::string> lines;
        std::string date, total;
        TotalDoubt doubt;
        bool date_in_doubt;
    };
    const Case cases[] = {
        {{"Café du Port", "Total TTC 75,50", "CB 75,50", "Reste à payer 0,00"}, "", "75.50", TotalDoubt::none, false},
        {{"Corner Shop", "Total £75.50", "Card £75.50", "Balance to pay £0.00"}, "", "75.50", TotalDoubt::none, false},
        {{"Kiosk", "Zeitung 3,50", "Zu zahlen 0,00"}, "", "3.50", TotalDoubt::no_total_line, false},
        {{"Baeckerei", "Brot 3,20", "Kuchen 2,13", "Zu zahlen EUR 5,33)"}, "", "", TotalDoubt::not_read, false},
        {{"Baeckerei", "Brot 3,20", "Total"}, "", "", TotalDoubt::not_read, false},
        // Nothing shows the order: as read month first, marked.
        {{"Café du Coin", "le 10/03/2026", "Total 3,50"}, "2026-10-03", "3.50", TotalDoubt::none, true},
        {{"Bar Roma", "Data 05/03/2026", "Totale 3,50"}, "2026-05-03", "3.50", TotalDoubt::none, true},
        {{"Corner Shop", "12-03-2026", "Total £3.50"}, "2026-12-03", "3.50", TotalDoubt::none, true},
        {{"Corner Shop", "Date: 04/03/2026", "Total £3.50"}, "2026-04-03", "3.50", TotalDoubt::none, true},
        // Something shows it, or the date reads one way only.
        {{"Café du Coin", "le 10/03/2026", "Valable jusqu'au 25/03/2026", "Total 3,50"}, "2026-03-10", "3.50", TotalDoubt::none, false},
        {{"Baeckerei", "Datum 04.03.2026", "Summe 3,50"}, "2026-03-04", "3.50", TotalDoubt::none, false},
        {{"Corner Shop", "Date: 04/04/2026", "Total £3.50"}, "2026-04-04", "3.50", TotalDoubt::none, false},
        {{"Corner Shop", "Date: 2026-03-04", "Total £3.50"}, "2026-03-04", "3.50", TotalDoubt::none, false},
        {{"Corner Shop", "Sort code 11-42-07", "Date: 04/03/2026", "Total £3.50"}, "2026-04-03", "3.50", TotalDoubt::none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        TotalDoubt doubt = TotalDoubt::contradicted;
        bool date_in_doubt = false;
        Row row = fields_row(text_lines(c.lines), "r.jpg", &doubt, &date_in_doubt);
        EXPECT_EQ(row[2], c.date);
        EXPECT_EQ(row[3], c.total);
        EXPECT_EQ(doubt, c.doubt);
        EXPECT_EQ(date_in_doubt, c.date_in_doubt);
    }
    EXPECT_EQ(fields_note({{"a", "", "2026-04-03", "", "", "", ""}, {"b", "", "2026-10-03", "3.50", "", "", ""}},
                          {TotalDoubt::not_read, TotalDoubt::none}, {false, true}),
              "2 documents, totals add up to 3.50; 1 total not read: the figure of its total line did not come out; 1 date "
              "could be day first or month first");
}
