#pragma once
// Meeting notes rendered from a summary object: markdown for the vault, plain text for sharing.
// Both tolerate any shape: a member of the wrong type counts as absent.
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace harlum {

// One action item on one line: "- [ ] task · owner · due 2025-05-02".
std::string action_line(const Json& action, bool checkbox);
std::string summary_to_markdown(const Json& summary, std::string_view transcript);
std::string summary_to_plain_text(const Json& summary);

}  // namespace harlum
