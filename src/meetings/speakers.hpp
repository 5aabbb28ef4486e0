#pragma once
// Speaker labels: the speech engine pack's diarization program splits a recording into speaker
// turns; each turn is transcribed on its own and labelled "Speaker <n>", or with the name of an
// enrolled voice whose sample was placed in front of the recording.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "base/temp_files.hpp"

namespace harlum {

class App;

struct DiarizedTurn {
    double start = 0, end = 0;
    std::uint32_t speaker = 0;
    bool operator==(const DiarizedTurn&) const = default;
};

struct VoiceSpan {
    double start = 0, end = 0;
    std::string name;
};

struct VoiceRoll {
    ScratchFile file;
    std::vector<VoiceSpan> spans;
    double offset = 0;
};

struct LabeledTurn {
    double start = 0, end = 0;
    std::string label;
    bool operator==(const LabeledTurn&) const = default;
};

// The turn lines of the program's joined output ("<start> -- <end> speaker_<n>"), in order.
std::vector<DiarizedTurn> parse_diarization_output(std::string_view output);
// Joins a turn to the one before when it is the same cluster and starts less than 1 s after it.
std::vector<DiarizedTurn> merge_turns(const std::vector<DiarizedTurn>& turns);
// "Speaker <cluster + 1>" for every turn.
std::vector<LabeledTurn> number_turns(const std::vector<DiarizedTurn>& turns);
// Names clusters after the voices they overlap by more than 0.8 s, drops the voices' stretch
// and numbers the other clusters in order of appearance, in the recording's own time.
std::vector<LabeledTurn> name_turns(const std::vector<DiarizedTurn>& turns, const std::vector<VoiceSpan>& spans,
                                    double offset);
// A turn's start as minutes and seconds with one decimal: "00:07.0", "62:05.5". Rounded to a
// tenth first, so 59.97 s is "01:00.0".
std::string turn_time(double seconds);

// Runs the diarization program of the speech engine pack on a WAV file.
Result<std::vector<DiarizedTurn>> run_speaker_diarization(const std::filesystem::path& wav,
                                                          std::optional<std::uint32_t> speakers);
// The enrolled voices, a second of silence after each, then the recording, as one WAV.
Result<VoiceRoll> name_speakers_from_voices(const std::filesystem::path& wav);

struct SpeakerRequest {
    std::string path;
    std::string engine;
    std::optional<std::string> locale;
    std::optional<std::uint32_t> speakers;
    bool name_speakers = false;
};
Result<Json> transcribe_with_speakers(App& app, const SpeakerRequest& request);

}  // namespace harlum
