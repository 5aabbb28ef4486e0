/*
 * Picks a locale name from the environment, and switches the calling thread to the C locale for
 * the life of an object.
 */
#include "base/locale.hpp"

#include <cstdlib>

namespace harlum {

std::string environment_locale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string id(value);
        id = id.substr(0, id.find_first_of(".@"));
        return id == "C" || id == "POSIX" ? "en_US" : id;
    }
    return "en_US";
}

namespace {

locale_t c_locale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

}  // namespace

EnglishMessages::EnglishMessages() {
    // If the C locale could not be made, saved_ stays null and the destructor changes nothing.
    if (locale_t c = c_locale()) saved_ = ::uselocale(c);
}

EnglishMessages::~EnglishMessages() {
    if (saved_) ::uselocale(saved_);
}

}  // namespace harlum
