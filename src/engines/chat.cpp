/*
 * Runs one chat request to its end, sending pieces of the answer as events while they arrive and
 * returning the whole text. run_chat picks the path: the model "apple" goes to a helper process
 * that prints JSON lines, every other name to llama_chat, which reads server-sent events from a
 * local HTTP server. On both paths a LineSplitter cuts the incoming bytes into lines, and a local
 * on_line callback gathers the answer and the error state. Success is judged only after the stream
 * has ended, so "chat-done" goes out last, just before the return.
 */
#include "engines/chat.hpp"

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "engines/download.hpp"
#include "engines/llama_http.hpp"
#include "engines/llama_server.hpp"
#include "engines/prompt_style.hpp"
#include "base/utf8.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

constexpr float kDefaultTemperature = 0.4f;

void emit_token(App& app, std::string_view id, std::string_view delta) {
    emit_event(app, "chat-token", Json{{"id", id}, {"delta", delta}});
}

void emit_done(App& app, std::string_view id, std::string_view text) {
    emit_event(app, "chat-done", Json{{"id", id}, {"text", text}});
}

// The helper's `llm` takes one prompt: a single turn as it is, a longer conversation as lines.
Result<std::string> apple_chat(App& app, std::string_view id, const std::vector<ChatMessage>& messages) {
    std::optional<std::string> system;
    std::vector<std::string> lines;
    std::string last_user;
    for (const auto& m : messages) {
        // Only the first system message is used, and none of them enters the prompt lines. The
        // text travels apart from the prompt, as the `--system` option.
        if (m.role == "system") {
            if (!system) system = m.content;
            continue;
        }
        // Any role other than "user" is labelled as the assistant here, since system messages were
        // skipped above.
        lines.push_back((m.role == "user" ? "User: " : "Assistant: ") + m.content);
        if (m.role == "user") last_user = m.content;
    }
    std::string prompt;
    // A single user turn "Hi" is sent as plain "Hi". The turns "Hi", "Hello", "Why?" become "User:
    // Hi", "Assistant: Hello", "User: Why?" on lines of their own, then a bare "Assistant:" that
    // leaves the next turn for the model to fill in.
    if (lines.size() >= 2) {
        for (size_t i = 0; i < lines.size(); ++i) prompt += (i ? "\n" : "") + lines[i];
        prompt += "\nAssistant:";
    } else {
        prompt = last_user;
    }

    std::vector<std::string> options;
    if (system) options = {"--system", *system};
    auto prompt_arg = TRY(HelperText::make(prompt));
    auto child = TRY(start_native_helper(app, "llm", prompt_arg.after(std::move(options))));

    std::string text;
    bool done = false;
    std::optional<std::string> error;
    LineSplitter splitter;
    auto on_line = [&](std::string_view raw) {
        // The first error wins: later lines can change neither the message nor the text.
        if (error) return;
        auto obj = parse_json(to_valid_utf8(raw));
        if (!obj || !obj->is_object()) return;
        if (auto e = json_string(*obj, "error")) {
            error = *e;
        } else if (auto partial = json_string(*obj, "partial")) {
            // A partial carries the whole text so far, while the event wants only what is new.
            // With text "Hel" and partial "Hello", the delta is "lo".
            std::string delta = partial->starts_with(text) ? partial->substr(text.size()) : *partial;
            text = *partial;
            emit_token(app, id, delta);
        } else if (obj->contains("done")) {
            // The closing line may bring the final text, which then replaces what the partials
            // built up. Without it the last partial stands.
            if (auto final_text = json_string(*obj, "text")) text = *final_text;
            done = true;
        }
    };
    while (auto ev = child->next_event()) {
        if (ev->kind == ProcessEvent::Kind::Stdout)
            for (const auto& line : splitter.push(ev->data)) on_line(line);
        if (ev->kind == ProcessEvent::Kind::Terminated) break;
    }
    // The output may end without a newline, so the remainder is handled as a line too. It must
    // come before the checks below, as it may hold the error or the final text.
    if (auto last = splitter.finish()) on_line(*last);
    if (error) return fail(*error);
    if (!done && text.empty()) return fail("no response from Apple Foundation Models");
    emit_done(app, id, text);
    return text;
}

}  // namespace

std::expected<ChatMessage, std::string> ChatMessage::decode_arg(const Json& value) {
    if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct ChatMessage"));
    ChatMessage m;
    // Walks the two required fields with a pointer to where each one goes. Role comes first, so an
    // object lacking both is reported as missing `role`. The value of the role is not compared
    // with a list.
    for (auto [key, field] : {std::pair{"role", &m.role}, std::pair{"content", &m.content}}) {
        auto it = value.find(key);
        if (it == value.end()) return std::unexpected(std::string("missing field `") + key + "`");
        if (!it->is_string()) return std::unexpected(detail::invalid_type(*it, "a string"));
        *field = it->get<std::string>();
    }
    return m;
}

