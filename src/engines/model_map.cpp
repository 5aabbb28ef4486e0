/*
 * Chooses the engine or pack id for a request and, separately, tests whether an id is acceptable.
 * map_api_model returns a client's own name without looking it up, so its result can still be one
 * that check_api_model rejects.
 */
#include "engines/model_map.hpp"

#include "app/app.hpp"
#include "app/settings.hpp"
#include "base/text.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"

namespace harlum {

std::string map_api_model(App& app, const std::optional<std::string>& requested, std::string_view capability,
                          std::string_view settings_key) {
    std::string asked(text::trim(requested.value_or("")));
    if (!asked.empty() && asked != "default" && !asked.starts_with("gpt-") && !asked.starts_with("whisper") &&
        !asked.starts_with("tts-"))
        return asked;
    auto setting = setting_string(app, settings_key, "");
    // A setting that names a pack which is not installed is passed over, and the catalogue search
    // decides.
    if (!setting.empty() && (setting == "apple" || setting.starts_with("py-") || pack_installed(setting))) return setting;
    auto packs = load_catalog();
    for (const auto& pack : *packs)
        if (pack.kind == "model" && pack.has_capability(capability) && pack_installed(pack.id)) return pack.id;
    return "apple";
}

Result<void> check_api_model(std::string_view id) {
    // Tested apart from the prefix, because "py-../x" would otherwise pass as a "py-" engine.
    bool unsafe = id.empty() || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
                  id.find("..") != std::string_view::npos;
    if (!unsafe && (id == "apple" || id.starts_with("py-") || find_pack(id))) return {};
    return fail("unknown model " + std::string(id));
}

}  // namespace harlum
