#pragma once
// The helper's answer as text, for answers large enough that a tree of them costs more than
// reading them once with a reader made for them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class App;

// As run_native_helper, handing each piece of standard output to `on_output` as it arrives
// instead of keeping it, so that the caller reads the answer while the helper is still writing
// it. Returns standard error, for the failure when the output held no answer (helper_answer_line).
Result<std::string> run_native_helper_feeding(App& app, std::string subcommand, std::vector<std::string> args,
                                              const std::function<void(std::string_view)>& on_output);

// The answer line of a finished run, or the failure when there is none.
Result<std::string> helper_answer_line(std::string_view out, std::string_view err);

}  // namespace harlum
