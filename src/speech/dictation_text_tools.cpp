// NOT BUILT YET: snippets, clean-up and code mode come with the text tools. Until then the text
// passes through unchanged and the clean-up reports that it is unavailable (which the dictation
// ignores, keeping the text as it was).
#include "speech/dictation_text_tools.hpp"

namespace harlum {

std::string dictation_snippets(App&, std::string text) { return text; }

Result<std::string> dictation_cleanup(App&, const std::string&, const std::string&) {
    return fail("the dictation clean-up is not available yet");
}

std::string dictation_code_mode(std::string text) { return text; }

}  // namespace harlum
