/*
 * Connects a dictation to the snippet, clean-up and code mode tools, so the dictation code needs
 * none of their headers.
 */
#include "speech/dictation_text_tools.hpp"

#include "app/app.hpp"
#include "speech/cleanup.hpp"
#include "speech/code_mode.hpp"
#include "speech/snippets.hpp"

namespace harlum {

std::string dictation_snippets(App& app, std::string text) {
    auto snippets = load_snippets(app);
    if (snippets.empty()) return text;
    // Only a dictation that uses snippets touches the clipboard.
    auto clipboard = app.shell().clipboard_read_text();
    // A clipboard that cannot be read counts as empty text, and the snippets are expanded all the
    // same.
    return expand_snippets(snippets, text, clipboard ? *clipboard : std::string());
}

Result<std::string> dictation_cleanup(App& app, const std::string& text, const std::string& model) {
    return cleanup_dictated_text(app, text, model);
}

std::string dictation_code_mode(std::string text) { return apply_code_mode(text); }

}  // namespace harlum
