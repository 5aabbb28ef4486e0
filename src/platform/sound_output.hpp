#pragma once
// Whether the sound server has an output to play into. The page plays speech through the web
// view, which goes silent without one, so a job that is only good for hearing asks first.
#include "base/result.hpp"

namespace harlum {

// Fails (unavailable) with the sentence of base/sound_words.hpp for the cause when no sound
// server answers or it has no output device; waits at most about 3 s for the server.
Result<void> sound_output_ready();

}  // namespace harlum
