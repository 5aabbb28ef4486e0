#pragma once
// The text tools a dictation passes its text through after the replacement rules: snippets,
// the language-model clean-up and code mode. They live with the text tools; the dictation calls
// them only through these three functions.
#include <string>

#include "base/result.hpp"

namespace harlum {

class App;

// Expands the user's snippets (reads the clipboard when there are any).
std::string dictation_snippets(App& app, std::string text);
// The cleaned text from the language model `model`; an error or empty text leaves the text as is.
Result<std::string> dictation_cleanup(App& app, const std::string& text, const std::string& model);
// The text converted for code mode.
std::string dictation_code_mode(std::string text);

}  // namespace harlum
