#pragma once
// Voice memos recorded from a note; their outline comes from speech/audio_peaks.hpp.
#include "speech/audio_peaks.hpp"
