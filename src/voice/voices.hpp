#pragma once
// Enrolled voices: a short sample of a known person under that person's name, one WAV file per
// voice in the vault's hidden folder, so that speaker labels can name a speaker.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

struct EnrolledVoice {
    std::string name;
    std::string path;
    float seconds = 0;
    Json to_json() const;
};

// <vault>/.harlum/voices; touches nothing on disk.
Result<std::filesystem::path> enrolled_voices_dir();
// The voices sorted by name (bytewise); creates the folder when needed.
Result<std::vector<EnrolledVoice>> list_enrolled_voices();
bool has_enrolled_voices();

// A voice's name: letters and digits of any script, spaces, "-" and "_" kept, every other
// character dropped, then trimmed. May be empty.
std::string clean_voice_name(std::string_view name);

// Stores the first 20 seconds of the sample (any audio or video file) as 16 kHz mono.
Result<EnrolledVoice> enroll_voice(App& app, std::string_view name, const std::filesystem::path& sample);
// Deletes a voice; a name that is no plain file name, or no voice, is nothing to delete.
Result<void> delete_voice(std::string_view name);

}  // namespace harlum
