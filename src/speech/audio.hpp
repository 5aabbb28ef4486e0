#pragma once
// Audio and video files to WAV, and WAV files to transcripts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "base/result.hpp"
#include "base/temp_files.hpp"
#include "engines/transcription_engine.hpp"

namespace harlum {

// The engine or model pack that transcribes files (the folder automations, conversions, the
// local HTTP interface).
inline constexpr TextSetting kTranscribeEngine{"transcribe_engine", "apple"};

class App;

// Off: never write numbers as digits. On: when the language is English or not given.
// Auto: like On while the setting "numbers_as_digits" holds (default true).
enum class NumberMode { Off, On, Auto };

// Converts an audio or video file into a 16-bit PCM WAV file (plain 16-byte "fmt " chunk) at
// `rate` with `channels` (the source's count when not given) in the scratch folder. The answer
// owns the file; the sound track taken out of a video is gone by then, and so is everything on
// a failure.
Result<ScratchFile> decode_to_wav(App& app, const std::filesystem::path& input, std::uint32_t rate,
                                  std::optional<std::uint8_t> channels);

// Runs the engine over the WAV file and, when asked, writes the transcript's spelled-out
// numbers as digits. The WAV file is left where it is.
Result<Transcript> transcribe_wav(App& app, const std::filesystem::path& wav, const std::string& engine,
                                  const std::optional<std::string>& locale, NumberMode mode);

// The words spoken in an audio or video file, as the engine the setting "transcribe_engine" names
// hears them ("apple" when unset; every "py-stt…" value means the speech sidecar). Spelled-out
// numbers become digits as the setting "numbers_as_digits" says. For outputs made unattended.
Result<std::string> transcribe_to_text(App& app, const std::filesystem::path& file);

}  // namespace harlum
