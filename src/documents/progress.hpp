#pragma once
// Progress of long document work (recognising a scan page by page, previewing many files), sent
// to the page as "document-progress" so the view the user acted in can say how far it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace harlum {

class App;

// `task` is "convert" (pages of `path`) or "preview" (files, `path` the one at hand); `done`
// of `total` are finished.
void emit_document_progress(App& app, std::string_view task, const std::string& path, std::int64_t done, std::int64_t total);

}  // namespace harlum
