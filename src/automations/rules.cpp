/*
 * Reads, stores and applies the rules that tie a folder to an action. Stored settings and command
 * arguments both pass through read_rule, which checks the shape of one rule and gives a reason
 * when it is wrong; rule_json turns a rule back into the object form for storing and listing.
 * match_rules picks the action for one file by testing its folder, name and extension against the
 * rules in turn. Nothing is cached here: load_rules parses the setting anew on every call.
 */
#include "automations/rules.hpp"

#include <array>
#include <expected>

#include "automations/watcher.hpp"
#include "app/app.hpp"
#include "app/command.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> kMedia = {"wav", "mp3", "m4a", "aac", "aiff", "aif", "flac",
                                                     "caf", "ogg", "mp4", "mov", "m4v", "mkv", "webm"};
constexpr std::array<std::string_view, 9> kConvertible = {"pdf", "docx", "pptx", "xlsx", "html", "htm", "png", "jpg", "jpeg"};
constexpr std::array<std::string_view, 6> kScans = {"pdf", "png", "jpg", "jpeg", "heic", "tiff"};
constexpr std::array<std::string_view, 6> kPictures = {"png", "jpg", "jpeg", "heic", "tiff", "webp"};
// What the system's own results carry in their names.
constexpr std::array<std::string_view, 4> kOutputMarkers = {" cutout", " clean", " selection", " small"};

// Compares exactly, so the extension has to come in lower case and without its dot, as match_rules
// prepares it: "MP3" or ".mp3" is not found.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view ext) {
    for (auto e : list)
        if (e == ext) return true;
    return false;
}

// A missing key and a value of the wrong type give different reasons; a null counts as the wrong
// type, not as missing.
std::expected<std::string, std::string> text_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_string()) return std::unexpected(detail::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

std::expected<Rule, std::string> read_rule(const Json& value) {
    Rule rule;
    if (value.is_object()) {
        auto id = text_member(value, "id");
        if (!id) return std::unexpected(id.error());
        auto folder = text_member(value, "folder");
        if (!folder) return std::unexpected(folder.error());
        auto action = text_member(value, "action");
        if (!action) return std::unexpected(action.error());
        // Filled only after all three members have passed; they are checked in the order id,
        // folder, action, so the first bad one gives the reason.
        rule.id = std::move(*id);
        rule.folder = std::move(*folder);
        rule.action = std::move(*action);
        // May be left out, which keeps the default of true; a null or a number is refused rather
        // than read as a flag.
        if (auto it = value.find("enabled"); it != value.end()) {
            if (!it->is_boolean()) return std::unexpected(detail::invalid_type(*it, "a boolean"));
            rule.enabled = it->get<bool>();
        }
        return rule;
    }
    if (value.is_array()) {
        if (value.size() < 3 || value.size() > 4)
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected a rule of 3 or 4 values");
        // The list form goes by position: ["r1", "/in", "convert"] fills id, folder and action and
        // leaves enabled true. The order here must stay that of the struct's fields.
        std::string* fields[] = {&rule.id, &rule.folder, &rule.action};
        for (size_t i = 0; i < 3; ++i) {
            if (!value[i].is_string()) return std::unexpected(detail::invalid_type(value[i], "a string"));
            *fields[i] = value[i].get<std::string>();
        }
        if (value.size() == 4) {
            if (!value[3].is_boolean()) return std::unexpected(detail::invalid_type(value[3], "a boolean"));
            rule.enabled = value[3].get<bool>();
        }
        return rule;
    }
    return std::unexpected(detail::invalid_type(value, "struct Rule"));
}

Result<Json> automations_list(App& app) {
    Json out = Json::array();
    for (const auto& rule : load_rules(app)) out.push_back(rule_json(rule));
    return out;
}

Result<void> automations_save(App& app, std::vector<Rule> rules) {
    Json list = Json::array();
    for (const auto& rule : rules) list.push_back(rule_json(rule));
    // Answered once stored: rules that would be gone after the next start are not saved.
    TRY_VOID(store_settings(app, {{kAutomationsKey, std::move(list)}}));
    // Reached only when storing succeeded; a failure above returns its error and leaves the
    // watcher alone.
    start_folder_watcher(app);
    return {};
}

}  // namespace

std::optional<Rule> Rule::from_json(const Json& value, std::string* why) {
    auto r = read_rule(value);
    if (!r) {
        if (why) *why = r.error();
        return std::nullopt;
    }
    return std::move(*r);
}

std::expected<Rule, std::string> Rule::decode_arg(const Json& value) { return read_rule(value); }

// Writes all four members, enabled included, so that read_rule can take the result back as the
// same rule.
Json rule_json(const Rule& rule) {
    return Json{{"id", rule.id}, {"folder", rule.folder}, {"action", rule.action}, {"enabled", rule.enabled}};
}

std::vector<Rule> parse_rules(const Json& value) {
    std::vector<Rule> rules;
    if (!value.is_array()) return rules;
    for (const auto& item : value) {
        auto rule = Rule::from_json(item);
        if (!rule) return {};
        rules.push_back(std::move(*rule));
    }
    return rules;
}

std::vector<Rule> load_rules(App& app) {
    auto value = setting_value(app, kAutomationsKey);
    return value ? parse_rules(*value) : std::vector<Rule>{};
}

// An unknown action accepts nothing, and an empty extension is accepted by no action, since no
// list holds one.
bool action_accepts(std::string_view action, std::string_view ext) {
    if (action == "transcribe" || action == "denoise") return contains(kMedia, ext);
    if (action == "convert") return contains(kConvertible, ext);
    if (action == "extract") return contains(kScans, ext);
    if (action == "cutout" || action == "shrink") return contains(kPictures, ext);
    if (action == "searchable") return ext == "pdf";
    return false;
}

bool name_is_excluded(const std::string& name) {
    if (name.empty() || name.front() == '.') return true;  // hidden files and the temporaries of many writers
    for (auto marker : kOutputMarkers)
        if (name.find(marker) != std::string::npos) return true;
    // The length is tested first because size() - 4 would wrap round for a shorter name.
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
}

// Two folders that each lie within the other can only be equal: /in holds /in/a, but /in/a does
// not hold /in.
bool same_folder(const fs::path& a, const fs::path& b) { return harlum::path_is_within(a, b) && harlum::path_is_within(b, a); }

std::optional<std::string> match_rules(const std::vector<Rule>& rules, const fs::path& path) {
    std::string ext_raw = path.extension().native();
    std::string ext;
    // "Talk.MP3" gives "mp3". No extension, a lone dot or bytes that are not valid UTF-8 leave ext
    // empty, so no rule takes the file.
    if (ext_raw.size() > 1 && text::is_valid_utf8(ext_raw)) ext = text::ascii_lower(std::string_view(ext_raw).substr(1));
    std::string name = to_valid_utf8(path.filename().native());
    std::optional<std::string> action;
    for (const auto& rule : rules) {
        if (!same_folder(path.parent_path(), rule.folder)) continue;
        if (name_is_excluded(name)) continue;
        if (!action_accepts(rule.action, ext)) continue;
        // Only this action passes over "scan searchable.pdf": the marker is not among
        // kOutputMarkers, so an extract rule on the same folder still takes the file.
        if (rule.action == "searchable" && name.find(" searchable") != std::string::npos) continue;
        action = rule.action;  // the last matching rule wins
    }
    return action;
}

HARLUM_MODULE(automations_rules) {
    reg.command(make_command("automations_list", Mode::Sync, {}, &automations_list));
    reg.command(make_command("automations_save", Mode::Sync, {"rules"}, &automations_save));
}

}  // namespace harlum
