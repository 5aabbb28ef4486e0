#pragma once
// A recogniser fed with audio as it arrives: 16 kHz mono 16-bit samples go into the current
// utterance, whose interim text can be read at any time, until the utterance is ended.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace trellick {

using harlum::Result;

class StreamingRecognizer {
public:
    virtual ~StreamingRecognizer() = default;
    virtual Result<void> begin_utterance() = 0;
    virtual Result<void> feed(std::span<const std::int16_t> samples) = 0;
    // The interim text of the current utterance; empty while nothing was heard.
    virtual std::string interim() = 0;
    // Ends the current utterance and answers its final text (maybe empty).
    virtual Result<std::string> end_utterance() = 0;
};

// The recogniser for the locale; nullptr when no model serves it.
std::unique_ptr<StreamingRecognizer> open_streaming_recognizer(const std::string& locale);

}  // namespace trellick
