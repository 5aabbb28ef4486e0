#pragma once
// Conversations rewritten for model packs that expect a fixed prompt format (the "gemmax"
// translation models), and guessing the target language from an instruction.
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"

namespace harlum {

// For a "gemmax" pack: one user message "Translate this to <target>:\n<text>\n<target>:" built
// from the last user message; other packs, unknown ids and non-lists pass unchanged.
Json apply_pack_prompt_style(std::string_view model, const Json& messages, std::string_view default_target);

// The language an instruction asks for ("... into Japanese"), by name as in the table, or none.
std::optional<std::string> detect_target_language(std::string_view text);

}  // namespace harlum
