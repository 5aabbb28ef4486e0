// Commands that let the page use the desktop around the application: show a file in the file
// manager or its viewer, preview a text file, play a sound, open a settings panel, probe and
// reset permissions, hide and show windows, and restart.
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "base/ascii.hpp"
#include "base/text.hpp"
#include "app/app.hpp"
#include "app/command.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/system.hpp"
#include "app/tray.hpp"

namespace harlum {

namespace fs = std::filesystem;

namespace {

// In bytes. The preview checks the file's size against it and also passes it to the read.
constexpr std::uintmax_t kPreviewLimit = 20'000'000;

// macOS system sounds by name, and the freedesktop theme sound that stands in for each.
const std::map<std::string, std::string, std::less<>> kSoundNames = {
    {"Basso", "dialog-error"}, {"Blow", "message"},   {"Bottle", "message"},         {"Frog", "message"},
    {"Funk", "dialog-warning"}, {"Glass", "complete"}, {"Hero", "complete"},       {"Morse", "message"},
    {"Ping", "message-new-instant"}, {"Pop", "bell"},  {"Purr", "message"},        {"Sosumi", "dialog-warning"},
    {"Submarine", "message"}, {"Tink", "bell"},
};

// Settings panels of the desktop that answer for the macOS panes.
const std::map<std::string, std::string, std::less<>> kPanels = {
    {"accessibility", "universal-access"}, {"microphone", "sound"}, {"speech", "sound"},
    {"screen", "privacy"},                 {"dictation", "keyboard"},
};

// The keys are the kinds the page may ask for; the values appear only in the error text of
// permission_reset.
const std::map<std::string, std::string, std::less<>> kPermissionServices = {
    {"accessibility", "Accessibility"}, {"microphone", "Microphone"}, {"speech", "SpeechRecognition"}, {"screen", "ScreenCapture"},
};

// The folders come back in search order, which sound_file relies on for precedence. An unset or
// empty variable gives the two standard folders, and empty entries are dropped: "/a::/b" gives
// "/a" and "/b".
std::vector<fs::path> data_dirs() {
    std::vector<fs::path> out;
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string list = env && *env ? env : "/usr/local/share:/usr/share";
    std::stringstream ss(list);
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty()) out.emplace_back(dir);
    return out;
}

// An unset PATH finds nothing. Empty entries are skipped, so the current folder is not searched on
// their account.
bool on_path(const std::string& program) {
    const char* env = std::getenv("PATH");
    std::stringstream ss(env ? env : "");
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

Result<void> reveal_path(App& app, std::string path) {
    std::error_code ec;
    // Resolving needs every part of the path to exist, so a missing file fails here with the
    // system's error text. Symbolic links are followed: the file manager is given the target, not
    // the link.
    auto canonical = fs::canonical(path, ec);
    if (ec) return fail(files::errno_text(ec.value()));
    return app.shell().reveal_in_file_manager(canonical);
}

Result<void> quick_look(App& app, std::string path) {
    TRY_VOID(files::require_present(path));
    return app.shell().open_with_default(path);
}

Result<void> play_sound(App& app, std::optional<std::string> name) {
    // Switched-off sounds count as success, as do a name without a file and a player that does not
    // start, so the page gets no error for a missing sound.
    if (!setting_bool(app, "sounds")) return {};
    if (auto file = sound_file(name.value_or("Glass"))) {
        auto p = Process::spawn({.argv = {"paplay", file->string()}, .capture_stdout = false, .capture_stderr = false});
        if (!p) log::debug("system", "{}", p.error().message);
    }
    return {};
}

// The program that shows a pane's settings here: the desktop's settings, else for sound the
// sound server's own volume control; nothing when neither is installed.
std::optional<std::vector<std::string>> settings_program(std::string_view pane) {
    if (on_path("gnome-control-center")) {
        std::vector<std::string> argv = {"gnome-control-center"};
        // A pane without an entry still opens the settings program, just without a panel argument.
        if (auto it = kPanels.find(pane); it != kPanels.end()) argv.push_back(it->second);
        return argv;
    }
    if ((pane == "microphone" || pane == "speech") && on_path("pavucontrol")) return std::vector<std::string>{"pavucontrol", "--tab=4"};
    return std::nullopt;
}

// Asks settings_program about each known pane, so the list agrees with what open_settings_pane
// would start. With gnome-control-center it holds all five panes, with only pavucontrol
// "microphone" and "speech", and with neither it is empty.
Result<Json> settings_panes(App&) {
    Json out = Json::array();
    for (const auto& [pane, panel] : kPanels)
        if (settings_program(pane)) out.push_back(pane);
    return out;
}

Result<void> open_settings_pane(App& app, std::string pane) {
    auto argv = settings_program(pane);
    if (!argv) return fail("the system settings are not available on this system");
    auto p = Process::spawn({.argv = *argv, .capture_stdout = false, .capture_stderr = false});
    if (!p) return std::unexpected(p.error());
    return {};
}

// Fails for every kind; a known one only gets a more precise message. "speech" gives "the
// SpeechRecognition permission is not managed on this system".
Result<std::string> permission_reset(App&, std::string kind) {
    auto it = kPermissionServices.find(kind);
    if (it == kPermissionServices.end()) return fail("unknown permission");
    return fail("the " + it->second + " permission is not managed on this system");
}

Result<void> window_hide(App& app, std::string label) {
    // A window that does not exist is already hidden, so that is success; a failed hide is only
    // logged.
    if (app.shell().window_exists(label)) {
        if (auto r = app.shell().hide_window(label); !r) log::debug("system", "{}", r.error().message);
    }
    return {};
}

}  // namespace

// Keeps ASCII letters and digits only, so no separator or dot from the caller reaches the path
// sound_file builds: "../Glass" becomes "Glass".
std::string sound_name_chars(std::string_view name) {
    std::string out;
    for (unsigned char c : name)
        if (text::ascii_is_alnum(static_cast<char>(c))) out.push_back(static_cast<char>(c));
    return out;
}

std::optional<fs::path> sound_file(std::string_view name) {
    std::string clean = sound_name_chars(name);
    if (clean.empty()) return std::nullopt;
    std::string theme_name = clean;
    // The lookup is case-sensitive and comes before lowering: "Glass" becomes "complete", while
    // "glass" is not in the table and is searched for as "glass".
    if (auto it = kSoundNames.find(clean); it != kSoundNames.end()) theme_name = it->second;
    theme_name = text::ascii_lower(theme_name);
    // Folder order outranks the extension: a .wav in the first folder wins over an .oga in the
    // second.
    for (const auto& dir : data_dirs()) {
        for (const char* ext : {".oga", ".ogg", ".wav"}) {
            auto file = dir / "sounds/freedesktop/stereo" / (theme_name + ext);
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) return file;
        }
    }
    return std::nullopt;
}

