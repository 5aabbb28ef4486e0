#pragma once
// Every transcription of a 16 kHz mono WAV file ends here: "apple" (the helper's on-device
// recogniser), "py-stt" (the speech sidecar) or the id of a speech pack run through the pack's
// offline recogniser program.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// A JSON object read through `text` and `segments` (each {text, start, duration} in seconds).
// A speech pack adds `engine` and `onDevice`; the other engines' answers pass unchanged.
using Transcript = Json;

Result<Transcript> run_transcription_engine(App& app, const std::filesystem::path& wav, const std::string& engine,
                                            const std::optional<std::string>& locale);

// How long the helper's recogniser may take over the file: the helper's usual limit plus three
// times the audio's length.
std::chrono::milliseconds recogniser_deadline(const std::filesystem::path& wav);

}  // namespace harlum
