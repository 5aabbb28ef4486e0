// Stored chats through the commands: titles, timestamps, previews, file names and listing.
#include <gtest/gtest.h>

#include "engines/chats.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Chats are written through chats_save, whose summary the save helper returns, and are then
// checked through chats_read, chats_list or the JSON file itself. The patch helper goes round the
// commands and edits that file, so a chat must be saved before it is patched. Commands issued
// afterwards see the edited values, which shows that the file is what they read.
struct ChatsTest : ::testing::Test {
    // Declared before the app, so the temporary home exists before the app is built and is removed
    // after it is gone.
    TempHome home;
    TestApp t;

    // A title of nullopt leaves the member out, while an empty string is sent and stored as a
    // chosen title. A failed save is reported with EXPECT, since ASSERT cannot be used in a
    // function that returns a value, and yields a null Json.
    Json save(const std::string& id, Json messages, std::optional<std::string> title = std::nullopt) {
        Json args{{"id", id}, {"model", "model.lfm25-1.2b"}, {"messages", std::move(messages)}};
        if (title) args["title"] = *title;
        auto r = t.call("chats_save", args);
        EXPECT_TRUE(r) << r.error().message;
        return r.value_or(Json());
    }
    // Rewrites a stored chat's file (to set old timestamps without waiting).
    void patch(const std::string& id, const Json& changes) {
        auto file = *chat_file_path(id);
        auto json = *parse_json(read_text(file));
        // The merge is shallow: a named member is replaced whole, such as the complete messages
        // array, and the others keep their values.
        json.update(changes);
        write_text(file, dump(json));
    }
};

Json msgs(std::initializer_list<std::pair<const char*, std::string>> list) {
    Json out = Json::array();
    for (const auto& [role, content] : list) out.push_back(Json{{"role", role}, {"content", content}});
    return out;
}

}  // namespace

TEST_F(ChatsTest, TitleRules) {
    struct Case {
        Json messages;
        std::string title;
    };
    // Sixty characters of two UTF-8 bytes each make 120 bytes. The title comes back uncut, so the
    // limit of 60 counts characters and not bytes; 70 letters are cut to 60 plus an ellipsis.
    std::string sixty_wide;
    for (int i = 0; i < 60; ++i) sixty_wide += "\u00e9";
    const Case cases[] = {
        {msgs({{"user", std::string(70, 'a')}}), std::string(60, 'a') + "\u2026"},
        {msgs({{"user", sixty_wide}}), sixty_wide},
        {msgs({{"system", "s"}, {"user", "  \n first line  \nsecond"}}), "first line"},
        {msgs({{"assistant", "hello"}}), "New chat"},
        {msgs({{"user", "   "}}), "New chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(save("t", c.messages)["title"], c.title);
        // Saving over an existing chat can keep its stored title, as "Trip" shows below, so the
        // chat is removed before the next case reuses the id.
        ASSERT_TRUE(t.call("chats_delete", {{"id", "t"}}));
    }
    // "New chat" is not kept once a user message can name the chat; a chosen title is.
    save("n", msgs({{"assistant", "hi"}}));
    EXPECT_EQ(save("n", msgs({{"assistant", "hi"}, {"user", "Plan a trip"}}))["title"], "Plan a trip");
    // An empty title that was passed explicitly is kept and not replaced by the user message "x".
    EXPECT_EQ(save("n", msgs({{"user", "x"}}), "")["title"], "");
    // Renaming trims the title, and the next save, which passes none, keeps "Trip" over "other".
    ASSERT_TRUE(t.call("chats_rename", {{"id", "n"}, {"title", "  Trip  "}}));
    EXPECT_EQ(save("n", msgs({{"user", "other"}}))["title"], "Trip");
}

TEST_F(ChatsTest, TimestampsSummaryAndFile) {
    std::string long_text(200, 'z');
    auto summary = save("c-1", msgs({{"user", "hi"}, {"assistant", long_text}}));
    // Turns count messages of both roles. The preview comes from the last message, cut at 90
    // characters with no ellipsis, unlike a title.
    EXPECT_EQ(summary["turns"], 2);
    EXPECT_EQ(summary["preview"], std::string(90, 'z'));
    // The keys are collected in iteration order because the order of the members is part of what
    // is checked.
    std::vector<std::string> keys;
    for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "model", "updated", "turns", "preview"}));

    patch("c-1", {{"created", 100}, {"updated", 200}});
    ASSERT_TRUE(t.call("chats_rename", {{"id", "c-1"}, {"title", "Renamed"}}));
    auto read = *t.call("chats_read", {{"id", "c-1"}});
    EXPECT_EQ(read["updated"], 200);  // renaming does not move it in the list
    EXPECT_EQ(read["title"], "Renamed");
    // Saving again keeps the created time of 100 and the chosen title, but moves updated past the
    // patched 200 and takes the preview from the new messages.
    auto resaved = save("c-1", msgs({{"user", "hi"}}));
    auto after = *t.call("chats_read", {{"id", "c-1"}});
    EXPECT_EQ(after["created"], 100);
    EXPECT_GT(after["updated"].get<long>(), 200);
    EXPECT_EQ(resaved["preview"], "hi");

    // Pretty-printed with two spaces, members in order.
    auto text = read_text(*chat_file_path("c-1"));
    EXPECT_TRUE(text.starts_with("{\n  \"id\": \"c-1\",\n  \"title\": \"Renamed\",\n  \"model\""));
}

