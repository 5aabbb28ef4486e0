/*
 * Works out per-user folders from the environment on each call, caching nothing and creating
 * nothing on disk. One lookup yields each XDG base folder, and the application's own paths are
 * appended to those bases. A home folder that cannot be found comes back as an error, which some
 * callers replace with their own text.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace harlum::paths {
namespace {

// Unset and empty variables both give an empty string, so callers treat them alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

Result<fs::path> xdg(const char* var, const char* fallback) {
    auto value = env(var);
    // A relative value counts as unset: XDG_CACHE_HOME=cache still gives ~/.cache. An absolute one
    // works even when no home folder can be found.
    if (!value.empty() && fs::path(value).is_absolute()) return fs::path(value);
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / fallback;
}

}  // namespace

Result<fs::path> home_dir() {
    auto home = env("HOME");
    if (!home.empty()) return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return fail("the home folder could not be determined");
}

Result<fs::path> config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
Result<fs::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> state_home() { return xdg("XDG_STATE_HOME", ".local/state"); }
Result<fs::path> cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> settings_file() {
    auto base = config_home();
    if (!base) return fail("the application's data folder could not be determined");
    return *base / kAppIdentifier / "settings.json";
}

Result<fs::path> data_dir() {
    auto base = data_home();
    if (!base) return fail("the data folder could not be determined");
    return *base / kDataFolderName;
}

Result<fs::path> logs_dir() {
    auto base = state_home();
    if (!base) return fail("the log folder could not be determined");
    return *base / kDataFolderName / "logs";
}

Result<fs::path> documents_dir() {
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    // user-dirs.dirs holds shell-style lines: XDG_DOCUMENTS_DIR="$HOME/Documents"
    auto cfg = config_home();
    if (cfg) {
        std::ifstream in(*cfg / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("XDG_DOCUMENTS_DIR=")) continue;
            // 18 is the length of the prefix. With home /home/a, "$HOME/Docs" loses its quotes,
            // then becomes /home/a/Docs.
            std::string v = line.substr(18);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.starts_with("$HOME")) v = home->string() + v.substr(5);
            fs::path p(v);
            // A documents folder equal to the home folder is how the file says "none".
            if (p.is_absolute() && p != *home) return p;
            // The first matching line decides, so the Documents check below is not reached.
            return *home;
        }
    }
    // Without the file's word, a Documents folder that is there is the documents folder.
    std::error_code ec;
    // With the error code, a failed check counts as no folder instead of throwing.
    if (fs::is_directory(*home / "Documents", ec)) return *home / "Documents";
    return *home;
}

Result<fs::path> model_hub_cache() {
    auto hf = env("HF_HOME");
    // Unlike the XDG values, a relative path is accepted here.
    if (!hf.empty()) return fs::path(hf) / "hub";
    auto cache = cache_home();
    if (!cache) return std::unexpected(cache.error());
    return *cache / "huggingface" / "hub";
}

}  // namespace harlum::paths
