#pragma once
// Text from outside (child processes, files) as valid UTF-8.
#include <string>
#include <string_view>

namespace harlum {

// Each invalid byte sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Without white space (blank, tab, line breaks) at both ends.
std::string_view trim_space(std::string_view text);

}  // namespace harlum
