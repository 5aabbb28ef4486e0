// The system language model and the system sentence embeddings: Linux has neither, so both
// answer as the platform does when the service is missing. No substitute model is offered here;
// the main program's own packs are the way to a local model.
#include <fstream>
#include <sstream>

#include "commands.hpp"

namespace trellick {

void cmd_llm() {
    auto prompt = text_operand();
    if (!prompt) fail_with_code("llm <prompt> [--system instructions]");
    fail_with_code("no system language model is available on Linux", kExitNoSystemModel);
}

Json cmd_embed() {
    std::string lang = option_value("--lang").value_or("en");
    fail_with_kind(harlum::ErrorKind::unavailable, "no sentence embedding for " + lang);
}

}  // namespace trellick
