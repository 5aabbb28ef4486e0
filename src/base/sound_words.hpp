#pragma once
// What the user reads when there is no sound output to play into. The main program asks the sound
// server before it makes speech for the page to play, and the helper meets the same causes when
// it opens its own playback stream: each cause is one sentence, whichever of them found it.
#include <string>
#include <string_view>

namespace harlum::sound_words {

// No sound server took the connection, or none answered in time.
inline constexpr std::string_view kNoServer = "no sound output is available: no sound server answered";
// A server answered but has nowhere to play.
inline constexpr std::string_view kNoDevice = "no sound output is available: the sound server has no output device";

// Any other cause, in the sound system's own words.
inline std::string no_output(std::string_view why) { return "no sound output is available: " + std::string(why); }

}  // namespace harlum::sound_words
