/*
 * Checks the text steps applied to a dictation: snippets, which swap a spoken trigger for stored
 * text, and code mode, which turns spoken symbols and naming styles into source code. Most cases
 * call the functions directly with tables of input and expected output. The commands and the
 * settings are then exercised through a TestApp, to show that they reach the same functions.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "app/settings.hpp"
#include "speech/code_mode.hpp"
#include "speech/snippets.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(Snippets, Expansion) {
    const std::vector<Snippet> sig{{"sig", "Best regards"}};
    struct Case {
        const char* text;
        const char* expected;
    };
    // A trigger that is the whole dictation expands by itself, but inside a sentence it needs
    // "insert" or "snippet" before it. So "my sig   is short" keeps its words and loses only the
    // blanks at its ends, while text of blanks alone comes back unchanged.
    const Case cases[] = {
        {"Sig.", "Best regards"},
        {"insert sig", "Best regards"},
        {"Snippet, sig!", "Best regards"},
        {"please insert sig now", "please Best regards now"},
        {"thanks, insert sig.", "thanks, Best regards."},
        {"  my sig   is short ", "my sig   is short"},
        {"insert sig and  snippet SIG!!", "Best regards and Best regards!!"},
        {"   ", "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(expand_snippets(sig, c.text, ""), c.expected);
    }
    // A later snippet's phrase inside an earlier snippet's text is expanded too.
    const std::vector<Snippet> chain{{"intro", "Hi, insert sig"}, {"sig", "Bob"}};
    // Snippets are applied in list order: "insert intro" becomes "Hi, insert sig", and the second
    // snippet then finds its phrase in that result.
    EXPECT_EQ(expand_snippets(chain, "so insert intro", ""), "so Hi, Bob");
    // Punctuation inside a trigger word: whole dictation only.
    const std::vector<Snippet> mail{{"e-mail sig", "M"}};
    EXPECT_EQ(expand_snippets(mail, "insert e-mail sig", ""), "M");
    EXPECT_EQ(expand_snippets(mail, "ok insert e-mail sig", ""), "ok insert e-mail sig");
    // Triggers that normalise to nothing never match.
    EXPECT_EQ(expand_snippets({{"!!", "X"}}, "insert", ""), "insert");
    // Lower-cases, drops punctuation and folds runs of blanks into one, so spoken and stored
    // triggers compare equal.
    EXPECT_EQ(normalize_trigger("Insert: My Sig!"), "insert my sig");
    EXPECT_EQ(normalize_trigger("ÉTÉ  Ünïcode"), "été ünïcode");
}

TEST(Snippets, Placeholders) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32], day[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(day, sizeof day, "%A", &tm);
    EXPECT_EQ(fill_snippet_placeholders("Today is {day}, {date}", ""), std::string("Today is ") + day + ", " + date);
    EXPECT_EQ(fill_snippet_placeholders("{clipboard}", ""), "");
    // The clipboard goes in last, so its own braces stay as they are.
    EXPECT_EQ(fill_snippet_placeholders("[{clipboard}]", "{date}"), "[{date}]");
}

TEST(Snippets, SettingsAndCommand) {
    TempHome home;
    TestApp t;
    auto store = *settings_store(t.app());
    struct Case {
        const char* value;
        size_t count;
    };
    // An entry is either an object or a pair of strings. One malformed entry discards the whole
    // list: the second case holds a good entry and still loads none.
    const Case cases[] = {{R"([{"trigger": "a", "text": "b"}, ["c", "d"]])", 2},
                          {R"([{"trigger": "a", "text": "b"}, {"trigger": "c"}])", 0},
                          {R"([["a", "b", "c"]])", 0},
                          {R"({"trigger": "a", "text": "b"})", 0},
                          {R"([{"trigger": "a", "text": 1}])", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        set_setting(*store, "snippets", Json::parse(c.value));
        EXPECT_EQ(load_snippets(t.app()).size(), c.count);
    }
    // Headless: no clipboard, so it counts as empty.
    auto r = t.call("snippets_expand", Json{{"text", "x{clipboard}y"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "xy");
}

TEST(CodeMode, Conversions) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A naming command takes the words after it until a symbol, punctuation or another naming
    // command. In "camel case get user name equals five" it gathers three words, stops at "equals"
    // and leaves "five" alone. With no word to take, the command stays as ordinary text.
    const Case cases[] = {
        {"if open paren x close paren open curly brace new line return x semicolon new line close curly brace",
         "if (x) {\nreturn x;\n}"},
        {"x equals equals y", "x == y"},
        {"x less than or equal to y", "x <= to y"},
        {"a plus equals b", "a += b"},
        {"camel case get user name equals five", "getUserName = five"},
        {"constant case max size.", "MAX_SIZE."},
        {"snake case Hello, world", "hello, world"},
        {"pascalcase user's id", "UsersId"},
        {"kebab case Main Menu dot case a b", "main-menu a.b"},
        {"uppercase straße", "STRASSE"},
        {"say camel case", "say camel case"},
        {"camel case open paren", "camel case ("},
        {"a tab", "a"},
        {"one new paragraph two", "one\n\ntwo"},
        {"plus one", "+ one"},
        {"close paren.", ")"},
        {"call open paren close paren", "call ()"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(apply_code_mode(c.text), c.expected);
    }
    // The upper case of ß is two letters, so the result may be longer than the input.
    EXPECT_EQ(capitalize_first("ßx"), "SSx");

    TestApp t;
    auto r = t.call("code_mode_apply", Json{{"text", "camel case get user name"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "getUserName");
}
