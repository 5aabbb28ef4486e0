#pragma once
// POST /v1/audio/speech of the local HTTP interface: a text spoken into a WAV file, answered as
// the audio itself. The request's rules take the function that speaks, so tests can stand in.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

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

}  // namespace harlum
