#pragma once
// Reading a long text aloud part by part: the text is cut into parts, a background task
// synthesises them in order and announces each finished WAV file ("tts-part") and the end of
// the job ("tts-done"). The page plays the files while later parts are still being made.
#include <string>
#include <string_view>
#include <vector>

namespace harlum {

// Cuts a text into the parts that are spoken one after another. Lengths count UTF-16 code
// units and trimming uses JavaScript's white-space set, so the page's own rule gives the same
// parts for any text.
std::vector<std::string> split_parts(std::string_view text);

// UTF-16 code units of a UTF-8 text (a character beyond U+FFFF counts 2).
size_t utf16_length(std::string_view text);

// Without JavaScript white space (String.prototype.trim) at both ends.
std::string_view js_trim(std::string_view text);

}  // namespace harlum
