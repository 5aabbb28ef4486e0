#pragma once
// Every conversation with a language model goes through run_chat: the system language model
// ("apple", through the helper's `llm`) or a model pack served by the local llama-server. The
// answer streams as "chat-token" {id, delta} events under the caller's request id and ends with
// "chat-done" {id, text}; a failure sends no "chat-done". An answer is whole only when the engine
// ends it: one whose stream breaks off, or ends without the engine's end mark, fails with
// "The language engine stopped answering." (the tokens already sent stay sent).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;

    Json to_json() const { return Json{{"role", role}, {"content", content}}; }
    static std::expected<ChatMessage, std::string> decode_arg(const Json& value);
};

// Inserted as the system message of "qwen" models that have none.
inline constexpr const char* kQwenDefaultSystem =
    "You are a concise, helpful assistant running privately on this computer. /no_think";

// The whole answer. `temperature` defaults to 0.4.
Result<std::string> run_chat(App& app, std::string_view request_id, std::string_view model,
                             std::vector<ChatMessage> messages, std::optional<float> temperature = std::nullopt);

// A model pack through llama-server. `messages` is JSON so that contents may be lists of parts.
Result<std::string> llama_chat(App& app, std::string_view request_id, std::string_view model, const Json& messages,
                               float temperature);

// Drops a leading "<think>…</think>" reasoning block and trims the rest.
std::string strip_think_block(std::string_view text);

}  // namespace harlum
