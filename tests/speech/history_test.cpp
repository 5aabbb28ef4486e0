/*
 * Checks the dictation history from a single stored line up to the commands that list and clear
 * it. Entries go in through append_history_entry, which adds lines to the file named by
 * dictation_history_path, and come back newest first through history_list. Tests that append
 * redirect the data folder first, with TempHome or XDG_DATA_HOME, so that step has to stay ahead
 * of the first append.
 */
#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "speech/history.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

TEST(History, ReadingLines) {
    struct Case {
        const char* line;
        bool valid;
        bool cleaned;
    };
    // Two shapes are accepted: an object, and an array in the order ts, text, engine, pasted,
    // seconds, cleaned. A missing cleaned reads as false and an unknown member is ignored, but a
    // repeated ts, a fractional ts or a non-boolean flag rejects the whole line.
    const Case cases[] = {
        {R"({"ts":1,"text":"a","engine":"apple","pasted":true,"seconds":1.5,"cleaned":true})", true, true},
        {R"({"ts":1,"text":"a","engine":"apple","pasted":true,"seconds":1.5})", true, false},
        {R"({"ts":1,"text":"a","engine":"apple","pasted":true,"seconds":2,"extra":[1]})", true, false},
        {R"([1,"a","apple",false,1.5,true])", true, true},
        {R"([1,"a","apple",false,1.5])", true, false},
        {R"({"text":"a","engine":"apple","pasted":true,"seconds":1.5})", false, false},
        {R"({"ts":1.5,"text":"a","engine":"apple","pasted":true,"seconds":1.5})", false, false},
        {R"({"ts":1,"text":"a","engine":"apple","pasted":"yes","seconds":1.5})", false, false},
        {R"({"ts":1,"ts":2,"text":"a","engine":"apple","pasted":true,"seconds":1.5})", false, false},
        {R"({"ts":1,"text":"a","engine":"apple","pasted":true,"seconds":1.5,"cleaned":1})", false, false},
        {R"({"ts":1,"text":"a","engine":"apple","pasted":tr)", false, false},
        {"", false, false},
        {"42", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto e = parse_history_entry(c.line);
        ASSERT_EQ(e.has_value(), c.valid);
        if (e) { EXPECT_EQ(e->cleaned, c.cleaned); }
    }
}

TEST(History, LinesAreCompactInMemberOrder) {
    HistoryEntry e{1765700000, "héllo \"there\"", "apple", true, 1.2f, false};
    // Compared as text, so member order, spacing and the unescaped é all count, and 1.2f has to
    // print as 1.2 rather than its longer double expansion.
    EXPECT_EQ(dump(history_entry_json(e)),
              R"({"ts":1765700000,"text":"héllo \"there\"","engine":"apple","pasted":true,"seconds":1.2,"cleaned":false})");
    // JSON has no way to write infinity, so the member stays and its value becomes null.
    e.seconds = std::numeric_limits<float>::infinity();
    EXPECT_EQ(history_entry_json(e)["seconds"], nullptr);
    auto back = parse_history_entry(dump(history_entry_json(HistoryEntry{5, "x", "e", false, 0.1f, true})));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seconds, 0.1f) << "the shortest form reads back as the same 32-bit float";
}

TEST(History, ListAndClearThroughCommands) {
    TempHome home;
    TestApp t;
    auto empty = t.call("history_list");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json::array());
    for (int i = 0; i < 250; ++i) ASSERT_TRUE(append_history_entry({i, "line " + std::to_string(i), "apple", false, 1.0f, false}));
    // A damaged line and a line without a time are skipped; the others are still listed.
    {
        auto path = *dictation_history_path();
        auto text = read_text(path);
        // The first added line is not JSON, the second is valid JSON without ts. Both end in a
        // newline, so the next append starts on a line of its own.
        write_text(path, text + "{broken\r\n" + R"({"text":"no ts","engine":"apple","pasted":false,"seconds":1})" + "\n");
        ASSERT_TRUE(append_history_entry({250, "last", "apple", true, 2.0f, false}));
        EXPECT_EQ(path, home / ".local/share/Harlum/history.jsonl");
    }
    auto all = t.call("history_list");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 200u);
    EXPECT_EQ((*all)[0]["text"], "last");
    EXPECT_EQ((*all)[1]["text"], "line 249");
    EXPECT_EQ((*all)[199]["text"], "line 51");
    auto five = t.call("history_list", Json{{"limit", 5}});
    ASSERT_EQ(five->size(), 5u);
    EXPECT_EQ(t.call("history_list", Json{{"limit", 0}})->size(), 0u);
    EXPECT_EQ(t.call("history_list", Json{{"limit", 1000}})->size(), 251u);
    // The second round clears a history that is already empty, which must succeed as well.
    for (int i = 0; i < 2; ++i) {
        auto cleared = t.call("history_clear");
        ASSERT_TRUE(cleared);
        EXPECT_EQ(*cleared, nullptr);
    }
    EXPECT_EQ(*t.call("history_list"), Json::array());
}

TEST(History, AnUnusableDataFolderIsAnErrorNotASharedFolder) {
    TempDir dir;
    write_text(dir / "file", "not a folder");
    ScopedEnv env;
    // The path runs through a regular file, so the data folder cannot be created there.
    env.set("XDG_DATA_HOME", (dir / "file" / "data").string());
    auto r = append_history_entry({1, "secret words", "apple", false, 1.0f, false});
    ASSERT_FALSE(r);
    EXPECT_FALSE(std::filesystem::exists("/tmp/Harlum/history.jsonl"));
    EXPECT_EQ(history_list(std::nullopt), Json::array());
}

// A last line cut short (a full disk, a crash) never swallows the next dictation's line.
TEST(History, ALineCutShortDoesNotSwallowTheNext) {
    TempHome home;
    TestApp t;
    ASSERT_TRUE(append_history_entry({1, "kept", "apple", false, 1.0f, false}));
    auto path = *dictation_history_path();
    // The fragment has no newline at its end, so the next append must not simply continue that
    // line. The fragment itself fails to parse and is skipped, which leaves two entries.
    write_text(path, read_text(path) + R"({"ts":2,"text":"cut sh)");
    ASSERT_TRUE(append_history_entry({3, "after", "apple", true, 1.0f, false}));
    auto listed = *t.call("history_list");
    ASSERT_EQ(listed.size(), 2u) << read_text(path);
    EXPECT_EQ(listed[0]["text"], "after");
    EXPECT_EQ(listed[1]["text"], "kept");
}
