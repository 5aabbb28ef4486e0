#pragma once
// Folder automations: the stored rules (setting "automations") and the test that decides which
// rule's action a file in a watched folder gets.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"

namespace harlum {

class App;

inline constexpr const char* kAutomationsKey = "automations";

struct Rule {
    std::string id;
    std::string folder;
    std::string action;
    bool enabled = true;

    // One element of a rule list: an object, or a list of the values in field order.
    static std::optional<Rule> from_json(const Json& value, std::string* why = nullptr);
    // For the command layer: the reason after its "invalid args" prefix.
    static std::expected<Rule, std::string> decode_arg(const Json& value);
};
Json rule_json(const Rule& rule);

// A whole stored list; any bad element makes it empty.
std::vector<Rule> parse_rules(const Json& value);
// The rules in the settings; none when the key is absent or the list is malformed.
std::vector<Rule> load_rules(App& app);

// Whether the action takes files with this extension (lower case, without the dot).
bool action_accepts(std::string_view action, std::string_view extension);
// Whether the name carries a marker of the system's own results or of a hidden or partial file.
bool name_is_excluded(const std::string& name);
// The action of the last rule that takes `path`, whose parent folder is a rule's folder. The
// caller has made sure the path is a regular file.
std::optional<std::string> match_rules(const std::vector<Rule>& rules, const std::filesystem::path& path);
// Whether two folder paths name the same folder as written (components compared; no links resolved).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace harlum
