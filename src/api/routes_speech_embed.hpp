#pragma once
// The request rules of POST /v1/audio/speech and POST /v1/embeddings, each taking the function
// that does the work (speech synthesis, the notes index's embedder).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/api_route.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct SpeechRequest {
    std::string text;
    std::string engine;
    std::optional<std::string> voice;       // none: the engine's default voice
    std::optional<std::uint32_t> speaker;   // a voice that is a plain number is also a speaker number
    std::optional<float> rate;
};
// Speaks the request into the WAV file at the path.
using Synthesize = std::function<Result<void>(App& app, const SpeechRequest& request, const std::filesystem::path& wav)>;

// The request's rules, or the reply that refuses it.
std::variant<SpeechRequest, ApiReply> read_speech_request(App& app, const Json& body);
// The whole route: the WAV bytes as "audio/wav"; no scratch file is left behind.
ApiReply speech_reply(App& app, const Json& body, const Synthesize& synthesize);

using Embed = std::function<Result<std::vector<std::vector<float>>>(const std::vector<std::string>& texts)>;
// `model` is the embedder the notes index uses, whatever the request names. With
// "encoding_format": "base64" each vector is the base64 of its little-endian float32 bytes (what
// OpenAI clients ask for by default); otherwise a list of numbers.
ApiReply embeddings_reply(const Json& body, const std::string& model, const Embed& embed);

}  // namespace harlum
