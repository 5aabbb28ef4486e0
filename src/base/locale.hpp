#pragma once
// The user's locale as the environment names it, for programs that run in the C locale; and the
// C locale for the error texts that the system and libraries would translate.
#include <locale.h>

#include <string>

namespace harlum {

// The first of LC_ALL, LC_MESSAGES and LANG that is set, as an identifier such as "en_US"
// (no codeset or modifier); C and POSIX, and no setting at all, are US English.
std::string environment_locale();

// While it lives, this thread runs in the C locale: what the C library and the libraries that
// translate through it (PulseAudio, FFmpeg, libzip, the C++ error categories) say about an error
// comes out in English, whatever the desktop's language. Every error sentence is English.
class EnglishMessages {
public:
    EnglishMessages();
    ~EnglishMessages();
    EnglishMessages(const EnglishMessages&) = delete;
    EnglishMessages& operator=(const EnglishMessages&) = delete;

private:
    locale_t saved_ = nullptr;
};

}  // namespace harlum
