/*
 * Answers an embeddings request in the OpenAI list shape. The route picks the model and wraps
 * compute_embeddings in a function; embeddings_reply gathers the texts, calls that function once
 * with all of them and encodes each vector as numbers or base64.
 */
#include "notes/embeddings_route.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "app/registry.hpp"
#include "base/text.hpp"
#include "notes/embed.hpp"

namespace harlum {
namespace {

std::string little_endian_bytes(const std::vector<float>& vector) {
    std::string out;
    out.reserve(vector.size() * 4);
    for (float f : vector) {
        // Shifting the bits out lowest byte first gives the same order on any machine: 1.0f is
        // 0x3f800000 and becomes 00 00 80 3f.
        auto bits = std::bit_cast<std::uint32_t>(f);
        for (int b = 0; b < 4; ++b) out += static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    return out;
}

ApiReply embeddings_route(App& app, const Json& body) {
    // Chosen once per request, so the model named in the reply is the one that embedded, even if a
    // pack is installed meanwhile.
    auto model = notes::default_embed_model(app);
    return embeddings_reply(body, model, [&](const std::vector<std::string>& texts) {
        return notes::compute_embeddings(app, model, texts);
    });
}

}  // namespace

ApiReply embeddings_reply(const Json& body, const std::string& model, const Embed& embed) {
    std::vector<std::string> texts;
    if (body.is_object()) {
        if (auto it = body.find("input"); it != body.end()) {
            // A single string is treated as a list of one. Array items that are not strings are
            // skipped, and `index` below counts the vectors returned.
            if (it->is_string()) texts.push_back(it->get<std::string>());
            else if (it->is_array())
                for (const auto& item : *it)
                    if (item.is_string()) texts.push_back(item.get<std::string>());
        }
    }
    if (texts.empty()) return api_error_reply(400, "missing 'input'");
    auto vectors = embed(texts);
    if (!vectors) return api_error_reply(502, vectors.error().message);
    const bool as_base64 = api_string(body, "encoding_format") == "base64";
    Json data = Json::array();
    for (size_t i = 0; i < vectors->size(); ++i) {
        const auto& v = (*vectors)[i];
        Json embedding;
        if (as_base64) {
            embedding = text::base64(little_endian_bytes(v));
        } else {
            embedding = Json::array();
            // JSON has no NaN or infinity, so such a value becomes null and the rest keep their
            // positions.
            for (float f : v) embedding.push_back(std::isfinite(f) ? Json(static_cast<double>(f)) : Json(nullptr));
        }
        data.push_back(Json{{"embedding", std::move(embedding)}, {"index", i}, {"object", "embedding"}});
    }
    return api_json_reply(Json{{"data", std::move(data)},
                               {"model", model},
                               {"object", "list"},
                               {"usage", Json{{"prompt_tokens", 0}, {"total_tokens", 0}}}});
}

HARLUM_MODULE(embeddings_route) {
    reg.api_route({.method = "POST", .path = "/v1/embeddings", .listed = 5, .handler = &embeddings_route});
}

}  // namespace harlum
