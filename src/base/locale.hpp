#pragma once
// The user's locale as the environment names it, for programs that run in the C locale.
#include <string>

namespace harlum {

// The first of LC_ALL, LC_MESSAGES and LANG that is set, as an identifier such as "en_US"
// (no codeset or modifier); C and POSIX, and no setting at all, are US English.
std::string environment_locale();

}  // namespace harlum
