#pragma once
// The helper's answer as text, for answers large enough that a tree of them costs more than
// reading them once with a reader made for them.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class App;

// As run_native_helper, returning the answer line unparsed (valid UTF-8). The caller reads its
// `error` member itself.
Result<std::string> run_native_helper_text(App& app, std::string subcommand, std::vector<std::string> args);

// The answer line of a finished run, or the failure when there is none.
Result<std::string> helper_answer_line(std::string_view out, std::string_view err);

}  // namespace harlum
