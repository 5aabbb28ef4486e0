#pragma once
// Whether a recording holds any sound loud enough to be speech. Recognisers answer silence with
// a word of their own ("dog"), so a silent take is told apart from the audio, not from their text.
#include <filesystem>

#include "base/result.hpp"

namespace harlum {

// Below this RMS over every 50 ms window (about -44 dBFS) a take counts as silent: room noise
// of a microphone stays under it, quiet speech rises above it.
inline constexpr float kSilentTakeLevel = 0.006f;

// True when no 50 ms window of a sound file reaches kSilentTakeLevel, read a block at a time (hours of audio need no more memory than a
// block); stops at the first loud window. Channels are mixed down first.
Result<bool> file_is_silent(const std::filesystem::path& path);

}  // namespace harlum
