#include "documents/progress.hpp"

#include "app/events.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace harlum {

void emit_document_progress(App& app, std::string_view task, const std::string& path, std::int64_t done, std::int64_t total) {
    emit_event(app, "document-progress",
               Json{{"task", task}, {"path", to_valid_utf8(path)}, {"done", done}, {"total", total}});
}

}  // namespace harlum
