#pragma once
// Text into speech: one WAV file made by the system voices (the helper's espeak-ng), the MLX
// speech sidecar, or a voice pack's synthesis program; and the commands built on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// How a caller chooses a voice: engine "apple" (system voices), "py-tts" (MLX sidecar) or the
// id of a voice pack.
struct VoiceChoice {
    std::string engine;
    std::optional<std::string> voice;
    std::optional<float> rate;
    std::optional<std::uint32_t> speaker;
};

// Writes the speech of `text` into `out`.
Result<void> synthesize_speech(App& app, const std::string& text, const VoiceChoice& choice,
                               const std::filesystem::path& out);

// The shortest decimal that reads back as the same float: 1.0 as "1", 0.5 as "0.5".
std::string shortest_number(double value);

// A pack program's command line after its own arguments: reference audio, speaker, speed, out
// file, then "--" and the text (so a text that begins with "--" is never read as an option).
std::vector<std::string> pack_tts_arguments(std::vector<std::string> expanded, const std::optional<std::string>& ref,
                                            const VoiceChoice& choice, const std::filesystem::path& out,
                                            const std::string& text);

// Cuts a text into pieces of at most `limit` bytes, at white space where there is some and
// never inside a UTF-8 sequence. Pieces keep every byte of the text, in order.
std::vector<std::string> cut_long_text(std::string_view text, size_t limit);

// Joins WAV files of one format into `out`; differing formats fail.
Result<void> join_wav_files(const std::vector<std::filesystem::path>& pieces, const std::filesystem::path& out);

// The first five words of a text, joined by single spaces.
std::string first_words(std::string_view text, size_t count = 5);

// The players tried in order for speech that is played at once.
const std::vector<std::string>& speech_players();

}  // namespace harlum
