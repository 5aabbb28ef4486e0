#pragma once
// Stored chats: one pretty-printed JSON file per conversation in <vault>/.harlum/chats, named
// after the chat id cleaned down to ASCII letters, digits, "_" and "-".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "engines/chat.hpp"

namespace harlum {

// One stored message. `cut` marks an answer the language engine stopped giving half way, kept as
// far as it came; it is written only when true, so files without it read as they always did.
struct ChatTurn {
    std::string role;
    std::string content;
    bool cut = false;

    Json to_json() const;
    // Requires role and content; `cut` may be missing.
    static std::expected<ChatTurn, std::string> decode_arg(const Json& value);
};

struct Chat {
    std::string id;  // as given, also when the file name had to drop characters
    std::string title;
    std::string model;
    std::int64_t created = 0;  // seconds since 1970, UTC
    std::int64_t updated = 0;
    std::vector<ChatTurn> messages;

    Json to_json() const;
    // Requires id, title, model, created and updated; messages may be missing.
    static Result<Chat> from_json(const Json& value);
};

// {id, title, model, updated, turns, preview}: the preview is the first 90 characters of the
// last message.
Json chat_summary(const Chat& chat);

inline constexpr const char* kNewChatTitle = "New chat";

// Created (with its parents) on every call.
Result<std::filesystem::path> chats_dir();
// Fails when nothing of the id is left for a file name.
Result<std::filesystem::path> chat_file_path(std::string_view id);
Result<Chat> read_chat(std::string_view id);
// The summary of the saved chat. The title: the one given, else the stored one unless it is
// "New chat", else the first line of the first user message (60 characters at most).
Result<Json> save_chat(std::string_view id, std::string_view model, std::vector<ChatTurn> messages,
                       std::optional<std::string> title);
// Every readable chat's summary, newest first.
Result<Json> list_chats();
Result<void> rename_chat(std::string_view id, std::string_view title);
Result<void> delete_chat(std::string_view id);

}  // namespace harlum
