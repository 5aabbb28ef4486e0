#pragma once
// Where Harlum keeps things on Linux, following the XDG base directories. Every folder moves
// with HOME and the XDG_* variables, which is how tests keep away from a real user's files.
#include <filesystem>

#include "base/result.hpp"

namespace harlum::paths {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "app.harlum.desktop";
inline constexpr const char* kDataFolderName = "Harlum";

Result<fs::path> home_dir();
Result<fs::path> config_home();  // $XDG_CONFIG_HOME or ~/.config
Result<fs::path> data_home();    // $XDG_DATA_HOME or ~/.local/share
Result<fs::path> state_home();   // $XDG_STATE_HOME or ~/.local/state
Result<fs::path> cache_home();   // $XDG_CACHE_HOME or ~/.cache

// <config>/app.harlum.desktop/settings.json
Result<fs::path> settings_file();
// <data>/Harlum: dictation history, packs
Result<fs::path> data_dir();
// <state>/Harlum/logs
Result<fs::path> logs_dir();
// The user's documents folder (user-dirs.dirs), else the home folder.
Result<fs::path> documents_dir();
// The model-hub cache: $HF_HOME/hub, else <cache>/huggingface/hub.
Result<fs::path> model_hub_cache();

}  // namespace harlum::paths
