/*
 * Turns the JSON body of a speech request into a SpeechRequest, has it spoken into a scratch WAV
 * and answers with that file's bytes. The body is read and checked first, so a refused request
 * creates no file and starts no engine. Bad input answers 400, an engine that is refused or fails
 * 502, and trouble with the scratch file 500.
 */
#include "voice/speech_route.hpp"

#include <algorithm>
#include <array>

#include "app/app.hpp"
#include "app/registry.hpp"
#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "engines/model_map.hpp"
#include "voice/speech_synthesis.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr std::array kOpenAiVoices{"alloy", "echo", "fable", "onyx", "nova", "shimmer"};

// Digits only, one leading "+" allowed, within 32 bits.
std::optional<std::uint32_t> speaker_number(std::string_view s) {
    if (s.starts_with("+")) s.remove_prefix(1);
    // Ten digits hold every 32-bit number and cannot overflow the 64-bit sum; "4294967296" passes
    // here and fails the range check below.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

ApiReply speech_route(App& app, const Json& body) {
    return speech_reply(app, body, [](App& app, const SpeechRequest& r, const fs::path& wav) {
        return synthesize_speech(app, r.text, VoiceChoice{r.engine, r.voice, r.rate, r.speaker}, wav);
    });
}

}  // namespace

std::variant<SpeechRequest, ApiReply> read_speech_request(App& app, const Json& body) {
    SpeechRequest r;
    auto input = api_string(body, "input");
    if (!input || text::trim(*input).empty()) return api_error_reply(400, "missing 'input'");
    r.text = *input;
    r.engine = map_api_model(app, api_string(body, "model"), "tts", "tts_engine");
    if (auto known = check_api_model(r.engine); !known) return api_error_reply(502, known.error().message);
    if (auto voice = api_string(body, "voice")) {
        // A name from the list leaves the voice unset, so "alloy" means the engine's default; "7"
        // becomes both voice "7" and speaker 7.
        if (std::find(kOpenAiVoices.begin(), kOpenAiVoices.end(), *voice) == kOpenAiVoices.end()) r.voice = *voice;
        r.speaker = speaker_number(*voice);
    }
    if (body.is_object())
        if (auto it = body.find("speed"); it != body.end() && it->is_number()) {
            double speed = it->get<double>();
            // The "apple" rate is half the speed, held within 0.1 to 1.0: speed 1 gives 0.5 and
            // speed 3 gives 1.0. Other engines get the speed unchanged.
            r.rate = r.engine == "apple" ? static_cast<float>(std::clamp(speed * 0.5, 0.1, 1.0)) : static_cast<float>(speed);
        }
    return r;
}

ApiReply speech_reply(App& app, const Json& body, const Synthesize& synthesize) {
    auto read = read_speech_request(app, body);
    if (auto* refused = std::get_if<ApiReply>(&read)) return *refused;
    auto& request = std::get<SpeechRequest>(read);
    auto wav = new_scratch_file("api-speech", "wav");
    if (!wav) return api_error_reply(500, wav.error().message);
    if (auto spoken = synthesize(app, request, wav->path()); !spoken) return api_error_reply(502, spoken.error().message);
    auto bytes = files::read_file(wav->path());
    if (!bytes) return api_error_reply(500, bytes.error().message);
    return ApiReply{200, "audio/wav", std::move(*bytes)};
}

HARLUM_MODULE(speech_route) {
    reg.api_route({.method = "POST", .path = "/v1/audio/speech", .listed = 4, .handler = &speech_route});
}

}  // namespace harlum
