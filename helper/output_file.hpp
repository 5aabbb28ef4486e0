#pragma once
// Writing a subcommand's output file. The work goes into a scratch file beside the real file and
// is renamed over it only when complete, so a failure never costs the user an older file. A
// symbolic link is followed to the file it names and stays a link; a device, folder, pipe or
// socket at the path is refused rather than replaced by a regular file. A file that is replaced
// keeps its permissions, whatever the writer did to the scratch file. The scratch file's name
// carries the helper's pid, and a stop signal (SIGTERM, SIGINT, SIGHUP) that ends the helper
// removes it first; after a SIGKILL the caller removes it by that name.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace trellick {

using harlum::Result;

using Writer = std::function<Result<void>(const std::string& scratch)>;

// Runs `write` with the scratch file's path and puts the result in place of `out` when it
// succeeds; the scratch file is removed when it fails.
Result<void> write_output(const std::string& out, const Writer& write);

// Refuses a path that is, or links to, something other than a regular file; a missing path is
// fine. For writers that cannot go through `write_output`, before they touch the path.
Result<void> refuse_non_regular(const std::string& out);

// The file that writing `out` reaches: `out` itself, or the end of its chain of links.
Result<std::string> resolve_output(const std::string& out);

// Writes a new file "<stem>.<ext>" in `folder`, or "<stem> 2.<ext>", "<stem> 3.<ext>", … when
// that name is taken, and returns its path. The finished file is moved into place only where the
// name is free, so a name that another process takes meanwhile is never overwritten: the next one
// is taken instead.
Result<std::string> write_new_output(const std::string& folder, const std::string& stem, const std::string& ext,
                                     const Writer& write);

}  // namespace trellick
