// The capabilities report: what this machine and the helper can really do.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/locale.hpp"
#include "calendar_store.hpp"
#include "commands.hpp"
#include "ocr_engine.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;

// The distribution's name and version ("Debian GNU/Linux 12 (bookworm)"), else the kernel's.
std::string os_version() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname u{};
    if (::uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
    return "Linux";
}

std::string machine() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

// Tesseract's installed language data: <tessdata>/<lang>.traineddata ("osd" is not a language).
std::vector<std::string> ocr_languages() {
    auto folders = tessdata_folders();
    std::error_code ec;
    std::set<std::string> langs;
    for (const auto& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().extension() != ".traineddata") continue;
            auto lang = entry.path().stem().string();
            if (lang != "osd") langs.insert(lang);
        }
    }
    return {langs.begin(), langs.end()};
}

}  // namespace

Json cmd_caps() {
    auto ocr = ocr_languages();
    auto locales = recogniser_locales();
    std::ranges::sort(locales);
    int voices = voice_count();
    return Json{
        {"macos", os_version()},
        {"arch", machine()},
        {"ocr", !ocr.empty()},
        {"pdf", true},
        {"tts", voices > 0},
        {"embed", false},
        {"removeBg", false},
        {"translation", false},
        {"foundationModels", false},
        {"voices", voices},
        {"sttOnDevice", recogniser_supports(harlum::environment_locale())},
        // Linux has no speech-recognition permission: the recogniser is always allowed.
        {"sttAuth", 3},
        {"sttLocales", locales.size()},
        {"sttLocaleIds", locales},
        // Nor a system dictation switch that could turn the recogniser off.
        {"dictationEnabled", true},
        {"ocrLanguages", ocr},
        // Where reminders and events go: "eds" (the desktop's calendar service) or "files".
        {"calendar", calendar_store_name()},
    };
}

}  // namespace trellick
