#pragma once
// Clean-up of dictated text by the language model: punctuation, fillers, false starts.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

class App;

// "cleanup-" and the local time as HHMMSSmmm.
std::string cleanup_request_id();
// The cleaned text (think block removed, trimmed), or the chat request's error.
Result<std::string> cleanup_dictated_text(App& app, std::string_view text, const std::string& model);

}  // namespace harlum