TEST_F(ChatsTest, AnAnswerCutShortIsStoredAsCutAndOlderFilesReadAsBefore) {
    Json cut_answer{{"role", "assistant"}, {"content", "Once upon"}, {"cut", true}};
    // The last turn says cut: false explicitly, and the stored form expected below has no such
    // member, so false is the same as leaving it out.
    save("s", Json::array({msgs({{"user", "a story"}})[0], cut_answer,
                           Json{{"role", "user"}, {"content", "go on"}, {"cut", false}}}));
    auto stored = *parse_json(read_text(*chat_file_path("s")));
    // The mark is written on the cut answer alone; a turn without it is as it always was.
    EXPECT_EQ(stored["messages"], Json::array({msgs({{"user", "a story"}})[0], cut_answer, msgs({{"user", "go on"}})[0]}));
    EXPECT_EQ((*t.call("chats_read", {{"id", "s"}}))["messages"][1], cut_answer);

    patch("s", {{"messages", msgs({{"user", "q"}, {"assistant", "a"}})}});  // a file from before the mark
    EXPECT_EQ((*t.call("chats_read", {{"id", "s"}}))["messages"], msgs({{"user", "q"}, {"assistant", "a"}}));
    // The mark must be a real boolean: the string "yes" is refused, not converted.
    auto wrong = t.call("chats_save", {{"id", "w"}, {"model", "m"}, {"messages", Json::array({Json{{"role", "assistant"}, {"content", "x"}, {"cut", "yes"}}})}});
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("expected a boolean"), std::string::npos) << wrong.error().message;
}

TEST_F(ChatsTest, IdsBecomeSafeFileNames) {
    // Dropping the slash turns "a/b" into "ab", so this save and the next one share a file, and
    // reading "a/b" returns the id "ab".
    save("a/b", msgs({{"user", "one"}}));
    save("ab", msgs({{"user", "two"}}));
    EXPECT_EQ(chat_file_path("a/b")->filename(), "ab.json");
    EXPECT_EQ((*t.call("chats_read", {{"id", "a/b"}}))["id"], "ab");
    auto escape = save("../../evil", msgs({{"user", "x"}}));
    // Path characters are dropped as well, so an id full of parent steps still lands directly in
    // the chats directory.
    EXPECT_EQ(chat_file_path("../../evil")->parent_path(), *chats_dir());
    for (const char* bad : {"", "../", "\u00e9\u00e9"}) {
        SCOPED_TRACE(bad);
        auto r = t.call("chats_save", {{"id", bad}, {"model", "m"}, {"messages", Json::array()}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "the chat id must contain a letter, a digit, \"_\" or \"-\"");
    }
    // Deleting an unknown chat succeeds with null, while reading one fails.
    EXPECT_EQ(*t.call("chats_delete", {{"id", "never-saved"}}), Json(nullptr));
    EXPECT_FALSE(t.call("chats_read", {{"id", "never-saved"}}));
}

TEST_F(ChatsTest, ListSkipsForeignFilesNewestFirst) {
    save("old", msgs({{"user", "old"}}));
    save("new", msgs({{"user", "new"}}));
    save("mid", msgs({{"user", "mid"}}));
    // The times 10, 30 and 20 give an order that matches neither the order of saving nor the
    // alphabet, so only sorting by updated yields new, mid, old.
    patch("old", {{"updated", 10}});
    patch("new", {{"updated", 30}});
    patch("mid", {{"updated", 20}});
    auto dir = *chats_dir();
    write_text(dir / "notes.txt", "not a chat");
    // This file is valid JSON but has neither updated nor messages. The listing passes over it
    // without failing, while reading it directly reports the missing field.
    write_text(dir / "partial.json", R"({"id":"p","title":"t","model":"m","created":1})");
    auto list = t.call("chats_list");
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    for (const auto& s : *list) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "mid", "old"}));
    auto partial = t.call("chats_read", {{"id", "partial"}});
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message, "missing field `updated`");
}