Result<std::string> run_chat(App& app, std::string_view request_id, std::string_view model,
                             std::vector<ChatMessage> messages, std::optional<float> temperature) {
    if (model == "apple") return apple_chat(app, request_id, messages);
    // Qwen models think aloud unless told not to.
    if (model.find("qwen") != std::string_view::npos) {
        auto system = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.role == "system"; });
        // The vector is this function's own copy, so the change does not reach the caller. The
        // default system text already ends in "/no_think", so both branches leave the marker in
        // place.
        if (system != messages.end()) system->content += " /no_think";
        else messages.insert(messages.begin(), ChatMessage{"system", kQwenDefaultSystem});
    }
    Json list = Json::array();
    for (const auto& m : messages) list.push_back(m.to_json());
    return llama_chat(app, request_id, model, list, temperature.value_or(kDefaultTemperature));
}

Result<std::string> llama_chat(App& app, std::string_view request_id, std::string_view model, const Json& messages,
                               float temperature) {
    // Held for the whole stream: the port and the API key are read from it, and letting go early
    // would end its use before the answer is in.
    auto server = TRY(open_llama_stream(app, model));
    auto target = setting_string(app, "translate_target");
    // JSON has no NaN or infinity, so a temperature that is not finite is sent as null.
    Json body{{"model", model},
              {"messages", apply_pack_prompt_style(model, messages, target)},
              {"stream", true},
              {"temperature", std::isfinite(temperature) ? Json(static_cast<double>(temperature)) : Json(nullptr)},
              {"max_tokens", 2048},
              {"chat_template_kwargs", {{"enable_thinking", false}}}};

    std::string answer;
    // The answer is whole only once the engine has said so: "[DONE]" or a finish reason. A body
    // that ends without either was cut short, however cleanly its transfer ended.
    bool finished = false;
    std::optional<std::string> engine_error;
    LineSplitter sse;
    auto on_line = [&](std::string_view raw) {
        auto line = text::trim(raw);
        // Blank lines and other event-stream fields carry no answer text and are passed over.
        if (!line.starts_with("data: ")) return;
        if (line == "data: [DONE]") {
            finished = true;
            return;
        }
        // The 6 is the length of "data: ", so what remains is the JSON alone.
        auto event = parse_json(to_valid_utf8(line.substr(6)));
        if (!event || !event->is_object()) return;
        if (auto it = event->find("error"); it != event->end()) {
            // The error may be an object with a message or some other value; the latter gets the
            // general wording. Only the first error is kept.
            auto message = it->is_object() ? json_string(*it, "message") : std::nullopt;
            if (!engine_error) engine_error = message.value_or("the language engine reported an error");
            return;
        }
        const Json* choices = event->contains("choices") ? &(*event)["choices"] : nullptr;
        if (!choices || !choices->is_array() || choices->empty()) return;
        const Json& first = (*choices)[0];
        if (!first.is_object()) return;
        // Only a string counts as a finish reason, because the field may be null while tokens are
        // still coming. There is no return here: the same event may also hold a last piece of
        // content.
        if (auto reason = first.find("finish_reason"); reason != first.end() && reason->is_string()) finished = true;
        if (!first.contains("delta")) return;
        auto content = json_string(first["delta"], "content");
        if (!content) return;
        answer += *content;
        emit_token(app, request_id, *content);
    };
    auto url = "http://127.0.0.1:" + std::to_string(server->port()) + "/v1/chat/completions";
    auto status = TRY(http_post_json_stream(url, dump(body), [&](std::string_view chunk) {
        // An unfinished last line stays in the splitter and is dropped with it.
        for (const auto& line : sse.push(chunk)) on_line(line);
    }, server->api_key()));
    // The order picks the most telling message. A stream that broke off with an error event may
    // also lack its end mark, so testing `finished` first would hide the engine's own words.
    if (!http_ok(status)) return fail("language engine error " + status_text(status));
    if (engine_error) return fail("language engine error: " + *engine_error);
    if (!finished) return fail("The language engine stopped answering.");
    server.reset();  // the answer is complete: this counts as the server's last use
    emit_done(app, request_id, answer);
    return answer;
}

// Cuts from the first "<think>" to the end of the first "</think>" (8 characters) and joins what
// stood on either side: "<think>plan</think> Hi" gives "Hi". If a tag is missing or the closing
// one comes first, the text is only trimmed.
std::string strip_think_block(std::string_view text) {
    auto open = text.find("<think>");
    auto close = text.find("</think>");
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        std::string joined(text.substr(0, open));
        joined += text.substr(close + 8);
        return std::string(text::trim(joined));
    }
    return std::string(text::trim(text));
}

HARLUM_MODULE(chat) {
    // The argument names stand in the order of the lambda's parameters; change both together.
    reg.command(make_command("chat", Mode::Async, {"requestId", "model", "messages", "temperature"},
                             [](App& app, std::string request_id, std::string model, std::vector<ChatMessage> messages,
                                std::optional<float> temperature) -> Result<std::string> {
                                 return run_chat(app, request_id, model, std::move(messages), temperature);
                             }));
}

}  // namespace harlum
