/*
 * Words the error for a bad argument, naming key, command and reason.
 */
#include "app/command.hpp"

namespace harlum {

std::string detail::invalid_args(const std::string& command, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

}  // namespace harlum
