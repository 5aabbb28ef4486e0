#pragma once
// Progress of long document work (recognising a scan page by page, previewing many files), sent
// to the page as "document-progress" so the view the user acted in can say how far it is.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// `task` is "convert" (pages of `path` read), "render" (pages of `path` drawn as pictures) or
// "preview" (files, `path` the one at hand); `done` of `total` are finished. The last step is
// reported too (`done` equal to `total`).
void emit_document_progress(App& app, std::string_view task, const std::string& path, std::int64_t done, std::int64_t total);

// Runs a helper request that works page by page and passes its progress lines on as `task` of
// `path`. A run that ends on a progress line (it died mid-way) fails instead of answering with it.
Result<Json> run_helper_by_pages(App& app, std::string subcommand, std::vector<std::string> args, std::string_view task,
                                 const std::string& path);

}  // namespace harlum
