#pragma once
// Every key of "settings.json", its type and the value an absent key stands for: one table for
// the core's readers, `harlum-call --describe` and the page's generated settings file.
// Defaults are never stored, so a default changed here changes what every unset key means.
#include <cstddef>
#include <span>
#include <string_view>

namespace harlum {

enum class SettingType { text, boolean, number, list };

struct SettingSpec {
    std::string_view name;
    SettingType type;
    std::string_view text{};  // the default of a text setting
    bool flag = false;        // the default of a boolean setting
    double number = 0;        // the default of a number setting
    // No one default: each reader picks its own (from the installed models, the capabilities).
    bool reader_default = false;
    // The values a text setting takes; empty when it is free text.
    std::span<const std::string_view> allowed{};
    // For a list: whether its items are texts (else objects whose shape its reader knows).
    bool text_items = false;
};

namespace setting_values {
inline constexpr std::string_view theme[] = {"system", "light", "dark"};
inline constexpr std::string_view meeting_autostart[] = {"off", "ask", "auto"};
inline constexpr std::string_view notes_mode[] = {"source", "edit", "read"};
inline constexpr std::string_view live_source[] = {"mic", "system"};
}  // namespace setting_values

// By name. The core reads the first group; the page alone reads the rest.
inline constexpr SettingSpec kSettings[] = {
    {.name = "api_enabled", .type = SettingType::boolean, .flag = false},
    {.name = "api_port", .type = SettingType::number, .number = 7331},
    {.name = "api_token", .type = SettingType::text, .text = ""},
    {.name = "automations", .type = SettingType::list},
    {.name = "chat_model", .type = SettingType::text, .reader_default = true},
    {.name = "cleanup_model", .type = SettingType::text, .text = ""},
    {.name = "dictation_cleanup", .type = SettingType::boolean, .flag = false},
    {.name = "dictation_code_mode", .type = SettingType::boolean, .flag = false},
    {.name = "dictation_engine", .type = SettingType::text, .text = "apple"},
    {.name = "dictation_locale", .type = SettingType::text, .text = ""},
    {.name = "dictation_save_daily", .type = SettingType::boolean, .flag = false},
    {.name = "download_mirror", .type = SettingType::text, .text = ""},
    // Alt+Space opens the window menu under GNOME, Xfce and openbox and the launcher under KDE
    // Plasma, and those desktops hold their grabs before any application starts: the shortcuts'
    // defaults are combinations none of them binds out of the box.
    {.name = "hotkey", .type = SettingType::text, .text = "Ctrl+Alt+Space"},
    {.name = "hotkey_grab", .type = SettingType::text, .text = "Ctrl+Alt+Shift+T"},
    {.name = "hotkey_rewrite", .type = SettingType::text, .text = "Ctrl+Alt+Shift+E"},
    {.name = "hotkey_screen", .type = SettingType::text, .text = "Ctrl+Alt+Shift+Space"},
    {.name = "index_folders", .type = SettingType::list, .text_items = true},
    {.name = "meeting_autostart", .type = SettingType::text, .text = "off", .allowed = setting_values::meeting_autostart},
    {.name = "mlx_clone_model", .type = SettingType::text, .text = "mlx-community/chatterbox-6bit"},
    {.name = "mlx_stt_model", .type = SettingType::text, .text = "mlx-community/parakeet-tdt-0.6b-v3"},
    {.name = "mlx_tts_model", .type = SettingType::text, .text = "mlx-community/Kokoro-82M-bf16"},
    {.name = "numbers_as_digits", .type = SettingType::boolean, .flag = true},
    {.name = "onboarded", .type = SettingType::boolean, .flag = false},
    {.name = "prestage_engines", .type = SettingType::boolean, .flag = true},
    {.name = "replacement_rules", .type = SettingType::list},
    {.name = "snippets", .type = SettingType::list},
    {.name = "sounds", .type = SettingType::boolean, .flag = true},
    {.name = "summary_model", .type = SettingType::text, .text = ""},
    {.name = "theme", .type = SettingType::text, .text = "light", .allowed = setting_values::theme},
    {.name = "transcribe_engine", .type = SettingType::text, .text = "apple"},
    {.name = "translate_target", .type = SettingType::text, .text = "Spanish"},
    {.name = "tts_engine", .type = SettingType::text, .text = "apple"},
    {.name = "vocabulary", .type = SettingType::text, .text = ""},
    {.name = "wake_enabled", .type = SettingType::boolean, .flag = false},

    {.name = "ask_model", .type = SettingType::text, .reader_default = true},
    {.name = "captions_size", .type = SettingType::number, .number = 26},
    {.name = "live_model", .type = SettingType::text, .text = "model.qwen35-0.8b"},
    {.name = "live_source", .type = SettingType::text, .text = "mic", .allowed = setting_values::live_source},
    {.name = "live_target", .type = SettingType::text, .text = "English"},
    {.name = "live_translate", .type = SettingType::boolean, .flag = false},
    {.name = "meeting_audio_only", .type = SettingType::boolean, .flag = false},
    {.name = "name_speakers", .type = SettingType::boolean, .flag = true},
    {.name = "notes_mode", .type = SettingType::text, .text = "edit", .allowed = setting_values::notes_mode},
    {.name = "read_easy", .type = SettingType::boolean, .flag = false},
    {.name = "read_follow", .type = SettingType::boolean, .flag = true},
    {.name = "rewrite_diff", .type = SettingType::boolean, .flag = true},
    {.name = "rewrite_model", .type = SettingType::text, .text = ""},
    {.name = "screen_model", .type = SettingType::text, .text = "apple-ocr"},
    {.name = "screenrec_mic", .type = SettingType::boolean, .flag = true},
    {.name = "subtitle_language", .type = SettingType::text, .text = "Spanish"},
    {.name = "summary_template", .type = SettingType::text, .text = "meeting"},
    {.name = "theme_light_v3", .type = SettingType::boolean, .flag = false},
    {.name = "transcribe_speakers", .type = SettingType::boolean, .flag = false},
    {.name = "translate_model", .type = SettingType::text, .reader_default = true},
    {.name = "translate_source", .type = SettingType::text, .text = ""},
    {.name = "translate_tone", .type = SettingType::text, .text = ""},
    {.name = "tts_rate", .type = SettingType::number, .number = 0.5},
    {.name = "tts_speaker", .type = SettingType::number, .number = 0},
    {.name = "tts_voice", .type = SettingType::text, .text = ""},
};

constexpr const SettingSpec* find_setting(std::string_view name) {
    for (const auto& s : kSettings)
        if (s.name == name) return &s;
    return nullptr;
}

namespace detail {
// Not constexpr: reaching one of these while a key is checked at compile time stops the build.
void setting_not_in_table();
void setting_of_another_type();
}  // namespace detail

// A key of the table, checked at compile time, of the type `T` its reader expects.
template <SettingType T>
struct SettingKey {
    const SettingSpec* spec;
    consteval SettingKey(const char* name) : spec(nullptr) {  // NOLINT: implicit on purpose
        // found by index: a pointer compared with null is no constant expression to GCC under UBSan
        std::size_t i = 0;
        while (i < std::size(kSettings) && kSettings[i].name != std::string_view(name)) ++i;
        if (i == std::size(kSettings)) detail::setting_not_in_table();
        if (kSettings[i].type != T || kSettings[i].reader_default) detail::setting_of_another_type();
        spec = &kSettings[i];
    }
};
using TextSettingKey = SettingKey<SettingType::text>;
using BoolSettingKey = SettingKey<SettingType::boolean>;
using NumberSettingKey = SettingKey<SettingType::number>;

// A default for a constant. Texts of the table are literals, so the pointer ends in a NUL.
consteval const char* setting_default_text(const char* name) { return TextSettingKey(name).spec->text.data(); }
consteval double setting_default_number(const char* name) { return NumberSettingKey(name).spec->number; }

}  // namespace harlum
