// POST /v1/chat/completions: the system model answered in one piece, a model pack through its
// llama-server with the reply passed through as it arrives.
#include <atomic>

#include "engines/model_map.hpp"
#include "api/routes.hpp"
#include "app/app.hpp"
#include "app/settings.hpp"
#include "engines/chat.hpp"
#include "engines/llama_http.hpp"
#include "engines/llama_server.hpp"
#include "engines/prompt_style.hpp"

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
    HttpPassthrough pass{
        .on_head = [&](long status, std::optional<std::string> type) {
            began = true;
            out.begin(static_cast<int>(status), std::move(type));
        },
        .on_chunk = [&](std::string_view chunk) { return out.write(chunk); },
        .cancelled = [&] { return out.client_gone() || app.tasks().stopping(); },
    };
    auto url = "http://127.0.0.1:" + std::to_string((*stream)->port()) + "/v1/chat/completions";
    auto status = http_post_json_passthrough(url, dump(body), (*stream)->api_key(), pass);
    if (!status && !began) return out.reply(api_error_reply(502, status.error().message));
    if (!began) return out.reply(api_error_reply(502, "stream failed"));
    out.end();
}

}  // namespace harlum
