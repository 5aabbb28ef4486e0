#pragma once
// Writing a subcommand's output file. The work goes into a scratch file beside the real file and
// is renamed over it only when complete, so a failure never costs the user an older file. A
// symbolic link is followed to the file it names and stays a link; a device, folder, pipe or
// socket at the path is refused rather than replaced by a regular file.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace trellick {

using harlum::Result;

// Runs `write` with the scratch file's path and puts the result in place of `out` when it
// succeeds; the scratch file is removed when it fails.
Result<void> write_output(const std::string& out, const std::function<Result<void>(const std::string& scratch)>& write);

}  // namespace trellick
