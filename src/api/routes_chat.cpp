// POST /v1/chat/completions: the system model answered in one piece, a model pack through its
// llama-server with the reply passed through as it arrives. A reply the engine stops giving half
// way ends with an error event, or, where none fits, without its last chunk.
#include <atomic>
#include <string_view>

#include "engines/model_map.hpp"
#include "api/routes.hpp"
#include "app/app.hpp"
#include "app/settings.hpp"
#include "engines/chat.hpp"
#include "engines/llama_http.hpp"
#include "engines/llama_server.hpp"
#include "engines/prompt_style.hpp"
#include "base/text.hpp"

namespace harlum {
namespace {

std::vector<ChatMessage> apple_messages(const Json& body) {
    std::vector<ChatMessage> out;
    if (!body.is_object()) return out;
    auto it = body.find("messages");
    if (it == body.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
            out.push_back({item[0].get<std::string>(), item[1].get<std::string>()});
            continue;
        }
        auto m = ChatMessage::decode_arg(item);
        if (!m) return {};
        out.push_back(std::move(*m));
    }
    return out;
}

void apple_chat(App& app, const Json& body, ChatOutput& out) {
    auto id = api_request_id("api-");
    auto answer = run_chat(app, id, "apple", apple_messages(body));
    if (!answer) return out.reply(api_error_reply(502, answer.error().message));
    Json choice{{"finish_reason", "stop"},
                {"index", 0},
                {"message", Json{{"content", *answer}, {"role", "assistant"}}}};
    out.reply(api_json_reply(Json{{"choices", Json::array({choice})}, {"id", id}, {"model", "apple"},
                                  {"object", "chat.completion"}}));
}

// What a client has been sent of an event stream: whether it stops at the end of a line or of an
// event, and whether the stream's own end ("data: [DONE]" or an error event) has gone by.
class EventStreamWatch {
public:
    void see(std::string_view bytes) {
        for (char c : bytes) {
            if (c != '\n') {
                if (line_.size() < kLongestLineLooked) line_ += c;
                line_open_ = true;
                continue;
            }
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            look_at(line_);
            blank_line_ = line_.empty();
            line_.clear();
            line_open_ = false;
        }
    }
    bool ended() const { return ended_; }
    bool at_line_end() const { return !line_open_; }
    bool at_event_end() const { return !line_open_ && blank_line_; }

private:
    // Longer lines are passed on whole but not looked into: neither an end nor an error is that long.
    static constexpr std::size_t kLongestLineLooked = 64 * 1024;

    void look_at(std::string_view line) {
        if (!line.starts_with("data:")) return;
        line = text::trim(line.substr(5));
        if (line == "[DONE]") {
            ended_ = true;
        } else if (line.find("\"error\"") != std::string_view::npos) {
            auto event = parse_json(line);
            if (event && event->is_object() && event->contains("error")) ended_ = true;
        }
    }

    std::string line_;
    bool line_open_ = false;
    bool blank_line_ = true;  // nothing sent yet counts as the end of an event
    bool ended_ = false;
};

}  // namespace

void chat_route(App& app, Json body, ChatOutput& out) {
    auto model = map_api_model(app, api_string(body, "model"), "chat", "chat_model");
    if (model == "apple") return apple_chat(app, body, out);
    if (auto known = check_api_model(model); !known) return out.reply(api_error_reply(502, known.error().message));

    if (body.is_object()) body["model"] = model;
    // Held until the reply has been passed on, so the idle stop leaves the server alone meanwhile.
    auto stream = open_llama_stream(app, model);
    if (!stream) return out.reply(api_error_reply(502, stream.error().message));
    if (body.is_object()) {
        if (!body.contains("chat_template_kwargs")) body["chat_template_kwargs"] = Json{{"enable_thinking", false}};
        if (body.contains("messages"))
            body["messages"] = apply_pack_prompt_style(model, body["messages"], setting_string(app, "translate_target"));
    }

    bool began = false;
    bool event_stream = false;
    EventStreamWatch watch;
    HttpPassthrough pass{
        .on_head = [&](long status, std::optional<std::string> type) {
            began = true;
            event_stream = http_ok(status) && type && type->starts_with("text/event-stream");
            out.begin(static_cast<int>(status), std::move(type));
        },
        .on_chunk = [&](std::string_view chunk) {
            watch.see(chunk);
            return out.write(chunk);
        },
        .cancelled = [&] { return out.client_gone() || app.tasks().stopping(); },
    };
    auto url = "http://127.0.0.1:" + std::to_string((*stream)->port()) + "/v1/chat/completions";
    auto status = http_post_json_passthrough(url, dump(body), (*stream)->api_key(), pass);
    if (!began) return out.reply(api_error_reply(502, status ? "stream failed" : status.error().message));
    const bool cut = !status || (event_stream && !watch.ended());
    if (!cut || out.client_gone()) return out.end();

    // What came so far must not pass for the whole reply.
    std::string why = !status                   ? status.error().message
                      : app.tasks().stopping() ? "The answer was stopped: Harlum is quitting."
                                               : "The language engine stopped answering.";
    if (event_stream && watch.at_line_end()) {
        // An event begun but not yet closed by its blank line is closed first.
        std::string event = watch.at_event_end() ? "" : "\n";
        event += "data: " + dump(Json{{"error", Json{{"message", why}, {"type", "server_error"}}}}) + "\n\n";
        out.write(event);
        return out.end();
    }
    out.abort();
}

}  // namespace harlum