Result<std::string> read_text_file(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // On error file_size returns the largest possible value, so without the test of ec a missing
    // file would be reported as too large. Such a file goes on to the read, whose error is
    // returned instead. Exactly 20,000,000 bytes still passes.
    if (!ec && size > kPreviewLimit) return fail("that file is too large to preview");
    auto text = TRY(files::read_file(path, kPreviewLimit));
    try {
        (void)Json(text).dump();  // the strict dump refuses invalid UTF-8
    } catch (const std::exception&) {
        return fail("stream did not contain valid UTF-8");
    }
    // The text as read, not the dumped copy, which would carry quotes and escapes.
    return text;
}

// The names in braces stand in the order of each handler's parameters after App&; keep the two in
// step when a handler changes.
HARLUM_MODULE(system) {
    reg.command(make_command("reveal_path", Mode::Sync, {"path"}, &reveal_path));
    reg.command(make_command("quick_look", Mode::Sync, {"path"}, &quick_look));
    reg.command(make_command("read_text", Mode::Sync, {"path"},
                             [](App&, std::string path) { return read_text_file(path); }));
    reg.command(make_command("play_sound", Mode::Sync, {"name"}, &play_sound));
    reg.command(make_command("open_settings_pane", Mode::Sync, {"pane"}, &open_settings_pane));
    // The panes open_settings_pane can show on this computer.
    reg.command(make_command("settings_panes", Mode::Sync, {}, &settings_panes));
    // Answers whether synthetic key presses can reach other applications, which is false for a
    // shell that keeps the default can_send_keys.
    reg.command(make_command("accessibility_trusted", Mode::Sync, {},
                             [](App& app) -> Result<bool> { return app.shell().can_send_keys(); }));
    reg.command(make_command("permission_reset", Mode::Sync, {"kind"}, &permission_reset));
    reg.command(make_command("window_hide", Mode::Sync, {"label"}, &window_hide));
    reg.command(make_command("show_main", Mode::Sync, {}, [](App& app) -> Result<void> {
        focus_main_window(app);
        return {};
    }));
    reg.command(make_command("relaunch", Mode::Sync, {}, [](App& app) -> Result<void> {
        // Shutdown has to come first: relaunch restarts the program, so whatever must finish in
        // this process belongs before it.
        app.shutdown();
        app.shell().relaunch();
        return {};
    }));
}

}  // namespace harlum
