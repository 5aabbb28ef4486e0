#pragma once
// Which engine or model a request of the local HTTP interface uses (the server's routes and
// the features' share it).
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

class App;

// The requested model (trimmed) unless it is empty, "default" or an OpenAI model name ("gpt-…",
// "whisper…", "tts-…"); else the setting under `settings_key` when it is "apple", a "py-…" engine
// or an installed pack; else the first installed catalogue model with the capability; else "apple".
std::string map_api_model(App& app, const std::optional<std::string>& requested, std::string_view capability,
                          std::string_view settings_key);

// A model id that a client chose may reach pack folders: only "apple", "py-…" engines and ids of
// the catalogue pass, and never one holding "/", "\" or "..". The error is "unknown model <id>".
Result<void> check_api_model(std::string_view id);

}  // namespace harlum
