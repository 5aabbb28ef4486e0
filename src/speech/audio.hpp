#pragma once
// Audio and video files to WAV, and WAV files to transcripts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engines/transcription_engine.hpp"

namespace harlum {

class App;

// Off: never write numbers as digits. On: when the language is English or not given.
// Auto: like On while the setting "numbers_as_digits" holds (default true).
enum class NumberMode { Off, On, Auto };

// Converts an audio or video file into a 16-bit PCM WAV file (plain 16-byte "fmt " chunk) at
// `rate` with `channels` (the source's count when not given) in the scratch folder. The file
// belongs to the caller.
Result<std::filesystem::path> decode_to_wav(App& app, const std::filesystem::path& input, std::uint32_t rate,
                                            std::optional<std::uint8_t> channels);

// Runs the engine over the WAV file and, when asked, writes the transcript's spelled-out
// numbers as digits. The WAV file is left where it is.
Result<Transcript> transcribe_wav(App& app, const std::filesystem::path& wav, const std::string& engine,
                                  const std::optional<std::string>& locale, NumberMode mode);

}  // namespace harlum
