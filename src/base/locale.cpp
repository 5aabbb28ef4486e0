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

}  // namespace harlum
